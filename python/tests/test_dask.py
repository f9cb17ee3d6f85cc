"""krv.dask on a real distributed.LocalCluster of worker processes on
127.0.0.1, started and stopped here: the results equal group_frame on the
whole frame, the summaries merge to the whole frame's, and a split spell and a
worker that cannot load the tables fail the computation."""

import faulthandler
import logging
import os

import dask
import dask.dataframe as dd
import pandas as pd
import pytest
from distributed import Client, LocalCluster

import krv
import krv.dask
from case_generator import write_csv
from conftest import TABLES

# A cluster that stops answering must not hang the suite: every wait below
# has its own timeout, and this ends the process with its stacks after all.
DEADLINE_SECONDS = 900
WAIT_SECONDS = 300


def _start_cluster(workers):
    cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                           dashboard_address=None, silence_logs=logging.ERROR)
    return cluster, Client(cluster, timeout=WAIT_SECONDS)


def _stop_cluster(cluster, client):
    client.close(timeout=60)
    cluster.close(timeout=60)


@pytest.fixture(scope="module")
def client():
    faulthandler.dump_traceback_later(DEADLINE_SECONDS, exit=True)
    cluster, client = _start_cluster(2)
    try:
        client.wait_for_workers(2, timeout=WAIT_SECONDS)
        yield client
    finally:
        _stop_cluster(cluster, client)
        faulthandler.cancel_dump_traceback_later()


@pytest.fixture(scope="module")
def frame(tmp_path_factory):
    path = write_csv(tmp_path_factory.mktemp("dask") / "cases.csv", spells=2000, seed=61)
    return krv.read_csv(path)


def _compute(client, *collections):
    futures = client.compute(list(collections))
    return [future.result(timeout=WAIT_SECONDS) for future in futures]


def _assert_same(actual, expected):
    assert list(actual.columns) == list(expected.columns)
    assert list(actual.index) == list(expected.index)
    assert actual.values.tolist() == expected.values.tolist()


def test_partitions_group_as_the_whole_frame_on_worker_processes(client, frame):
    pids = client.run(os.getpid)
    assert len(set(pids.values())) == 2 and os.getpid() not in pids.values()
    whole, whole_summary = krv.group_frame(frame, "APC", TABLES, summary=True)

    ddf = krv.dask.from_pandas(frame, npartitions=6)
    assert ddf.npartitions == 6
    results, summary = krv.dask.group(ddf, "APC", TABLES, summary=True)
    actual, merged = _compute(client, results, summary)
    _assert_same(actual, whole)
    assert merged.to_dict(top=None) == whole_summary.to_dict(top=None)
    assert krv.dask.summary(ddf, "APC", TABLES) == whole_summary

    # The worker plugin prepared the tables in every worker process.
    prepared = client.run(lambda: __import__("krv.grouper").grouper._prepared is not None)
    assert set(prepared.values()) == {True}


def test_one_partition_per_file(client, frame, tmp_path):
    starts = krv.dask.spell_starts(frame)
    cut = starts[len(starts) // 3]
    frame.iloc[:cut].to_csv(tmp_path / "a.csv", index=False)
    frame.iloc[cut:].to_csv(tmp_path / "b.csv", index=False)
    ddf = krv.dask.read_csv([str(tmp_path / "a.csv"), str(tmp_path / "b.csv")])
    assert ddf.npartitions == 2
    (actual,) = _compute(client, krv.dask.group(ddf, "APC", TABLES))
    expected = krv.group_frame(frame, "APC", TABLES)
    assert actual.values.tolist() == expected.values.tolist()


def _pieces(frame, bounds):
    parts = [dask.delayed(frame.iloc[a:b]) for a, b in zip(bounds, bounds[1:])]
    return dd.from_delayed(parts, meta=frame.iloc[:0], verify_meta=False)


def test_a_spell_across_partitions_is_an_error(client, frame):
    starts = set(krv.dask.spell_starts(frame))
    inside = next(i for i in range(len(frame) // 2, len(frame)) if i not in starts and frame.SpellId[i])
    spell = frame.SpellId[inside]
    for bounds in ([0, inside, len(frame)],
                   [0, inside, inside, len(frame)]):   # also across an empty partition
        with pytest.raises(krv.SpellSplitError, match=f'the spell "{spell}" reaches partitions'):
            _compute(client, krv.dask.group(_pieces(frame, bounds), "APC", TABLES))
    with pytest.raises(krv.SpellSplitError):
        krv.dask.summary(_pieces(frame, [0, inside, len(frame)]), "APC", TABLES)


def test_columns_that_cannot_be_grouped_fail_before_any_work(client, frame):
    ddf = krv.dask.from_pandas(frame.drop(columns=["Group"]), npartitions=2)
    with pytest.raises(krv.LayoutError, match="the Dask DataFrame has no Group column"):
        krv.dask.group(ddf, None, TABLES)
    with pytest.raises(krv.LayoutError, match='the column "Id" appears twice'):
        krv.dask.group(dd.from_pandas(frame[["SpellId", "Id", "Id"]], npartitions=1), "APC", TABLES)


def test_workers_that_cannot_load_the_tables_fail_with_the_reasons(frame, tmp_path):
    broken = tmp_path / "broken"
    broken.mkdir()
    for table in TABLES.iterdir():
        if table.name != "Lists.csv.enc":
            (broken / table.name).write_bytes(table.read_bytes())
    cluster, client = _start_cluster(2)
    try:
        client.wait_for_workers(2, timeout=WAIT_SECONDS)
        ddf = krv.dask.from_pandas(frame, npartitions=2)
        with pytest.raises(krv.PrepareError) as error:
            krv.dask.group(ddf, "APC", broken)
        assert error.value.directory == f"{broken}/"
        assert any("Lists.csv.enc" in line for line in error.value.messages)
    finally:
        _stop_cluster(cluster, client)


def _copy_tables(target):
    target.mkdir()
    for table in TABLES.iterdir():
        (target / table.name).write_bytes(table.read_bytes())
    return target


def test_the_tables_travel_to_a_private_folder_that_teardown_removes(client, frame):
    ddf = krv.dask.from_pandas(frame, npartitions=2)
    (actual,) = _compute(client, krv.dask.group(ddf, "APC", TABLES))
    assert actual.values.tolist() == krv.group_frame(frame, "APC", TABLES).values.tolist()

    def folders():
        import stat
        import krv.dask as kd
        found = []
        for folder in kd._worker_tables.values():
            files = sorted(os.listdir(folder))
            modes = {stat.S_IMODE(os.stat(os.path.join(folder, name)).st_mode) for name in files}
            found.append((folder, stat.S_IMODE(os.stat(folder).st_mode), len(files), sorted(modes)))
        return found

    seen = client.run(folders)
    assert all(len(entries) == 1 for entries in seen.values())
    for folder, mode, count, modes in (entry for entries in seen.values() for entry in entries):
        assert not folder.startswith(str(TABLES))
        assert (mode, count, modes) == (0o700, 6, [0o600])
    client.unregister_worker_plugin(krv.dask.PLUGIN_NAME)
    left = client.run(lambda paths: [path for path in paths if os.path.exists(path)],
                      [entry[0] for entries in seen.values() for entry in entries])
    assert all(paths == [] for paths in left.values())


def test_tables_on_workers_skip_the_copy_and_must_be_the_clients(client, frame, tmp_path):
    ddf = krv.dask.from_pandas(frame, npartitions=2)
    same = _copy_tables(tmp_path / "same")
    (actual,) = _compute(client, krv.dask.group(ddf, "APC", TABLES, tables_on_workers=TABLES))
    assert actual.values.tolist() == krv.group_frame(frame, "APC", TABLES).values.tolist()
    assert same.exists()

    changed = _copy_tables(tmp_path / "changed")
    lists = changed / "Lists.csv.enc"
    lists.write_bytes(lists.read_bytes()[:-8])
    with pytest.raises(krv.TableSetError, match=f'the tables in "{changed}" on tcp://127.0.0.1:.* are not the '
                                                f'client\'s tables in "{TABLES}"'):
        krv.dask.group(ddf, "APC", TABLES, tables_on_workers=changed)
    with pytest.raises(TypeError, match="tables="):
        krv.dask.group(ddf, "APC")
