"""Throughput of krv-serve beside krv-group on the same cases (a benchmark,
not a test: it asserts nothing of speed).

  serve_bench.py --serve PATH --group PATH --tables DIR --cases FILE.jsonl
                 [--requests N] [--connections C] [--threads T]

Prints, one "name value unit" line each:
  serve_keepalive_rps   requests/s on one kept-alive connection, one at a time
  serve_parallel_rps    requests/s over C kept-alive connections at once
                        (C client processes, the server with T workers)
  group_lines_per_s     krv-group --threads T over the same N cases
The server's answers are checked against krv-group's output for each case.
"""

import argparse
import http.client
import multiprocessing
import os
import re
import subprocess
import tempfile
import time


def start_server(serve, tables, threads, connections):
    process = subprocess.Popen([serve, "--tables", tables, "--port", "0", "--threads", str(threads),
                                "--max-connections", str(max(512, 2 * connections))],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, text=True)
    match = re.search(r"serving http://([0-9.]+):(\d+)/", process.stdout.readline())
    if not match:
        process.kill()
        raise SystemExit("krv-serve printed no address")
    return process, match.group(1), int(match.group(2))


def post_all(address, cases, count, offset=0):
    """`count` requests on one kept-alive connection; returns the answers of the first len(cases)."""
    host, port = address
    connection = http.client.HTTPConnection(host, port, timeout=60)
    answers = []
    for i in range(count):
        # The server closes a connection after 100 requests: open the next.
        if i and i % 100 == 0:
            connection.close()
            connection = http.client.HTTPConnection(host, port, timeout=60)
        case = cases[(i + offset) % len(cases)]
        connection.request("POST", "/api/group", body=case, headers={"Content-Type": "application/json"})
        response = connection.getresponse()
        body = response.read()
        if response.status != 200:
            raise SystemExit("krv-serve answered %d" % response.status)
        if i < len(cases):
            answers.append(body)
    connection.close()
    return answers


def parallel_worker(arguments):
    address, cases, count, offset = arguments
    post_all(address, cases, count, offset)
    return count


def group_rate(group, tables, cases, count, threads):
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "cases.jsonl")
        with open(path, "wb") as out:
            for i in range(count):
                out.write(cases[i % len(cases)] + b"\n")
        started = time.perf_counter()
        result = subprocess.run([group, "--tables", tables, "--quiet", "--threads", str(threads), path],
                                capture_output=True, check=True)
        elapsed = time.perf_counter() - started
    # One response line per request written; splitlines leaves no empty
    # element after the last newline to be compared with a case.
    lines = result.stdout.splitlines()
    if len(lines) != count:
        raise SystemExit("krv-group wrote %d lines for %d requests" % (len(lines), count))
    return count / elapsed, lines


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--serve", required=True)
    parser.add_argument("--group", required=True)
    parser.add_argument("--tables", required=True)
    parser.add_argument("--cases", required=True)
    parser.add_argument("--requests", type=int, default=5000)
    parser.add_argument("--connections", type=int, default=8)
    parser.add_argument("--threads", type=int, default=4)
    options = parser.parse_args()

    with open(options.cases, "rb") as source:
        cases = [line.rstrip(b"\n") for line in source if line.strip()]
    rate, expected = group_rate(options.group, options.tables, cases, options.requests, options.threads)

    process, host, port = start_server(options.serve, options.tables, options.threads, options.connections)
    try:
        address = (host, port)
        answers = post_all(address, cases, len(cases))
        for case, answer, line in zip(cases, answers, expected):
            if answer != line:
                raise SystemExit("krv-serve and krv-group differ on %r" % case[:60])

        started = time.perf_counter()
        post_all(address, cases, options.requests)
        keepalive = options.requests / (time.perf_counter() - started)

        share = options.requests // options.connections
        work = [(address, cases, share, i) for i in range(options.connections)]
        with multiprocessing.Pool(options.connections) as pool:
            started = time.perf_counter()
            done = sum(pool.map(parallel_worker, work))
            parallel = done / (time.perf_counter() - started)
    finally:
        process.terminate()
        process.wait(timeout=30)

    print("serve_keepalive_rps %.0f requests/s" % keepalive)
    print("serve_parallel_rps %.0f requests/s (%d connections, %d workers)" %
          (parallel, options.connections, options.threads))
    print("group_lines_per_s %.0f lines/s (%d threads)" % (rate, options.threads))


if __name__ == "__main__":
    main()
