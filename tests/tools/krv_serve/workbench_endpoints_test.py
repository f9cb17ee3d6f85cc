"""krv-serve's endpoints for files of cases and valid codes, from a client on
loopback.

POST /api/batch must answer what krv-group writes for the same file: the
same CSV or JSON Lines output, the same summary counts, and the same
messages with their line numbers. GET /api/codes must give the codes of the
table set's validation lists, sorted and bounded.

Environment: as serve_test.py (KRV_SERVE, KRV_GROUP, KRV_TABLES,
KRV_EXAMPLES), KRV_DEMO_DATA, the plain table files the demo set was built
from, and KRV_TABLES_TOOL (krv-tables, which builds a second set from them).
"""

import json
import os
import subprocess
import sys
import tempfile
import threading
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from serve_test import EXAMPLES, GROUP, TABLES, TIMEOUT, Server, group_with_tool  # noqa: E402

DEMO_DATA = os.environ["KRV_DEMO_DATA"]
MAX_BODY = 65536


def setUpModule():
    global server
    server = Server("--threads", "2", "--max-body", str(MAX_BODY))


def tearDownModule():
    code, errors = server.stop()
    assert code == 0, errors


def run_group(path, *arguments):
    """krv-group's output, messages and summary for the file at `path`, run
    in its folder so that the messages name it as the page's upload names it."""
    with tempfile.TemporaryDirectory() as folder:
        summary_path = os.path.join(folder, "summary.json")
        result = subprocess.run([GROUP, "--tables", os.path.abspath(TABLES), "--summary", summary_path, *arguments,
                                 os.path.basename(path)],
                                capture_output=True, text=True, timeout=TIMEOUT, cwd=os.path.dirname(path))
        with open(summary_path, encoding="utf-8") as source:
            summary = json.load(source)
    return result.stdout, result.stderr, summary


def batch(body, **query):
    status, headers, answer = server.request(
        "POST", "/api/batch?" + urllib.parse.urlencode(query), body=body,
        headers={"Content-Type": "application/octet-stream"})
    return status, headers, json.loads(answer)


def counts(summary):
    """The summary without its timings."""
    return {key: value for key, value in summary.items() if key not in ("ElapsedSeconds", "CasesPerSecond")}


def messages(stderr, name):
    """krv-group's messages about the file `name`, as the server gives them."""
    prefix = "krv-group: "
    shown = []
    for line in stderr.splitlines():
        if line.startswith(prefix + name + ":") or line.startswith(prefix + "warning:"):
            shown.append(line[len(prefix):])
    return shown


class BatchTest(unittest.TestCase):
    def check_same_as_tool(self, path, format, mode=None):
        with open(path, "rb") as source:
            body = source.read()
        name = os.path.basename(path)
        query = {"format": format, "name": name}
        arguments = []
        if format == "csv":
            arguments.append("--csv")
        if mode:
            query["mode"] = mode
            arguments += ["--mode", mode]
        status, headers, answer = batch(body, **query)
        self.assertEqual(status, 200, answer)
        self.assertEqual(headers["Content-Type"], "application/json")
        output, stderr, summary = run_group(path, *arguments)
        self.assertEqual(answer["Output"], output)
        self.assertEqual(counts(answer["Summary"]), counts(summary))
        self.assertEqual([warning["Text"] for warning in answer["Warnings"]], messages(stderr, name))
        return answer, output

    def test_csv_files_are_grouped_as_krv_group_groups_them(self):
        for name, mode in (("apc.csv", "APC"), ("nac.csv", "NAC")):
            with self.subTest(name=name):
                answer, output = self.check_same_as_tool(os.path.join(EXAMPLES, name), "csv", mode)
                lines = output.splitlines()
                header = lines[0].split(",")
                rows = [line.split(",") for line in lines[1:]]
                self.assertEqual(len(answer["Rows"]), len(rows))
                column = header.index("DominantServiceLine")
                self.assertEqual([row["DominantServiceLine"] for row in answer["Rows"]],
                                 [row[column] for row in rows])
                self.assertEqual([row["Id"] for row in answer["Rows"]], [row[1] for row in rows])
                for row in answer["Rows"]:
                    case = answer["Cases"][row["Case"]]
                    self.assertEqual(case["Request"]["Group"], mode)
                    self.assertEqual(case["Request"]["Spell"]["Id"], row["SpellId"])

    def test_json_lines_files_are_grouped_as_krv_group_groups_them(self):
        for name in ("apc.jsonl", "nac.jsonl"):
            with self.subTest(name=name):
                answer, output = self.check_same_as_tool(os.path.join(EXAMPLES, name), "jsonl")
                responses = [json.loads(line) for line in output.splitlines()]
                # A line that was not grouped still has its row, without results.
                episodes = [episode for response in responses
                            for episode in response.get("Episodes", [{"Id": "", "Success": None}])]
                self.assertEqual([row["Id"] for row in answer["Rows"]], [episode["Id"] for episode in episodes])
                self.assertEqual([row["Success"] for row in answer["Rows"]],
                                 [episode["Success"] for episode in episodes])

    def test_a_group_column_chooses_the_mode(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "mixed.csv")
            with open(os.path.join(EXAMPLES, "apc.csv"), encoding="utf-8") as source:
                lines = source.read().splitlines()
            with open(path, "w", encoding="utf-8") as out:
                out.write("Group," + lines[0] + "\n")
                out.write("".join("APC," + line + "\n" for line in lines[1:]))
            self.check_same_as_tool(path, "csv")

    def test_warnings_carry_their_line_numbers(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "rough.csv")
            with open(os.path.join(EXAMPLES, "apc.csv"), encoding="utf-8") as source:
                lines = source.read().splitlines()
            # A row with a cell too many on line 3, a misspelt column.
            lines[0] = lines[0].replace("Age", "age")
            lines[2] += ",extra"
            with open(path, "w", encoding="utf-8") as out:
                out.write("\n".join(lines) + "\n")
            answer, _ = self.check_same_as_tool(path, "csv", "APC")
            self.assertTrue(answer["Warnings"])
            lined = [warning for warning in answer["Warnings"] if warning["Line"] == 3]
            self.assertTrue(lined, answer["Warnings"])
            self.assertTrue(lined[0]["Text"].startswith("rough.csv:3: warning: "), lined)

            path = os.path.join(folder, "rough.jsonl")
            with open(os.path.join(EXAMPLES, "apc.jsonl"), encoding="utf-8") as source:
                requests = source.read().splitlines()
            requests.insert(1, "not a request")
            with open(path, "w", encoding="utf-8") as out:
                out.write("\n".join(requests) + "\n")
            answer, _ = self.check_same_as_tool(path, "jsonl")
            self.assertEqual(answer["Warnings"][0],
                             {"Line": 2, "Text": "rough.jsonl:2: warning: not a valid grouping request, answered "
                                                 "with {}"})
            self.assertIsNone(answer["Cases"][1]["Request"])

    def test_a_file_over_the_cap_is_refused(self):
        body = b"SpellId,Id\n" + b"S1,E1\n" * (MAX_BODY // 6 + 1)
        self.assertGreater(len(body), MAX_BODY)
        status, headers, answer = batch(body, format="csv", mode="APC")
        self.assertEqual(status, 413)
        self.assertEqual(answer["Error"], "the request body is larger than %d bytes" % MAX_BODY)
        self.assertEqual(headers.get("Connection"), "close")
        # The server serves on.
        status, _, _ = server.request("GET", "/api/tables")
        self.assertEqual(status, 200)

    def test_refusals_say_why(self):
        with open(os.path.join(EXAMPLES, "apc.csv"), "rb") as source:
            body = source.read()
        status, _, answer = batch(body, format="xml")
        self.assertEqual((status, answer["Error"]), (400, "format must be csv or jsonl"))
        status, _, answer = batch(body, format="csv", mode="XYZ")
        self.assertEqual((status, answer["Error"]), (400, "mode must be APC or NAC"))
        status, _, answer = batch(body, format="csv", name="apc.csv")
        self.assertEqual(status, 400)
        self.assertIn("apc.csv has no Group column", answer["Error"])
        self.assertNotIn("krv-serve-", answer["Error"])  # the server's own folder is not shown

    def test_a_name_cannot_leave_the_servers_folder(self):
        with open(os.path.join(EXAMPLES, "apc.jsonl"), "rb") as source:
            body = source.read()
        status, _, answer = batch(body, format="jsonl", name="../../etc/passwd")
        self.assertEqual(status, 200)
        self.assertEqual(answer["Name"], "passwd")
        status, _, answer = batch(body, format="jsonl", name="..")
        self.assertEqual((status, answer["Name"]), (200, "cases.jsonl"))

    def test_the_endpoint_takes_post_only(self):
        status, headers, _ = server.request("GET", "/api/batch")
        self.assertEqual(status, 405)
        self.assertEqual(headers["Allow"], "POST")


def demo_list(name):
    with open(os.path.join(DEMO_DATA, "ValidationLists.csv"), encoding="utf-8") as source:
        return sorted({line.split(",", 1)[1].strip() for line in source if line.split(",", 1)[0] == name})


class CodesTest(unittest.TestCase):
    def codes(self, **query):
        status, _, answer = server.request("GET", "/api/codes?" + urllib.parse.urlencode(query))
        return status, json.loads(answer)

    def test_codes_of_an_item_are_its_lists_codes_sorted(self):
        status, answer = self.codes(item="Diagnosis", limit="500")
        self.assertEqual(status, 200)
        self.assertEqual(answer["Codes"], demo_list("ICD"))
        self.assertEqual(answer["Total"], len(demo_list("ICD")))
        self.assertFalse(answer["More"])
        status, answer = self.codes(item="SEX")
        self.assertEqual((status, answer["Codes"]), (200, demo_list("SEX")))

    def test_a_prefix_narrows_the_codes(self):
        status, answer = self.codes(item="Diagnosis", prefix="I2")
        self.assertEqual(status, 200)
        expected = [code for code in demo_list("ICD") if code.startswith("I2")]
        self.assertTrue(expected)
        self.assertEqual(answer["Codes"], expected[:50])
        self.assertEqual(answer["Total"], len(expected))
        status, answer = self.codes(item="Procedure", prefix="ZZZZZ")
        self.assertEqual((status, answer["Codes"], answer["Total"]), (200, [], 0))

    def test_the_limit_bounds_the_answer(self):
        status, answer = self.codes(item="Diagnosis", limit="3")
        self.assertEqual(status, 200)
        self.assertEqual(answer["Codes"], demo_list("ICD")[:3])
        self.assertTrue(answer["More"])
        status, answer = self.codes(item="Diagnosis")
        self.assertEqual(len(answer["Codes"]), 50)  # the default
        for limit in ("0", "501", "abc", "-1", "3x"):
            with self.subTest(limit=limit):
                status, answer = self.codes(item="Diagnosis", limit=limit)
                self.assertEqual((status, answer["Error"]), (400, "limit must be a whole number from 1 to 500"))

    def test_unknown_or_missing_items(self):
        status, answer = self.codes(item="NoSuchItem")
        self.assertEqual(status, 404)
        self.assertTrue(answer["Error"].startswith(
            'the tables hold no validation list for the item "NoSuchItem"; items with one: '), answer)
        self.assertIn("Diagnosis", answer["Error"])
        status, answer = self.codes()
        self.assertEqual(status, 200)
        items = {entry["Item"]: entry for entry in answer["Items"]}
        self.assertEqual(items["Diagnosis"], {"Item": "Diagnosis", "Lists": ["ICD"], "Total": len(demo_list("ICD"))})
        self.assertEqual(items["SEX"]["Total"], len(demo_list("SEX")))
        self.assertEqual(list(items), sorted(items))
        status, headers, _ = server.request("POST", "/api/codes", body=b"{}")
        self.assertEqual((status, headers["Allow"]), (405, "GET, HEAD"))



TABLES_TOOL = os.environ["KRV_TABLES_TOOL"]


def build_moved_tables(folder):
    """A table set of the demo data in which the episode ranking of two
    service lines is swapped, so that a case's dominant service line moves."""
    data = os.path.join(folder, "data")
    os.mkdir(data)
    for name in os.listdir(DEMO_DATA):
        if name.endswith(".csv"):
            with open(os.path.join(DEMO_DATA, name), encoding="utf-8") as source:
                text = source.read()
            if name == "Lists.csv":
                lines = text.split("\n")
                rows = {cells[1]: number for number, cells in enumerate(line.split(",") for line in lines)
                        if len(cells) == 3 and cells[0] == "KR_dom" and cells[1] in ("CAR01", "CAR11")}
                first, second = lines[rows["CAR01"]].split(","), lines[rows["CAR11"]].split(",")
                first[2], second[2] = second[2], first[2]
                lines[rows["CAR01"]], lines[rows["CAR11"]] = ",".join(first), ",".join(second)
                text = "\n".join(lines)
            with open(os.path.join(data, name), "w", encoding="utf-8") as out:
                out.write(text)
    tables = os.path.join(folder, "moved-tables")
    subprocess.run([TABLES_TOOL, "build", data, tables], check=True, capture_output=True, timeout=TIMEOUT)
    return tables


def run_compare(path, new_tables, *arguments):
    """krv-group compare's report and summary for the file at `path`, run in its folder."""
    with tempfile.TemporaryDirectory() as folder:
        summary_path = os.path.join(folder, "summary.json")
        result = subprocess.run([GROUP, "compare", "--tables", os.path.abspath(TABLES), "--against", new_tables,
                                 "--summary", summary_path, *arguments, os.path.basename(path)],
                                capture_output=True, text=True, timeout=TIMEOUT, cwd=os.path.dirname(path))
        # 1: some case differs.
        assert result.returncode in (0, 1), result.stderr
        with open(summary_path, encoding="utf-8") as source:
            summary = json.load(source)
    return result.stdout, summary


class CompareTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.new_tables = build_moved_tables(cls.folder.name)
        cls.server = Server("--threads", "2", "--max-body", str(MAX_BODY), "--against", cls.new_tables)

    @classmethod
    def tearDownClass(cls):
        code, errors = cls.server.stop()
        cls.folder.cleanup()
        assert code == 0, errors

    def compare(self, body, **query):
        status, _, answer = self.server.request("POST", "/api/compare?" + urllib.parse.urlencode(query), body=body)
        return status, json.loads(answer)

    def test_files_compare_as_krv_group_compare_does(self):
        for name, arguments, query in (("apc.jsonl", [], {"format": "jsonl"}),
                                       ("apc.csv", ["--csv", "--mode", "APC"], {"format": "csv", "mode": "APC"})):
            with self.subTest(name=name):
                path = os.path.join(EXAMPLES, name)
                with open(path, "rb") as source:
                    status, answer = self.compare(source.read(), name=name, **query)
                self.assertEqual(status, 200, answer)
                report, summary = run_compare(path, self.new_tables, *arguments)
                self.assertEqual(answer["Report"], report)
                self.assertEqual(answer["Summary"], summary)
                self.assertTrue(answer["Summary"]["Moves"], "a dominant service line moves")
                self.assertEqual(answer["NewTables"], self.new_tables)
                if query["format"] == "jsonl":
                    self.assertEqual(answer["Records"], [json.loads(line) for line in report.splitlines()])
                self.assertTrue(all(record["Case"].startswith(name + ":") for record in answer["Records"]))

    def test_a_case_gets_both_answers_and_its_changes(self):
        with open(os.path.join(EXAMPLES, "apc.jsonl"), encoding="utf-8") as source:
            line = source.readline().strip()
        status, answer = self.compare(line.encode(), format="case")
        self.assertEqual(status, 200, answer)
        self.assertEqual(json.dumps(answer["Old"], separators=(",", ":")), group_with_tool([line])[0])
        path = os.path.join(self.folder.name, "one.jsonl")
        with open(path, "w", encoding="utf-8") as out:
            out.write(line + "\n")
        report, _ = run_compare(path, self.new_tables)
        record = json.loads(report)
        self.assertTrue(answer["Differs"])
        self.assertEqual(answer["New"], record["New"])
        self.assertEqual(answer["Changes"], record["Changes"])
        status, answer = self.compare(b"not json", format="case")
        self.assertEqual((status, answer["Old"], answer["New"], answer["Differs"]), (200, {}, {}, False))

    def test_refusals(self):
        status, answer = self.compare(b"{}", format="xml")
        self.assertEqual((status, answer["Error"]), (400, "format must be case, csv or jsonl"))
        status, _, body = server.request("POST", "/api/compare?format=case", body=b"{}")
        self.assertEqual(status, 404)
        self.assertEqual(json.loads(body)["Error"],
                         "no second table set to compare with: start krv-serve with --against NEW")
        _, _, body = self.server.request("GET", "/api/tables")
        self.assertEqual(json.loads(body)["Against"], {"Folder": self.new_tables, "PrepareMessages": []})

    def test_the_second_set_dies_with_the_server(self):
        extra = Server("--threads", "1", "--against", self.new_tables)
        children = subprocess.run(["pgrep", "-P", str(extra.process.pid)], capture_output=True, text=True,
                                  timeout=TIMEOUT).stdout.split()
        self.assertEqual(len(children), 1)
        child = int(children[0])
        extra.process.kill()  # no chance to close anything
        extra.process.wait(timeout=TIMEOUT)
        extra.process.stdout.close()
        extra.process.stderr.close()
        for _ in range(200):
            try:
                os.kill(child, 0)
            except ProcessLookupError:
                break
            with open("/proc/%d/stat" % child, encoding="utf-8") as stat:
                if stat.read().split(") ")[1].startswith("Z"):
                    break  # dead, waiting for its reaper
            threading.Event().wait(0.05)
        else:
            self.fail("the second set's process outlived the server")

    def test_a_second_set_that_cannot_be_prepared(self):
        result = subprocess.run([os.environ["KRV_SERVE"], "--tables", TABLES, "--port", "0",
                                 "--against", os.path.join(self.folder.name, "missing")],
                                capture_output=True, text=True, timeout=TIMEOUT)
        self.assertEqual(result.returncode, 1)
        self.assertIn("the tables of --against", result.stderr)
        self.assertEqual(result.stdout, "")


if __name__ == "__main__":
    unittest.main()
