"""Rows per second of the Python paths against krv-group --csv, on one
workload, in one run (so that the ratios compare like with like):

  - krv-group --csv on the file, with T threads;
  - krv.group_frame on the same rows already in a DataFrame (native
    extension, T threads), and the pure-Python path on a slice of them;
  - krv.dask.summary on the same rows in 16 files, on a LocalCluster of 1, 2,
    3 and 4 worker processes of one thread each (the tables travel to them).

    /usr/bin/python3 python/bench/bench_python.py [--rows N] [--threads T] [--build DIR]

The workload is krv-synth's (seed 1, scale 1): its tables and APC requests,
flattened into krv-group's CSV layout; it is kept in DIR/python-bench/ and
made again only when missing.
"""

import argparse
import csv
import os
import subprocess
import sys
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "python"))
sys.path.insert(0, str(Path(__file__).resolve().parent))


def best_of(repeats, function):
    best = None
    for _ in range(repeats):
        start = time.perf_counter()
        result = function()
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best, result


def make_workload(build, work, rows):
    synth = build / "tools" / "krv-synth" / "krv-synth"
    tables = work / "tables"
    source = work / f"apc-{rows}.csv"
    if not (tables / "Lists.csv.enc").exists():
        subprocess.run([synth, "tables", tables, "--seed", "1"], check=True, stdout=subprocess.DEVNULL)
    if not source.exists():
        from flatten_requests import flatten
        import json
        requests_path = work / f"apc-{rows}.jsonl"
        # About two episodes per spell: ask for half as many spells as rows.
        subprocess.run([synth, "requests", requests_path, "--mode", "APC", "--count", str(rows // 2 + 1),
                        "--seed", "1"], check=True, stdout=subprocess.DEVNULL)
        requests = []
        with open(requests_path, encoding="utf-8", errors="surrogateescape") as lines:
            for line in lines:
                try:
                    requests.append(json.loads(line))
                except ValueError:
                    pass
        header, body = flatten(requests)
        # Whole spells only, about `rows` rows.
        while len(body) > rows and body[-1][0] == body[rows - 1][0] and rows < len(body):
            rows += 1
        body = body[:rows]
        with open(source, "w", newline="", encoding="utf-8", errors="surrogateescape") as target:
            writer = csv.writer(target, lineterminator="\n")
            writer.writerow(header)
            writer.writerows(body)
        requests_path.unlink()
    return tables, source


def split_files(frame, work, parts):
    import krv.dask
    directory = work / f"parts-{len(frame)}-{parts}"
    files = [directory / f"part-{i:02d}.csv" for i in range(parts)]
    if not all(path.exists() for path in files):
        directory.mkdir(exist_ok=True)
        starts = krv.dask.spell_starts(frame)
        bounds = [0]
        for i in range(1, parts):
            target = len(frame) * i // parts
            bounds.append(next(s for s in starts if s >= target))
        bounds.append(len(frame))
        for path, a, b in zip(files, bounds, bounds[1:]):
            frame.iloc[a:b].to_csv(path, index=False)
    return [str(path) for path in files]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--workers", default="1,2,3,4")
    parser.add_argument("--repeats", type=int, default=2)
    parser.add_argument("--build", type=Path, default=REPO / "build")
    options = parser.parse_args()
    build = options.build.resolve()
    os.environ["KRV_BUILD_DIR"] = str(build)
    os.environ["KRV_LIBRARY"] = str(build / "src" / "libProcessorKRV_2021.so")
    os.environ["PYTHONPATH"] = os.pathsep.join([str(REPO / "python"), os.environ.get("PYTHONPATH", "")])
    work = build / "python-bench"
    work.mkdir(exist_ok=True)
    import warnings
    import krv
    import krv.dask
    # The workload's extra columns (Loopback1, ...) are passed on as items.
    warnings.simplefilter("ignore", krv.LayoutWarning)

    tables, source = make_workload(build, work, options.rows)
    frame = krv.read_csv(source)
    rows = len(frame)
    threads = options.threads
    print(f"workload: {rows} rows ({source.name}), {threads} threads, native extension: "
          f"{krv.native_available()}, cores: {os.cpu_count()}, load average: {os.getloadavg()[0]:.1f}")
    results = []

    group_tool = build / "tools" / "krv-group" / "krv-group"
    out = work / "krv-group-out.csv"
    seconds, _ = best_of(options.repeats, lambda: subprocess.run(
        [group_tool, "--tables", tables, "--csv", "--mode", "APC", "-q", "-j", str(threads), "-o", out,
         source], check=True))
    tool_rate = rows / seconds
    results.append((f"krv-group --csv -j {threads} (file to file)", seconds, tool_rate, 1.0))
    seconds, _ = best_of(options.repeats, lambda: subprocess.run(
        [group_tool, "--tables", tables, "--csv", "--mode", "APC", "-q", "-j", "1", "-o", out, source],
        check=True))
    results.append(("krv-group --csv -j 1", seconds, rows / seconds, rows / seconds / tool_rate))

    grouper = krv.Grouper(tables)
    if krv.native_available():
        seconds, native = best_of(options.repeats, lambda: krv.group_frame(
            frame, "APC", grouper=grouper, threads=threads, native=True))
        results.append((f"group_frame, native, {threads} threads (frame to frame)", seconds,
                        rows / seconds, rows / seconds / tool_rate))
        expected = krv.read_csv(out)
        assert native.values.tolist() == expected.values.tolist(), "group_frame differs from krv-group"
        seconds, _ = best_of(options.repeats, lambda: krv.group_frame(
            frame, "APC", grouper=grouper, threads=1, native=True))
        results.append(("group_frame, native, 1 thread", seconds, rows / seconds, rows / seconds / tool_rate))
    sample = frame.iloc[:min(rows, 50_000)]
    seconds, _ = best_of(1, lambda: krv.group_frame(sample, "APC", grouper=grouper, native=False))
    results.append((f"group_frame, pure Python ({len(sample)} rows)", seconds, len(sample) / seconds,
                    len(sample) / seconds / tool_rate))

    from distributed import Client, LocalCluster
    import logging
    files = split_files(frame, work, 16)
    one_worker = None
    for workers in [int(w) for w in options.workers.split(",")]:
        with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                          dashboard_address=None, silence_logs=logging.ERROR) as cluster, \
                Client(cluster) as client:
            client.wait_for_workers(workers, timeout=120)
            assert all(client.run(krv.native_available).values()), "a worker lacks the native extension"
            ddf = krv.dask.read_csv(files)
            # Workers prepare their tables before the timing starts.
            krv.dask.summary(krv.dask.read_csv(files[0]), "APC", str(tables))
            seconds, summary = best_of(options.repeats, lambda: krv.dask.summary(ddf, "APC", str(tables)))
            assert summary.cases > 0
            rate = rows / seconds
            one_worker = one_worker or rate
            results.append((f"krv.dask.summary, {workers} worker processes (16 files)", seconds, rate,
                            rate / tool_rate))
            print(f"  dask {workers} workers: {rate:,.0f} rows/s, {rate / one_worker:.2f}x one worker")

    print(f"load average at the end: {os.getloadavg()[0]:.1f}")
    print()
    print("| Path | Seconds | Rows per second | Against krv-group |")
    print("|---|---:|---:|---:|")
    for name, seconds, rate, ratio in results:
        print(f"| {name} | {seconds:.2f} | {rate:,.0f} | {ratio:.2f} |")


if __name__ == "__main__":
    main()
