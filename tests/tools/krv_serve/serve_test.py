"""krv-serve's endpoints, from a client on loopback.

The server is started by the tests themselves with --port 0 and stopped with
SIGTERM. What it answers is compared with krv-group's output for the same
requests: both hosts must hand back exactly the plug-in's answer.

Environment: KRV_SERVE, KRV_GROUP (the programs), KRV_TABLES (a prepared
table set), KRV_EXAMPLES (the folder of example JSON Lines), KRV_TABLE_KEY
(the key the tables were built with, to show that it is never sent).
"""

import concurrent.futures
import http.client
import json
import os
import re
import signal
import socket
import subprocess
import tempfile
import threading
import unittest

SERVE = os.environ["KRV_SERVE"]
GROUP = os.environ["KRV_GROUP"]
TABLES = os.environ["KRV_TABLES"]
EXAMPLES = os.environ["KRV_EXAMPLES"]
TABLE_KEY = os.environ.get("KRV_TABLE_KEY", "")

MAX_BODY = 65536
MAX_RESPONSE = 4 * 1024 * 1024
TIMEOUT = 30  # seconds for any one step; no test waits longer


class Server:
    """A krv-serve process on a free loopback port."""

    def __init__(self, *arguments):
        self.process = subprocess.Popen(
            [SERVE, "--tables", TABLES, "--port", "0", *arguments],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
        self.address_line = self.process.stdout.readline()
        match = re.search(r"serving http://([0-9.]+):(\d+)/", self.address_line)
        if not match:
            self.process.kill()
            raise AssertionError("no address printed: %r %r" % (self.address_line, self.process.stderr.read()))
        self.host = match.group(1)
        self.port = int(match.group(2))

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            code = self.process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise
        errors = self.process.stderr.read()
        self.process.stdout.close()
        self.process.stderr.close()
        return code, errors

    def connection(self):
        return http.client.HTTPConnection(self.host, self.port, timeout=TIMEOUT)

    def request(self, method, path, body=None, headers=None):
        connection = self.connection()
        try:
            connection.request(method, path, body=body, headers=headers or {})
            response = connection.getresponse()
            return response.status, dict(response.getheaders()), response.read()
        finally:
            connection.close()

    def raw(self, data):
        """Sends bytes as they are and returns the first answer, whole."""
        with socket.create_connection((self.host, self.port), timeout=TIMEOUT) as sock:
            try:
                sock.sendall(data)
            except (BrokenPipeError, ConnectionResetError):
                pass  # refused before all was sent: the answer is still there
            answer = b""
            while True:
                head, separator, rest = answer.partition(b"\r\n\r\n")
                if separator:
                    length = re.search(rb"(?im)^content-length: *(\d+)", head)
                    if length and len(rest) >= int(length.group(1)):
                        return answer
                try:
                    chunk = sock.recv(65536)
                except ConnectionResetError:
                    return answer
                if not chunk:
                    return answer
                answer += chunk


def group_with_tool(lines):
    """krv-group's response line for each request line."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "requests.jsonl")
        with open(path, "w", encoding="utf-8") as out:
            out.write("".join(line + "\n" for line in lines))
        result = subprocess.run([GROUP, "--tables", TABLES, "--quiet", path],
                                capture_output=True, text=True, timeout=TIMEOUT, check=True)
    answers = result.stdout.split("\n")
    assert answers[-1] == ""
    return answers[:-1]


def example_lines():
    lines = []
    for name in ("apc.jsonl", "nac.jsonl"):
        with open(os.path.join(EXAMPLES, name), encoding="utf-8") as source:
            lines.extend(line.rstrip("\n") for line in source if line.strip())
    return lines


def as_object(line):
    """The request object of a line, or None for a line that is not one."""
    try:
        value = json.loads(line)
    except ValueError:
        return None
    return value if isinstance(value, dict) else None


def large_spell(episodes):
    first = json.loads(example_lines()[0])
    template = first["Spell"]["Episodes"][0]
    spell = {"Id": "BIG", "Episodes": [dict(template, Id="E%d" % i) for i in range(episodes)]}
    return json.dumps({"Group": "APC", "Spell": spell}, separators=(",", ":"))


server = None


def setUpModule():
    global server
    server = Server("--threads", "2", "--max-body", str(MAX_BODY), "--max-response", str(MAX_RESPONSE))


def tearDownModule():
    code, errors = server.stop()
    assert code == 0, errors
    assert "stopped" in errors, errors


class GroupTest(unittest.TestCase):
    def test_answers_are_the_plug_ins_own(self):
        lines = example_lines() + [large_spell(40)]
        expected = group_with_tool(lines)
        connection = server.connection()  # one kept-alive connection for all
        try:
            for line, answer in zip(lines, expected):
                connection.request("POST", "/api/group", body=line.encode(),
                                   headers={"Content-Type": "application/json"})
                response = connection.getresponse()
                body = response.read().decode()
                self.assertEqual(response.status, 200, line[:80])
                self.assertEqual(response.getheader("Content-Type"), "application/json")
                self.assertEqual(body, answer, line[:80])
        finally:
            connection.close()
        self.assertGreater(len(expected[-1]), 4096, "the large spell outgrows a first buffer")

    def test_malformed_requests_get_the_plug_ins_answer(self):
        # krv-group skips blank lines, so the empty body is the plug-in's "{}"
        # for an empty text, checked below.
        cases = [
            "not json",
            '{"Group":"APC","Spell":',
            "[]",
            '{"Spell":{}}',
            '{"Group":1,"Spell":{}}',
            '{"Group":"apc","Spell":{"Id":"S","Episodes":[{"Id":"E1"}]}}',
            '{"Group":"APC","Spell":{"Episodes":5}}',
            '{"Group":"APC","Spell":{}} trailing',
            "[" * 60000,
        ]
        expected = group_with_tool(cases)
        for case, answer in zip(cases, expected):
            status, _, body = server.request("POST", "/api/group", body=case.encode())
            self.assertEqual((status, body.decode()), (200, answer), case[:60])
        self.assertEqual(expected[0], "{}")
        self.assertEqual(server.request("POST", "/api/group", body=b"")[::2], (200, b"{}"))

    def test_a_body_with_a_nul_byte_is_not_json(self):
        valid = example_lines()[0]
        for body in (b"\0", valid.encode() + b"\0", valid.encode() + b"\0garbage", b"{}\0{"):
            status, _, answer = server.request("POST", "/api/group", body=body)
            self.assertEqual((status, answer), (200, b"{}"), body[:40])

    def test_a_post_without_a_body(self):
        connection = server.connection()
        try:
            connection.putrequest("POST", "/api/group")
            connection.endheaders()
            response = connection.getresponse()
            self.assertEqual((response.status, response.read()), (200, b"{}"))
        finally:
            connection.close()


class SchemaAndTablesTest(unittest.TestCase):
    def test_schema_is_the_plug_ins_document(self):
        expected = subprocess.run([GROUP, "schema", "--tables", TABLES], capture_output=True, text=True,
                                  timeout=TIMEOUT, check=True).stdout
        status, headers, body = server.request("GET", "/api/schema")
        self.assertEqual(status, 200)
        self.assertEqual(headers["Content-Type"], "application/json")
        self.assertEqual(body.decode() + "\n", expected)

    def test_tables_describe_the_files_not_their_contents(self):
        status, _, body = server.request("GET", "/api/tables")
        self.assertEqual(status, 200)
        tables = json.loads(body)
        self.assertEqual(tables["Folder"], TABLES)
        self.assertEqual(os.path.realpath(tables["AbsoluteFolder"]), os.path.realpath(TABLES))
        names = [entry["Name"] for entry in tables["Files"]]
        self.assertEqual(names, ["ValidationLists.csv.enc", "Lists.csv.enc", "RuleDefs.csv.enc",
                                 "TriggerAndRulesToHrg.csv.enc", "ServiceLineToNPoC.csv.enc",
                                 "ServiceLineToOutputCode.csv.enc"])
        for entry in tables["Files"]:
            self.assertEqual(entry["Size"], os.stat(os.path.join(TABLES, entry["Name"])).st_size, entry)
            self.assertRegex(entry["Modified"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertIsInstance(tables["PrepareMessages"], list)
        self.assertIsInstance(tables["Explain"], bool)
        self.assertRegex(tables["Plugin"], r"^KRV_2021 \d+\.\d+$")

    def test_no_answer_carries_the_key_or_a_table_file(self):
        self.assertEqual(len(TABLE_KEY), 16, "KRV_TABLE_KEY must be given")
        table_bytes = []
        for name in os.listdir(TABLES):
            with open(os.path.join(TABLES, name), "rb") as table:
                table_bytes.append(table.read(64))
        answers = [server.request("GET", path)[2] for path in
                   ("/", "/index.html", "/workbench.js", "/workbench.css", "/api/schema", "/api/tables")]
        answers.append(server.request("POST", "/api/group", body=example_lines()[0].encode())[2])
        for answer in answers:
            self.assertNotIn(TABLE_KEY.encode(), answer)
            for start in table_bytes:
                self.assertNotIn(start, answer)


class PageTest(unittest.TestCase):
    def test_the_page_files(self):
        for path, content_type, marker in (("/", "text/html", b"<!DOCTYPE html>"),
                                           ("/index.html", "text/html", b"workbench.js"),
                                           ("/workbench.js", "text/javascript", b"api/group"),
                                           ("/workbench.css", "text/css", b":root")):
            status, headers, body = server.request("GET", path)
            self.assertEqual(status, 200, path)
            self.assertTrue(headers["Content-Type"].startswith(content_type), (path, headers))
            self.assertIn(marker, body, path)
            self.assertIn("default-src 'none'", headers["Content-Security-Policy"], path)
            self.assertEqual(headers["X-Content-Type-Options"], "nosniff")

    def test_no_path_reaches_a_file_outside_the_page(self):
        here = os.path.relpath(os.path.join(TABLES, "Lists.csv.enc"), os.getcwd())
        paths = [
            "/../../../../etc/passwd",
            "/%2e%2e/%2e%2e/%2e%2e/etc/passwd",
            "/..%2f..%2f..%2fetc%2fpasswd",
            "//etc/passwd",
            "/etc/passwd",
            "/index.html/../../../../etc/passwd",
            "/api/../../../../etc/passwd",
            "/workbench.js%00.html",
            "/./index.html/.",
            "/" + here,
            "/Lists.csv.enc",
            "/" + os.path.abspath(os.path.join(TABLES, "Lists.csv.enc")),
            "/CMakeLists.txt",
            "/page/index.html",
            "/tools/krv-serve/page/workbench.js",
            "http://127.0.0.1/../../../../etc/passwd",
            "/" + "a" * 20000,
        ]
        for path in paths:
            answer = server.raw(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"
                                 % path).encode())
            status = int(answer.split(b" ", 2)[1])
            self.assertIn(status, (400, 404, 414), path[:80])
            self.assertNotIn(b"root:", answer, path[:80])

    def test_methods_and_unknown_paths(self):
        cases = [("GET", "/api/group", 405), ("GET", "/api/explain", 405), ("POST", "/api/schema", 405),
                 ("POST", "/api/tables", 405), ("PUT", "/api/group", 405), ("DELETE", "/", 405),
                 ("POST", "/nothing", 404), ("GET", "/api/nothing", 404), ("GET", "/nothing.html", 404)]
        for method, path, expected in cases:
            status, headers, body = server.request(method, path, body=b"{}" if method != "GET" else None)
            self.assertEqual(status, expected, (method, path))
            self.assertEqual(headers["Content-Type"], "application/json", (method, path))
            self.assertIn("Error", json.loads(body), (method, path))

    def test_a_wrong_method_names_the_allowed_ones(self):
        for method, path, allow in (("OPTIONS", "/api/group", "POST"), ("OPTIONS", "/api/explain", "POST"),
                                    ("OPTIONS", "/api/schema", "GET, HEAD"), ("OPTIONS", "/", "GET, HEAD"),
                                    ("GET", "/api/group", "POST"), ("POST", "/api/tables", "GET, HEAD"),
                                    ("PUT", "/workbench.js", "GET, HEAD"), ("DELETE", "/api/explain", "POST")):
            status, headers, body = server.request(method, path, body=b"{}" if method in ("POST", "PUT") else None)
            self.assertEqual((status, headers.get("Allow")), (405, allow), (method, path))
            self.assertIn("Error", json.loads(body), (method, path))
        status, headers, _ = server.request("OPTIONS", "/nothing")
        self.assertEqual((status, headers.get("Allow")), (404, None))

    def test_a_host_header_is_a_host_and_a_port_only(self):
        port = server.port
        malformed = ["127.0.0.1:80@evil.com", "[::1]evil.com", "127.0.0.1:%d/" % port, "127.0.0.1:",
                     "127.0.0.1:%d:1" % port, "127.0.0.1:99999", "[::1", "[evil.com]:%d" % port,
                     "127.0.0.1 evil.com", "user@127.0.0.1", "127.0.0.1:+80", "127.0.0.1:0x50"]
        for host in malformed:
            answer = server.raw(("GET /api/schema HTTP/1.1\r\nHost: %s\r\n\r\n" % host).encode())
            self.assertTrue(answer.startswith(b"HTTP/1.1 400 "), (host, answer[:80]))
            self.assertIn(b"Connection: close", answer, host)
        two = server.raw(b"GET /api/schema HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.com\r\n\r\n")
        self.assertTrue(two.startswith(b"HTTP/1.1 400 "), two[:80])

    def test_a_foreign_host_name_is_refused(self):
        port = server.port
        for host, expected in (("127.0.0.1:%d" % port, 200), ("localhost:%d" % port, 200),
                               ("[::1]:%d" % port, 200), ("localhost", 200), ("LocalHost:%d" % port, 200),
                               ("127.1.2.3", 200), ("[::ffff:127.0.0.1]:%d" % port, 200),
                               ("[::ffff:10.0.0.1]:%d" % port, 403), ("localhost.attacker.example", 403),
                               ("attacker.example:%d" % port, 403), ("127.0.0.1.attacker.example", 403),
                               ("10.0.0.1:%d" % port, 403)):
            status, _, _ = server.request("GET", "/api/schema", headers={"Host": host})
            self.assertEqual(status, expected, host)


class OriginTest(unittest.TestCase):
    """A browser names the page that sends a request in its Origin header."""

    def post(self, target, origin):
        headers = {"Content-Type": "text/plain"}
        if origin is not None:
            headers["Origin"] = origin
        return target.request("POST", "/api/group", body=example_lines()[0].encode(), headers=headers)

    def test_only_the_servers_own_origin_may_post(self):
        expected = group_with_tool([example_lines()[0]])[0]
        own = "http://127.0.0.1:%d" % server.port
        for origin in (None, own, own.upper().replace("HTTP", "http")):
            status, _, body = self.post(server, origin)
            self.assertEqual((status, body.decode()), (200, expected), origin)
        for origin in ("http://evil.example", "http://127.0.0.1:%d" % (server.port + 1), "https://127.0.0.1:%d"
                       % server.port, "http://localhost:%d" % server.port, "null", own + "/",
                       "http://127.0.0.1:80@evil.example"):
            status, headers, body = self.post(server, origin)
            self.assertEqual(status, 403, origin)
            self.assertEqual(headers.get("Connection"), "close", origin)
            self.assertNotIn("Keep-Alive", headers, origin)
            self.assertIn("Error", json.loads(body), origin)
        # Reading needs no permission: the Host check guards it.
        status, _, _ = server.request("GET", "/api/schema", headers={"Origin": "http://evil.example"})
        self.assertEqual(status, 200)

    def test_allowed_origins(self):
        allowing = Server("--allow-origin", "http://Tools.Example:8080", "--allow-origin", "https://b.example")
        try:
            for origin, expected in (("http://tools.example:8080", 200), ("https://b.example:443", 200),
                                     ("https://b.example", 200), ("http://b.example", 403),
                                     ("http://tools.example", 403), ("http://evil.example", 403),
                                     ("http://127.0.0.1:%d" % allowing.port, 200)):
                self.assertEqual(self.post(allowing, origin)[0], expected, origin)
        finally:
            code, errors = allowing.stop()
        self.assertEqual(code, 0, errors)

    def test_a_bad_allowed_origin_is_a_usage_error(self):
        for value in ("tools.example", "http://tools.example/", "ftp://tools.example", "http://a.example:1:2", ""):
            result = subprocess.run([SERVE, "--tables", TABLES, "--port", "0", "--allow-origin", value],
                                    capture_output=True, text=True, timeout=TIMEOUT, stdin=subprocess.DEVNULL)
            self.assertEqual(result.returncode, 2, (value, result.stderr))
            self.assertIn("--allow-origin needs an origin such as http://name:port", result.stderr, value)


class MultipartTest(unittest.TestCase):
    def test_a_multipart_body_is_refused_as_unsupported(self):
        form = (b"--b\r\nContent-Disposition: form-data; name=\"case\"\r\n\r\n{}\r\n--b--\r\n")
        for path in (b"/api/group", b"/api/explain"):
            answer = server.raw(b"POST " + path + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                b"Content-Type: multipart/form-data; boundary=b\r\n"
                                b"Content-Length: %d\r\n\r\n" % len(form) + form)
            self.assertTrue(answer.startswith(b"HTTP/1.1 415 "), (path, answer[:80]))
            self.assertIn(b'{"Error":', answer, path)
        status, _, _ = server.request("POST", "/api/group", body=example_lines()[0].encode())
        self.assertEqual(status, 200, "and serves on")


class BodyCapTest(unittest.TestCase):
    def padded(self, size):
        line = example_lines()[0]
        return (line + " " * (size - len(line))).encode()

    def test_the_cap(self):
        expected = group_with_tool([example_lines()[0]])[0]
        status, _, body = server.request("POST", "/api/group", body=self.padded(MAX_BODY))
        self.assertEqual((status, body.decode()), (200, expected), "a body of exactly the cap")
        for size in (MAX_BODY + 1, 10 * MAX_BODY, 2 * 1024 * 1024):
            status, headers, body = server.request("POST", "/api/group", body=self.padded(size))
            self.assertEqual(status, 413, size)
            self.assertIn("Error", json.loads(body))

    def test_a_chunked_body_over_the_cap(self):
        chunk = b"x" * 1000
        for count in (MAX_BODY // len(chunk) + 1, 50 * MAX_BODY // len(chunk)):
            chunks = b"".join(b"%x\r\n%s\r\n" % (len(chunk), chunk) for _ in range(count)) + b"0\r\n\r\n"
            for path, status in ((b"/api/group", b"413"), (b"/api/explain", b"413"), (b"/nothing", b"404"),
                                 (b"/api/schema", b"405")):
                answer = server.raw(b"POST " + path + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                    b"Transfer-Encoding: chunked\r\n\r\n" + chunks)
                self.assertTrue(answer.startswith(b"HTTP/1.1 " + status + b" "), (path, answer[:80]))

    def test_a_closing_reply_offers_no_keep_alive(self):
        status, headers, _ = server.request("POST", "/api/group", body=example_lines()[0].encode())
        self.assertEqual(status, 200)
        self.assertIn("Keep-Alive", headers, "a reply that keeps the connection offers keep-alive")
        self.assertNotIn("Connection", headers)
        for method, path, body, extra, expected in (
                ("POST", "/api/group", self.padded(2 * MAX_BODY), {}, 413),
                ("GET", "/api/schema", None, {"Host": "attacker.example"}, 403),
                ("POST", "/api/group", b"{}", {"Origin": "http://attacker.example"}, 403),
                ("POST", "/api/group", b"{}", {"Content-Type": "multipart/form-data; boundary=b"}, 415),
                ("POST", "/api/schema", b"{}", {}, 405)):
            status, headers, _ = server.request(method, path, body=body, headers=extra)
            self.assertEqual(status, expected, (path, extra))
            self.assertEqual(headers.get("Connection"), "close", (path, extra))
            self.assertNotIn("Keep-Alive", headers, (path, extra))

    def test_the_server_serves_on_after_refusals(self):
        server.request("POST", "/api/group", body=self.padded(3 * MAX_BODY))
        server.raw(b"GARBAGE\r\n\r\n")
        server.raw(b"POST /api/group HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{")
        status, _, body = server.request("POST", "/api/group", body=example_lines()[0].encode())
        self.assertEqual((status, body.decode()), (200, group_with_tool([example_lines()[0]])[0]))


HEAD_LIMIT = 8 * 1024  # the longest head (request line and headers) the server reads


def resident_kib(process):
    with open("/proc/%d/status" % process.pid, encoding="ascii") as status:
        return int(re.search(r"VmRSS:\s+(\d+) kB", status.read()).group(1))


class HeadLimitTest(unittest.TestCase):
    def status_of(self, answer):
        self.assertTrue(answer.startswith(b"HTTP/1.1 "), answer[:80])
        return int(answer.split(b" ", 2)[1])

    def test_a_long_request_line(self):
        answer = server.raw(b"GET /" + b"a" * (4 * HEAD_LIMIT) + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        self.assertEqual(self.status_of(answer), 414)
        self.assertIn(b"Connection: close", answer)
        self.assertNotIn(b"Keep-Alive", answer)
        self.assertIn(b'{"Error":', answer)

    def test_long_headers(self):
        many = b"".join(b"X-Padding-%d: %s\r\n" % (i, b"p" * 100) for i in range(200))
        one = b"X-Padding: " + b"p" * (2 * HEAD_LIMIT) + b"\r\n"
        for headers in (many, one):
            answer = server.raw(b"GET /api/schema HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + b"\r\n")
            self.assertEqual(self.status_of(answer), 431)
            self.assertIn(b"Connection: close", answer)
            self.assertIn(b'{"Error":', answer)

    def test_a_head_within_the_limit_is_served(self):
        padding = b"X-Padding: " + b"p" * (HEAD_LIMIT - 200) + b"\r\n"
        answer = server.raw(b"GET /api/schema HTTP/1.1\r\nHost: 127.0.0.1\r\n" + padding +
                            b"Connection: close\r\n\r\n")
        self.assertEqual(self.status_of(answer), 200)

    def test_pipelined_requests_on_one_connection(self):
        request = example_lines()[0].encode()
        one = (b"POST /api/group HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: %d\r\n\r\n" % len(request)
               + request)
        last = one.replace(b"Host: 127.0.0.1\r\n", b"Host: 127.0.0.1\r\nConnection: close\r\n")
        # Many heads in one write (fewer than the 100 requests a connection
        # may make): the limit counts each request's head, not the connection's.
        data = one * 90 + last
        self.assertGreater(len(data), 2 * HEAD_LIMIT)
        with socket.create_connection((server.host, server.port), timeout=TIMEOUT) as sock:
            sock.sendall(data)
            answers = b""
            while True:
                chunk = sock.recv(65536)
                if not chunk:
                    break
                answers += chunk
        expected = group_with_tool([example_lines()[0]])[0].encode()
        self.assertEqual(answers.count(b"HTTP/1.1 200 OK"), 91)
        self.assertEqual(answers.count(expected), 91)

    def test_a_flood_of_header_lines_is_cut_short(self):
        before = resident_kib(server.process)
        line = b"X-Flood: " + b"f" * 50 + b"\r\n"
        block = line * 1000
        sent = 0
        answer = b""
        with socket.create_connection((server.host, server.port), timeout=10) as sock:
            sock.sendall(b"GET /api/schema HTTP/1.1\r\nHost: 127.0.0.1\r\n")
            try:
                while sent < 64 * 1024 * 1024:
                    sock.sendall(block)
                    sent += len(block)
            except (BrokenPipeError, ConnectionResetError, socket.timeout):
                pass
            try:
                while True:
                    chunk = sock.recv(65536)
                    if not chunk:
                        break
                    answer += chunk
            except (ConnectionResetError, socket.timeout):
                pass
        self.assertLess(sent, 64 * 1024 * 1024, "the server stopped reading")
        if answer:
            self.assertEqual(self.status_of(answer), 431)
        self.assertLess(resident_kib(server.process) - before, 16 * 1024)
        status, _, _ = server.request("GET", "/api/schema")
        self.assertEqual(status, 200, "and serves on")


def echoing_request(copies):
    """A small request whose response repeats an episode's diagnoses `copies` times."""
    request = json.loads(example_lines()[1])
    for episode in request["Spell"]["Episodes"]:
        episode["Diagnosis"] = episode["Diagnosis"] * 16
    request["ExtraEpisodeItems"] = ["Diagnosis"] * copies
    return json.dumps(request, separators=(",", ":"))


class ResponseLimitTest(unittest.TestCase):
    def test_an_answer_over_the_limit_is_refused_with_its_length(self):
        under, over = echoing_request(100), echoing_request(4500)
        self.assertLess(len(over), MAX_BODY)
        expected = group_with_tool([under, over])
        self.assertLess(len(expected[0]), MAX_RESPONSE)
        self.assertGreater(len(expected[1]), MAX_RESPONSE)
        status, _, body = server.request("POST", "/api/group", body=under.encode())
        self.assertEqual((status, body.decode()), (200, expected[0]))
        status, _, body = server.request("POST", "/api/group", body=over.encode())
        self.assertEqual(status, 422)
        self.assertIn("would be %d bytes, more than the limit of %d" % (len(expected[1]), MAX_RESPONSE),
                      json.loads(body)["Error"])
        status, _, body = server.request("POST", "/api/group", body=under.encode())
        self.assertEqual((status, body.decode()), (200, expected[0]), "and serves on")


class ExplainTest(unittest.TestCase):
    def check_explanations(self, explaining):
        lines = example_lines() + [large_spell(87), "not json"]
        expected = group_with_tool(lines)
        for line, answer in zip(lines, expected):
            for why_not in (None, "all", ["SL101", "SL999"]):
                body = line
                if why_not is not None and as_object(line) is not None:
                    request = as_object(line)
                    request["WhyNot"] = why_not
                    body = json.dumps(request)
                status, headers, answered = explaining.request("POST", "/api/explain", body=body.encode())
                self.assertEqual(status, 200, line[:80])
                self.assertEqual(headers["Content-Type"], "application/json")
                explained = json.loads(answered)
                self.assertEqual(json.dumps(explained["Response"], separators=(",", ":")), answer, line[:80])
        return explained

    def test_explain_or_its_absence(self):
        if json.loads(server.request("GET", "/api/tables")[2])["Explain"]:
            self.check_explanations(server)
            return
        status, _, body = server.request("POST", "/api/explain", body=example_lines()[0].encode())
        self.assertEqual(status, 501)
        self.assertIn("Error", json.loads(body))

    def test_why_not_and_large_explanations(self):
        if not json.loads(server.request("GET", "/api/tables")[2])["Explain"]:
            return  # a plug-in without the export: the 501 is checked above
        request = json.loads(example_lines()[1])
        request["WhyNot"] = ["CAR10", "NOPE1"]
        _, _, body = server.request("POST", "/api/explain", body=json.dumps(request).encode())
        self.assertEqual(json.loads(body)["WhyNot"], request["WhyNot"], "WhyNot reaches the export")
        big = json.loads(large_spell(87))
        big["WhyNot"] = "all"
        status, _, answer = server.request("POST", "/api/explain", body=json.dumps(big).encode())
        self.assertEqual(status, 200)
        self.assertGreater(len(answer), 16 * 1024, "an answer larger than the server's first buffer")
        self.assertEqual(len(json.loads(answer)["Episodes"]), 87)
        status, _, _ = server.request("POST", "/api/explain", body=echoing_request(4500).encode())
        self.assertEqual(status, 422, "the limit holds for explanations too")


class ConcurrencyTest(unittest.TestCase):
    def test_concurrent_answers_equal_serial_ones(self):
        lines = example_lines() + [large_spell(30), "not json", '{"Group":"NAC","Spell":{}}']
        serial = [server.request("POST", "/api/group", body=line.encode())[2] for line in lines]
        # More clients than the server's two threads and its queue, so that
        # some wait in the backlog.
        work = [lines[i % len(lines)] for i in range(400)]

        def post(line):
            return server.request("POST", "/api/group", body=line.encode())

        with concurrent.futures.ThreadPoolExecutor(max_workers=24) as pool:
            answers = list(pool.map(post, work, timeout=120))
        for index, (status, _, body) in enumerate(answers):
            self.assertEqual(status, 200, work[index][:60])
            self.assertEqual(body, serial[index % len(lines)], work[index][:60])


class CommandLineTest(unittest.TestCase):
    def run_serve(self, *arguments):
        return subprocess.run([SERVE, *arguments], capture_output=True, text=True, timeout=TIMEOUT,
                              stdin=subprocess.DEVNULL)

    def test_usage_and_preparation_errors(self):
        with tempfile.TemporaryDirectory() as empty:
            cases = [
                ((), 2, "--tables DIR is required"),
                (("--tables", TABLES, "--port", "70000"), 2, "--port needs a whole number"),
                (("--tables", TABLES, "--threads", "0"), 2, "--threads needs a whole number"),
                (("--tables", TABLES, "--max-body", "10"), 2, "--max-body needs a whole number"),
                (("--tables", TABLES, "--max-response", "1k"), 2, "--max-response needs a whole number"),
                (("--tables", TABLES, "--bogus"), 2, 'unknown argument "--bogus"'),
                (("--tables", TABLES, "--max-bdy", "1000"), 2,
                 'unknown argument "--max-bdy" (did you mean --max-body?)'),
                (("--tables", empty, "--port", "0"), 1, "cannot prepare the tables"),
                # An address of the documentation range, on no interface here:
                # the warning comes first, then the refusal.
                (("--tables", TABLES, "--port", "0", "--host", "192.0.2.1"), 2, "cannot listen on 192.0.2.1"),
            ]
            for arguments, code, message in cases:
                result = self.run_serve(*arguments)
                self.assertEqual(result.returncode, code, (arguments, result.stderr))
                self.assertIn(message, result.stderr, arguments)
                self.assertNotIn("serving", result.stdout, arguments)
        warned = self.run_serve("--tables", TABLES, "--port", "0", "--host", "192.0.2.1")
        self.assertIn("warning: listening on 192.0.2.1, not on a loopback address", warned.stderr)

    def test_help_and_version(self):
        self.assertIn("--port N", self.run_serve("--help").stdout)
        self.assertIn("--allow-origin ORIGIN", self.run_serve("--help").stdout)

    def test_the_thread_range_is_the_one_the_help_gives(self):
        help_text = " ".join(self.run_serve("--help").stdout.split())
        match = re.search(r"requests served at once, (\d+) to (\d+) \(default: the number of cores, "
                          r"at least \d+, at most \d+\)", help_text)
        self.assertIsNotNone(match, help_text)
        low, high = int(match.group(1)), int(match.group(2))
        self.assertEqual((low, high), (1, 256))
        for refused in (low - 1, high + 1):
            result = self.run_serve("--tables", TABLES, "--port", "0", "--threads", str(refused))
            self.assertEqual(result.returncode, 2, refused)
            self.assertIn("--threads needs a whole number", result.stderr, refused)
        widest = Server("--threads", str(high))
        code, errors = widest.stop()
        self.assertEqual(code, 0, errors)
        self.assertRegex(self.run_serve("--version").stdout, r"^krv-serve \d+\.\d+\.\d+ \(KRV_2021 \d+\.\d+\)\n$")

    def test_a_taken_port_is_a_clear_error(self):
        result = self.run_serve("--tables", TABLES, "--port", str(server.port))
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn("cannot listen on 127.0.0.1 port %d" % server.port, result.stderr)

    def test_stops_on_sigint_while_a_client_is_connected(self):
        other = Server()
        idle = socket.create_connection((other.host, other.port), timeout=TIMEOUT)
        try:
            other.process.send_signal(signal.SIGINT)
            self.assertEqual(other.process.wait(timeout=TIMEOUT), 0)
        finally:
            idle.close()
            if other.process.poll() is None:
                other.process.kill()
            other.process.stdout.close()
            other.process.stderr.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
