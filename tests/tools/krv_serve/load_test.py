"""krv-serve under hostile and heavy clients, on loopback.

Every step is bounded in count and time: at most a few hundred connections,
no wait longer than TIMEOUT. The bounds asserted on time are generous (the
tests also run on two cores under the sanitizers): they show that a
well-behaved client is not made to wait behind slow ones, not a speed.

Environment: KRV_SERVE (the program), KRV_TABLES (a prepared table set),
KRV_EXAMPLES (the folder of example JSON Lines).
"""

import concurrent.futures
import json
import os
import re
import select
import signal
import socket
import subprocess
import threading
import time
import unittest

SERVE = os.environ["KRV_SERVE"]
TABLES = os.environ["KRV_TABLES"]
EXAMPLES = os.environ["KRV_EXAMPLES"]
TIMEOUT = 30  # seconds for any one step


def example_request():
    with open(os.path.join(EXAMPLES, "apc.jsonl"), encoding="utf-8") as source:
        return next(line.strip() for line in source if line.strip()).encode()


REQUEST = example_request()


def post_bytes(body, extra=b""):
    return (b"POST /api/group HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra +
            b"Content-Length: %d\r\n\r\n" % len(body) + body)


def server_environment():
    """The environment of the server. Under AddressSanitizer freed memory is
    kept for a while to catch uses after free, and it would count in the
    resident memory that the tests bound: the server gets a small quarantine."""
    environment = dict(os.environ)
    if "ASAN_OPTIONS" in environment:
        environment["ASAN_OPTIONS"] += ":quarantine_size_mb=1:thread_local_quarantine_size_kb=64"
    return environment


# What the memory bounds of MemoryBudgetTest allow beyond the budget: the
# sanitizers' shadow memory and allocator, which keeps what it has mapped,
# take tens of MiB more than the plain build, still well below what the
# server would hold without its budgets.
SANITIZED = "ASAN_OPTIONS" in os.environ or "TSAN_OPTIONS" in os.environ
SLACK_KIB = (48 if SANITIZED else 16) * 1024


class Server:
    def __init__(self, *arguments, env=None):
        self.process = subprocess.Popen(
            [SERVE, "--tables", TABLES, "--port", "0", *arguments],
            env=env if env is not None else server_environment(),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
        line = self.process.stdout.readline()
        match = re.search(r"serving http://([0-9.]+):(\d+)/", line)
        if not match:
            self.process.kill()
            raise AssertionError("no address printed: %r %r" % (line, self.process.stderr.read()))
        self.host, self.port = match.group(1), int(match.group(2))

    def connect(self, timeout=TIMEOUT):
        return socket.create_connection((self.host, self.port), timeout=timeout)

    def stop(self):
        """SIGTERM; returns (exit status, seconds it took)."""
        started = time.monotonic()
        self.process.send_signal(signal.SIGTERM)
        try:
            code = self.process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise
        finally:
            self.process.stdout.close()
            self.process.stderr.close()
        return code, time.monotonic() - started

    def resident_kib(self):
        with open("/proc/%d/status" % self.process.pid, encoding="ascii") as status:
            return int(re.search(r"VmRSS:\s+(\d+) kB", status.read()).group(1))


def read_reply(sock):
    """One whole reply from `sock`: (status, headers text, body). Raises on a
    reset or a connection closed before the reply was whole."""
    data = b""
    while True:
        head, separator, rest = data.partition(b"\r\n\r\n")
        if separator:
            length = int(re.search(rb"(?im)^content-length: *(\d+)", head).group(1))
            if len(rest) >= length:
                return int(head.split(b" ", 2)[1]), head, rest[:length]
        chunk = sock.recv(65536)
        if not chunk:
            raise AssertionError("the connection closed before the reply was whole: %r" % data[:200])
        data += chunk


def exchange(server, data):
    with server.connect() as sock:
        sock.sendall(data)
        return read_reply(sock)


class SlowClientsTest(unittest.TestCase):
    """Slow and idle clients hold sockets, never the server."""

    def test_slow_and_idle_clients_do_not_hold_up_others(self):
        server = Server("--threads", "2", "--request-timeout", "60", "--idle-timeout", "60")
        slow, idle = [], []
        stop = threading.Event()
        try:
            for _ in range(50):
                sock = server.connect()
                sock.sendall(b"GET /api/schema HTTP/1.1\r\nHost: 127.0.0.1\r\n")
                slow.append(sock)
            for _ in range(50):
                sock = server.connect()
                sock.sendall(post_bytes(REQUEST))
                self.assertEqual(read_reply(sock)[0], 200)
                idle.append(sock)

            def drip():
                # A header line every half second on every slow connection.
                while not stop.wait(0.5):
                    for sock in slow:
                        sock.sendall(b"X-Slow: 1\r\n")

            dripper = threading.Thread(target=drip)
            dripper.start()
            try:
                started = time.monotonic()
                statuses = [exchange(server, post_bytes(REQUEST, b"Connection: close\r\n"))[0] for _ in range(40)]
                with server.connect() as sock:  # and one kept-alive connection
                    for _ in range(40):
                        sock.sendall(post_bytes(REQUEST))
                        statuses.append(read_reply(sock)[0])
                elapsed = time.monotonic() - started
            finally:
                stop.set()
                dripper.join()
            self.assertEqual(statuses, [200] * 80)
            self.assertLess(elapsed, 15, "80 requests beside 100 slow and idle connections")
            # The idle ones were kept all along and still serve.
            for sock in idle[:5]:
                sock.sendall(post_bytes(REQUEST))
                self.assertEqual(read_reply(sock)[0], 200)
        finally:
            for sock in slow + idle:
                sock.close()
            code, _ = server.stop()
        self.assertEqual(code, 0)

    def test_a_request_has_a_deadline_for_its_head_and_body(self):
        server = Server("--request-timeout", "1", "--idle-timeout", "1")
        try:
            cases = {
                "head": b"GET /api/schema HTTP/1.1\r\nHost: 127.0.0.1\r\n",
                "body": b"POST /api/group HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{",
                "nothing": b"",
            }
            for name, data in cases.items():
                with server.connect() as sock:
                    started = time.monotonic()
                    sock.sendall(data)
                    # A byte every 0.3 s would have reset a deadline per read.
                    closed = False
                    while time.monotonic() - started < 10:
                        try:
                            sock.sendall(b"X" if name != "head" else b"X-Slow: 1\r\n")
                        except (BrokenPipeError, ConnectionResetError):
                            closed = True
                            break
                        sock.settimeout(0.3)
                        try:
                            if sock.recv(4096) == b"":
                                closed = True
                                break
                        except socket.timeout:
                            pass
                        except ConnectionResetError:
                            closed = True
                            break
                    self.assertTrue(closed, name)
                    self.assertLess(time.monotonic() - started, 5, name)
        finally:
            code, _ = server.stop()
        self.assertEqual(code, 0)


class BurstTest(unittest.TestCase):
    """Many more clients than workers: every connection gets a whole answer."""

    def burst(self, server, clients):
        def client(_):
            with server.connect() as sock:
                sock.sendall(post_bytes(REQUEST, b"Connection: close\r\n"))
                return read_reply(sock)

        with concurrent.futures.ThreadPoolExecutor(max_workers=clients) as pool:
            return list(pool.map(client, range(clients), timeout=120))

    def test_many_clients_two_workers(self):
        server = Server("--threads", "2")
        try:
            replies = self.burst(server, 300)
        finally:
            code, _ = server.stop()
        self.assertEqual(code, 0)
        self.assertEqual([status for status, _, _ in replies], [200] * 300)

    def test_over_the_connection_bound_the_answer_is_503(self):
        server = Server("--threads", "2", "--max-connections", "20")
        try:
            replies = self.burst(server, 300)
            # And it serves on once the burst is over.
            after = exchange(server, post_bytes(REQUEST, b"Connection: close\r\n"))[0]
        finally:
            code, _ = server.stop()
        self.assertEqual(code, 0)
        statuses = [status for status, _, _ in replies]
        self.assertEqual(sorted(set(statuses) - {200, 503}), [], statuses)
        self.assertIn(200, statuses)
        for status, head, body in replies:
            if status == 503:
                self.assertIn(b"Retry-After: 1", head)
                self.assertIn(b"Connection: close", head)
                self.assertIn("Error", json.loads(body))
        self.assertEqual(after, 200)


class OversizedTest(unittest.TestCase):
    def test_oversized_heads_are_refused_and_memory_stays_flat(self):
        # AddressSanitizer's check of stack use after return gives every
        # thread fake stacks that it maps as they are first used (20 MB here,
        # against 2 MB without them), which would read as growth; the
        # measure is of the server's own memory, so this one server runs
        # without that check. Other builds ignore the variable.
        env = dict(os.environ)
        env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"),
                                                     "detect_stack_use_after_return=0"]))
        server = Server("--threads", "2", env=env)
        try:
            exchange(server, post_bytes(REQUEST, b"Connection: close\r\n"))
            before = server.resident_kib()
            for _ in range(10):
                # A request line of 1 MiB, and headers of 4 MiB in short lines.
                with server.connect() as sock:
                    try:
                        sock.sendall(b"GET /" + b"a" * (1024 * 1024) + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                    except (BrokenPipeError, ConnectionResetError):
                        pass
                    self.assertEqual(read_reply(sock)[0], 414)
                with server.connect() as sock:
                    sock.sendall(b"GET /api/schema HTTP/1.1\r\nHost: 127.0.0.1\r\n")
                    try:
                        for _ in range(64):
                            sock.sendall((b"X-Flood: " + b"f" * 50 + b"\r\n") * 1000)
                    except (BrokenPipeError, ConnectionResetError):
                        pass
                    self.assertEqual(read_reply(sock)[0], 431)
            after = server.resident_kib()
            self.assertEqual(exchange(server, post_bytes(REQUEST, b"Connection: close\r\n"))[0], 200)
        finally:
            code, _ = server.stop()
        self.assertEqual(code, 0)
        self.assertLess(after - before, 16 * 1024, (before, after))

    def test_a_malformed_request_after_good_ones_is_refused(self):
        server = Server()
        try:
            for bad in (b"GARBAGE\r\n\r\n", b"GET / HTTP/2.0\r\nHost: 127.0.0.1\r\n\r\n",
                        b"TRACE / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                        b"GET /" + b"a" * 20000 + b" HTTP/1.1\r\n\r\n"):
                with server.connect() as sock:
                    for _ in range(3):
                        sock.sendall(post_bytes(REQUEST))
                        self.assertEqual(read_reply(sock)[0], 200)
                    sock.sendall(bad)
                    status, head, _ = read_reply(sock)
                    self.assertIn(status, (400, 414), bad[:40])
                    self.assertIn(b"Connection: close", head, bad[:40])
                    self.assertEqual(sock.recv(100), b"", "and the connection closes")
        finally:
            code, _ = server.stop()
        self.assertEqual(code, 0)

    def test_a_huge_explanation_is_refused_without_being_built(self):
        # A body of a few hundred KB whose explanation would be hundreds of MB:
        # the server holds no more than --max-response of it.
        server = Server("--threads", "2", "--max-response", "1048576")
        try:
            request = json.loads(REQUEST)
            episode = request["Spell"]["Episodes"][0]
            # The plug-in still counts the whole answer's length, which takes
            # seconds under the sanitizers: there an answer of some 25 MB
            # (twenty times the limit) makes the point.
            episodes, names = (20, 10000) if SANITIZED else (87, 30000)
            request["Spell"]["Episodes"] = [dict(episode, Id="E%d" % i) for i in range(episodes)]
            request["WhyNot"] = ["SL%05d" % i for i in range(names)]
            body = json.dumps(request).encode()
            before = server.resident_kib()
            data = post_bytes(body, b"Connection: close\r\n").replace(b"/api/group", b"/api/explain")
            status, _, answer = exchange(server, data)
            after = server.resident_kib()
        finally:
            code, _ = server.stop()
        self.assertEqual(code, 0)
        if status == 501:
            return  # a plug-in without the explanation export
        self.assertEqual(status, 422, answer[:200])
        self.assertIn("more than the limit of 1048576 bytes", json.loads(answer)["Error"])
        self.assertLess(after - before, 64 * 1024, (before, after))

    def test_a_cross_origin_post_is_refused(self):
        server = Server()
        try:
            status, head, _ = exchange(server, post_bytes(REQUEST, b"Origin: http://evil.example\r\n"))
            own = exchange(server, post_bytes(REQUEST, b"Origin: http://127.0.0.1\r\n"))[0]
        finally:
            code, _ = server.stop()
        self.assertEqual((status, own, code), (403, 200, 0))
        self.assertIn(b"Connection: close", head)


class ShutdownTest(unittest.TestCase):
    def test_stops_promptly_while_slow_clients_hang_on(self):
        server = Server("--threads", "2", "--request-timeout", "60", "--idle-timeout", "60")
        held = []
        try:
            for i in range(30):
                sock = server.connect()
                sock.sendall(b"GET /api/schema HTTP/1.1\r\nHost: 127.0.0.1\r\n")
                held.append(sock)
                sock = server.connect()
                sock.sendall(b"POST /api/group HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\n{")
                held.append(sock)
                sock = server.connect()
                sock.sendall(post_bytes(REQUEST))
                read_reply(sock)
                held.append(sock)
            code, seconds = server.stop()
        finally:
            for sock in held:
                sock.close()
        self.assertEqual(code, 0)
        self.assertLess(seconds, 3)


class MemoryBudgetTest(unittest.TestCase):
    """What many connections hold together is bounded by the workers and the
    size limits, not by the number of clients."""

    def test_many_slow_large_bodies_stay_within_the_budget(self):
        # The bodies' budget: 4 bodies of --max-body per worker, 8 MiB here;
        # 100 clients each sending most of 1 MiB would hold 100 MiB.
        server = Server("--threads", "2", "--request-timeout", "3")
        body_size = 1024 * 1024
        chunk = b"x" * (64 * 1024)
        clients = []
        try:
            exchange(server, post_bytes(REQUEST, b"Connection: close\r\n"))
            before = server.resident_kib()
            for _ in range(100):
                sock = server.connect()
                sock.sendall(b"POST /api/group HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                             b"Content-Length: %d\r\n\r\n" % body_size)
                clients.append({"sock": sock, "sent": 0, "status": None, "open": True})
            peak = before
            statuses = []
            well_behaved = threading.Thread(target=lambda: statuses.extend(
                exchange(server, post_bytes(REQUEST, b"Connection: close\r\n"))[0] for _ in range(20)))
            well_behaved.start()
            started = time.monotonic()
            # Most of each body, never all of it, a piece every round.
            while time.monotonic() - started < 10:
                active = [client for client in clients if client["open"] and client["sent"] + len(chunk) < body_size]
                if not active:
                    break
                for client in active:
                    sock = client["sock"]
                    readable, _, _ = select.select([sock], [], [], 0)
                    try:
                        if readable:
                            sock.settimeout(TIMEOUT)
                            client["status"], head, _ = read_reply(sock)
                            client["head"] = head
                            client["open"] = False
                            continue
                        sock.settimeout(0.05)
                        sock.sendall(chunk)
                        client["sent"] += len(chunk)
                    except socket.timeout:
                        pass  # the server reads no more of it for now
                    except (AssertionError, BrokenPipeError, ConnectionResetError):
                        client["open"] = False
                peak = max(peak, server.resident_kib())
                time.sleep(0.05)
            well_behaved.join(TIMEOUT)
            peak = max(peak, server.resident_kib())
            # The refused were told when to retry, and read that before the
            # server closed their connections.
            for client in clients:
                if client["status"] is None and client["open"]:
                    client["sock"].settimeout(TIMEOUT)
                    try:
                        client["status"], client["head"], _ = read_reply(client["sock"])
                    except (AssertionError, ConnectionResetError):
                        pass
            refused = [client for client in clients if client["status"] == 503]
            # Once the held bodies have gone with their deadline, a large one fits.
            time.sleep(1.5)
            large = post_bytes(b" " * (body_size - len(REQUEST)) + REQUEST, b"Connection: close\r\n")
            after_status = exchange(server, large)[0]
        finally:
            for client in clients:
                client["sock"].close()
            code, _ = server.stop()
        self.assertEqual(code, 0)
        self.assertEqual(statuses, [200] * 20)
        self.assertEqual(after_status, 200)
        self.assertEqual(sorted({client["status"] for client in clients} - {503, None}), [])
        self.assertGreaterEqual(len(refused), 80)
        for client in refused:
            self.assertIn(b"Retry-After: 1", client["head"])
            self.assertIn(b"Connection: close", client["head"])
        budget_kib = 4 * 2 * 1024
        self.assertLess(peak - before, budget_kib + SLACK_KIB, (before, peak))

    def test_a_pipelining_client_that_never_reads(self):
        # Requests sent without reading a reply wait in the kernel: the server
        # reads the next only when it has written the last, and the write
        # that the client never reads ends with the request's time.
        server = Server("--threads", "2", "--request-timeout", "2")
        readers = []
        try:
            exchange(server, post_bytes(REQUEST, b"Connection: close\r\n"))
            before = server.resident_kib()
            pipelined = post_bytes(REQUEST) * 4000
            for _ in range(10):
                sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                sock.settimeout(TIMEOUT)
                sock.connect((server.host, server.port))
                readers.append(sock)

            def flood(sock):
                try:
                    sock.sendall(pipelined)
                except (OSError, socket.timeout):
                    pass

            floods = [threading.Thread(target=flood, args=(sock,)) for sock in readers]
            for thread in floods:
                thread.start()
            time.sleep(0.5)
            statuses = [exchange(server, post_bytes(REQUEST, b"Connection: close\r\n"))[0] for _ in range(20)]
            during = server.resident_kib()
            # Each flooding connection is closed after its deadline: what it
            # reads at last ends, it does not wait for ever.
            ended = 0
            for sock in readers:
                sock.settimeout(TIMEOUT)
                try:
                    while sock.recv(65536):
                        pass
                    ended += 1
                except ConnectionResetError:
                    ended += 1
            for thread in floods:
                thread.join(TIMEOUT)
            final = exchange(server, post_bytes(REQUEST, b"Connection: close\r\n"))[0]
        finally:
            for sock in readers:
                sock.close()
            code, _ = server.stop()
        self.assertEqual(code, 0)
        self.assertEqual(statuses, [200] * 20)
        self.assertEqual((ended, final), (10, 200))
        self.assertLess(during - before, SLACK_KIB, (before, during))

    def test_replies_waiting_for_slow_readers_are_bounded(self):
        # With two workers and --max-response 8 MiB, answers of about 6 MB
        # (more than the system buffers of a socket) left unread on a few
        # connections fill the replies' budget of 16 MiB: a request for a
        # worker is then answered 503 before any work, and served again once
        # those connections have gone.
        server = Server("--threads", "2", "--max-body", str(4 * 1024 * 1024),
                        "--max-response", str(8 * 1024 * 1024), "--request-timeout", "120")
        lines = REQUEST + b"\n"
        batch = lines * max(1, (2048 * 1024) // len(lines))
        request = (b"POST /api/batch?format=jsonl HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                   b"Content-Length: %d\r\n\r\n" % len(batch) + batch)
        small = post_bytes(REQUEST, b"Connection: close\r\n")
        holders = []
        try:
            status, _, answer = exchange(server, request.replace(b"Host:", b"Connection: close\r\nHost:", 1))
            self.assertEqual(status, 200, answer[:200])
            if len(answer) < 5 * 1024 * 1024:
                self.skipTest("the batch's answer is smaller than expected: %d bytes" % len(answer))
            for _ in range(4):
                sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                sock.settimeout(TIMEOUT)
                sock.connect((server.host, server.port))
                sock.sendall(request)
                holders.append(sock)
            refused = None
            started = time.monotonic()
            while refused is None and time.monotonic() - started < 60:
                status, head, _ = exchange(server, small)
                if status == 503:
                    refused = (status, b"Retry-After: 1" in head)
                else:
                    self.assertEqual(status, 200)
                    time.sleep(0.1)
            for sock in holders:
                sock.close()
            holders = []
            started = time.monotonic()
            final = None
            while final != 200 and time.monotonic() - started < 10:
                final = exchange(server, small)[0]
                time.sleep(0.1)
        finally:
            for sock in holders:
                sock.close()
            code, _ = server.stop()
        self.assertEqual(code, 0)
        self.assertEqual(refused, (503, True))
        self.assertEqual(final, 200)

if __name__ == "__main__":
    unittest.main(verbosity=2)
