"""krv.dask on a cluster of separate hosts: a scheduler and workers started
with Dask's own commands, each in a network namespace of its own (see
separate_hosts.py), the workers unable to read the client's folder that holds
the tables and the cases. The client groups a workload of several files with
the tables only on its side, as krv-group --csv groups the same files; a
worker killed mid-computation costs no row; a worker that joins later gets the
tables too. Without root, the same runs on processes on 127.0.0.1, and a
warning says so."""

import faulthandler
import logging
import os
import shutil
import time
import warnings

import dask.dataframe as dd
import pytest
from distributed import Client

import krv
import krv.dask
from case_generator import write_csv
from conftest import TABLES, as_texts, krv_group_csv
from separate_hosts import SeparateHosts, our_namespaces

DEADLINE_SECONDS = 600
WAIT_SECONDS = 120
FILES = 4
PRELOAD = os.path.join(os.path.dirname(os.path.abspath(__file__)), "slow_worker_preload.py")


@pytest.fixture(scope="module")
def cluster(tmp_path_factory):
    faulthandler.dump_traceback_later(DEADLINE_SECONDS, exit=True)
    work = tmp_path_factory.mktemp("hosts")
    hidden = work / "client"
    tables = hidden / "tables"
    shutil.copytree(TABLES, tables)
    cases = []
    for number in range(FILES):
        cases.append(write_csv(hidden / f"cases-{number}.csv", spells=600, seed=90 + number))
    hosts = SeparateHosts(work, hidden, os.environ)
    client = None
    try:
        if not hosts.separate:
            warnings.warn("not root (or no iproute2): the cluster runs as processes on 127.0.0.1, "
                          "not in network namespaces, and the workers see the client's files")
        address = hosts.start_scheduler()
        for name in ("w1", "w2"):
            hosts.add_worker(name)
        hosts.add_worker("w3", preload=PRELOAD, env={"KRV_TEST_STARTED": str(work / "grouping-started")})
        client = Client(address, timeout=WAIT_SECONDS)
        logging.getLogger("distributed").setLevel(logging.ERROR)
        client.wait_for_workers(3, timeout=WAIT_SECONDS)
        yield {"hosts": hosts, "client": client, "tables": tables, "cases": cases, "work": work}
    except Exception:
        print(hosts.log_tail())
        raise
    finally:
        if client is not None:
            client.close(timeout=30)
        hosts.close()
        faulthandler.cancel_dump_traceback_later()
        # Nothing this run made is left behind.
        assert our_namespaces(os.getpid()) == []
        assert all(process.poll() is not None for process in hosts.processes.values())


def _workload(cases, npartitions_per_file=3):
    frames = [krv.read_csv(path) for path in cases]
    return frames, dd.concat([krv.dask.from_pandas(frame, npartitions_per_file) for frame in frames])


def _expected(cases, work):
    """krv-group --csv over the same files, on the client."""
    out = work / "expected"
    out.mkdir(exist_ok=True)
    results, summary = [], None
    for number, path in enumerate(cases):
        folder = out / str(number)
        folder.mkdir(exist_ok=True)
        frame, counts = krv_group_csv(path, "APC", folder)
        results.extend(frame.values.tolist())
    return results


def _compute(client, collection, **options):
    return client.compute(collection, **options).result(timeout=WAIT_SECONDS)


def test_the_workers_cannot_read_the_clients_folder(cluster):
    hosts, client = cluster["hosts"], cluster["client"]
    seen = client.run(os.path.exists, str(cluster["tables"]))
    assert len(seen) == 3
    if hosts.separate:
        assert set(seen.values()) == {False}
        addresses = {info["host"] for info in client.scheduler_info()["workers"].values()}
        assert addresses == {hosts.addresses[name] for name in ("w1", "w2", "w3")}
        assert all(address.startswith(("198.18.", "198.19.")) for address in addresses)


def test_a_workload_of_files_groups_as_krv_group_groups_it(cluster):
    client = cluster["client"]
    _, ddf = _workload(cluster["cases"])
    results = _compute(client, krv.dask.group(ddf, "APC", cluster["tables"], client=client))
    expected = _expected(cluster["cases"], cluster["work"])
    assert len(results) == len(expected) > 2000
    assert as_texts(results).values.tolist() == expected


def test_a_killed_worker_loses_no_row(cluster):
    hosts, client = cluster["hosts"], cluster["client"]
    marker = cluster["work"] / "grouping-started"
    if marker.exists():
        marker.unlink()
    _, ddf = _workload(cluster["cases"], npartitions_per_file=6)
    future = client.compute(krv.dask.group(ddf, "APC", cluster["tables"], client=client))
    deadline = time.monotonic() + WAIT_SECONDS
    while not marker.exists():
        assert time.monotonic() < deadline, "the slow worker never started a partition"
        time.sleep(0.01)
    assert not future.done()
    hosts.kill("w3")
    results = future.result(timeout=WAIT_SECONDS)
    expected = _expected(cluster["cases"], cluster["work"])
    assert len(results) == len(expected)
    assert as_texts(results).values.tolist() == expected
    assert len(client.scheduler_info()["workers"]) == 2


def test_a_worker_that_joins_later_gets_the_tables(cluster):
    hosts, client = cluster["hosts"], cluster["client"]
    _, ddf = _workload(cluster["cases"][:1], npartitions_per_file=2)
    grouped = krv.dask.group(ddf, "APC", cluster["tables"], client=client)  # registers the plugin
    before = set(client.scheduler_info()["workers"])
    address = hosts.add_worker("w4")
    deadline = time.monotonic() + WAIT_SECONDS
    while len(set(client.scheduler_info()["workers"]) - before) == 0:
        assert time.monotonic() < deadline, "the new worker did not join"
        time.sleep(0.05)
    (joined,) = set(client.scheduler_info()["workers"]) - before
    assert hosts.separate is False or address in joined
    digests = client.run(lambda: sorted(__import__("krv.dask").dask._worker_tables), workers=[joined])
    assert len(digests[joined]) == 1
    results = _compute(client, grouped, workers=[joined], allow_other_workers=False)
    assert as_texts(results).values.tolist() == _expected(cluster["cases"][:1], cluster["work"])
