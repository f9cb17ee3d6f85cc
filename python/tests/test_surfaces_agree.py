"""The same cases through every surface that groups them give the same
answer: `krv-group --csv`, `krv.group_frame` on the native path and on the
pure-Python path, and krv-serve's group endpoint.

Inputs: the example files, a krv-synth workload of each shape (standard and
broad, APC and NAC, its requests flattened to CSV by
python/bench/flatten_requests.py as the benchmarks do) and files of bad rows
and lines.

What is compared:
- krv-group --csv and group_frame (both paths): the result cells row for row,
  the warnings about the header and the rows, and the summary (krv-group's
  --summary JSON without its timings against Summary.to_dict()). The two
  name a place differently by design: krv-group names a file's lines
  ("bad.csv:9", "on line 6", "--max-spell-rows"), group_frame a frame's rows
  ("row 7 (index 6)", "on row 4", "max_spell_rows"), and the one refusal
  krv-group calls an error is a LayoutWarning of the frame. The comparison
  maps lines to rows through the file's own records and drops the severity;
  the words of every message must be the same.
- krv-serve's one-case endpoint: it takes one JSON request per call and has
  no CSV, no warnings and no summary (its file endpoint runs krv-group's own
  code and is held to krv-group's output by the endpoint tests in
  tests/tools/krv_serve), so what it has is compared: its answer to each line of the
  JSON Lines inputs (the examples, the synth requests that the CSVs were
  flattened from, and bad lines) must be krv-group's response line for that
  line, byte for byte, and so must krv.Grouper's (the one-case Python call)
  on the demo set. Its explain endpoint is held to `krv-group explain --json`
  and Grouper.explain_text the same way.

Each table set other than the demo set is grouped by group_frame in a child
interpreter, since the plug-in holds one table set per process. Servers are
started on a free loopback port (--port 0) and stopped with SIGTERM.
"""

import csv
import http.client
import json
import re
import signal
import subprocess

import pytest

from conftest import BUILD, PYTHON, REPO, TABLES, run_krv_group

KRV_SERVE = BUILD / "tools" / "krv-serve" / "krv-serve"
KRV_SYNTH = BUILD / "tools" / "krv-synth" / "krv-synth"
NATIVE_BUILT = any((BUILD / "python" / "krv").glob("_native*.so"))
FRAME_PATHS = ["native", "python"] if NATIVE_BUILT else ["python"]
TIMEOUT = 120
SYNTH_REQUESTS = 300  # per mode and shape: enough for every kind of case, quick on two cores
TIMINGS = ("ElapsedSeconds", "CasesPerSecond")

# Rows that krv-group warns about or refuses, in a file that pandas reads: a
# column that is no item and one that is nearly one, a single list column,
# a spell split by other rows (twice), a spell longer than the limit the
# test sets (3), rows without a SpellId, a row of empty cells, an empty
# line, a quoted cell over two lines (so that lines and rows part), invalid
# and blank codes, and text beyond ASCII.
BAD_ROWS = """SpellId,Id,PROCODET,Agee,Age,SEX,CLASSPAT,ADMIMETH,MAINSPEF,TRETSPEF,Diagnosis_1,Diagnosis_2,Procedure_1,Remark,Procedure
S1,E1,PRV01,67,67,1,1,21,170,170,I210,E119,K401,a,
S2,E1,PRV01,82,82,2,1,21,300,300,S720,,,,
S3,E1,PRV01,45,45,2,2,11,100,100,K802,,J183,"quoted, cell",
S6,E1,PRV01,60,60,1,1,11,100,100,K409,,,,Z942
S7,E1,PRV01,60,60,1,1,11,100,100,K409,,,,
S6,E2,PRV01,60,60,1,1,11,100,100,K409,,,,
S8,E1,PRV01,60,60,1,1,11,100,100,I210,,K401,,
S8,E2,PRV01,60,60,1,1,11,100,100,I210,,K401,,
S8,E3,PRV01,60,60,1,1,11,100,100,I210,,K401,,
S8,E4,PRV01,60,60,1,1,11,100,100,I210,,K401,,
,E1,PRV01,60,60,1,1,11,100,100,I210,,K401,,
,,,,,,,,,,,,,,

S9,E1,PRV01,60,121,3,1,11,100,100,I21.0,,Z999,"two
lines",
S10,E1,,,,,,,,,,,,,
S11,E1,PRV01,60,60,1,1,11,100,100,I210,,K401,ok,
S12,E1,PRV01,60,60,1,1,11,100,100,\u00c4210,,K401,\u00fcn\u00efcode,
S6,E3,PRV01,60,60,1,1,11,100,100,K409,,,,
S13,E1,PRV01,60,60,1,1,11,100,100,I210,,K401,,
"""


def many_split_spells(count=105):
    """More split spells than either surface reports one by one."""
    lines = ["SpellId,Id,Age,SEX,Diagnosis_1"]
    for number in range(count):
        lines += [f"A{number},E1,60,1,I210", f"B{number},E1,60,1,I210", f"A{number},E2,60,1,I210"]
    return "\n".join(lines) + "\n"


# JSON Lines that are no request, or odd ones: krv-group and the server both
# answer with the plug-in's answer ({} for what is no request).
BAD_LINES = [
    '{"Group":"APC","Spell":{"Id":"B2","Episodes":[{"Id":"E1",}]}}',
    "[1,2,3]", '"text"', "42", "null", "{}",
    '{"Group":"APC","Spell":"not an object"}',
    '{"Group":"APC","Spell":{"Id":"B3","Episodes":"none"}}',
    '{"Group":"APC","Spell":{"Id":"B4","Episodes":[7,"x"]}}',
    '{"Group":"XYZ","Spell":{"Id":"B5","Episodes":[{"Id":"E1"}]}}',
    '{"Group":"NAC"}',
    '{"Group":"APC","Spell":{"Id":"B8","Episodes":[]}}',
    '{"Group":"APC","Spell":{"Id":"B6","Episodes":[{"Id":"E1","Age":67,"Diagnosis":"I210"}]}}',
    '{"Group":"APC","Spell":{"Id":"B9","Episodes":[{"Id":"E1","SEX":"1"}]}} trailing',
    '{"Group":"APC","Spell":{"Id":"B10","Episodes":[{"Id":"E1","PROCODET":"PR\\u00e9V","Diagnosis":["I210"]}]}',
    '{"Group":"APC","Spell":{"Id":"B11","Episodes":[{"Id":"E1","Age":"67","SEX":"1","Diagnosis":["I210"]}]},'
    '"ExtraEpisodeItems":["Diagnosis","Diagnosis","Age"]}',
]


# ---------------------------------------------------------------- the inputs


@pytest.fixture(scope="module")
def workloads(tmp_path_factory):
    """(name, CSV path, mode, table set, max_spell_rows, JSON Lines path or
    None) of every input."""
    folder = tmp_path_factory.mktemp("surfaces")
    inputs = [
        ("examples-apc", REPO / "examples" / "apc.csv", "APC", TABLES, 10000, REPO / "examples" / "apc.jsonl"),
        ("examples-nac", REPO / "examples" / "nac.csv", "NAC", TABLES, 10000, REPO / "examples" / "nac.jsonl"),
    ]
    bad_rows = folder / "bad-rows.csv"
    bad_rows.write_text(BAD_ROWS, encoding="utf-8")
    bad_lines = folder / "bad-lines.jsonl"
    bad_lines.write_text("".join(line + "\n" for line in BAD_LINES), encoding="utf-8")
    splits = folder / "split-spells.csv"
    splits.write_text(many_split_spells(), encoding="utf-8")
    inputs += [
        ("bad-rows-apc", bad_rows, "APC", TABLES, 3, bad_lines),
        ("bad-rows-nac", bad_rows, "NAC", TABLES, 10000, None),
        ("bad-rows-without-mode", bad_rows, None, TABLES, 10000, None),
        ("split-spells", splits, "APC", TABLES, 10000, None),
    ]
    for shape, seed in (("standard", "1"), ("broad", "2")):
        tables = folder / f"tables-{shape}"
        synth(["tables", tables, "--seed", seed, "--scale", "0.1", "--shape", shape])
        for mode in ("APC", "NAC"):
            requests = folder / f"{shape}-{mode}.jsonl"
            synth(["requests", requests, "--mode", mode, "--count", SYNTH_REQUESTS, "--seed", seed,
                   "--scale", "0.1", "--shape", shape])
            flat = folder / f"{shape}-{mode}.csv"
            subprocess.run([PYTHON, str(REPO / "python" / "bench" / "flatten_requests.py"), str(requests),
                            str(flat)], check=True, capture_output=True, timeout=TIMEOUT)
            inputs.append((f"synth-{shape}-{mode}", flat, mode, tables, 10000, requests))
    return folder, inputs


def synth(args):
    subprocess.run([str(KRV_SYNTH), *map(str, args)], check=True, capture_output=True, timeout=TIMEOUT,
                   stdin=subprocess.DEVNULL)


# ---------------------------------------------------------------- krv-group


def tool_csv(source, mode, tables, max_spell_rows, folder):
    """krv-group --csv's result rows, warnings (one text each) and summary."""
    import krv
    out, summary = folder / "tool-results.csv", folder / "tool-summary.json"
    args = ["--tables", tables, "--csv", "-q", "--summary", summary, "-o", out, "-j", "2",
            "--max-spell-rows", max_spell_rows]
    if mode:
        args += ["--mode", mode]
    process = run_krv_group(*args, source)
    results = krv.read_csv(out)
    rows = [list(row) for row in results.itertuples(index=False)]
    return list(results.columns), rows, process.stderr.splitlines(), json.loads(summary.read_text())


def tool_jsonl(source, tables, folder):
    """krv-group's response line for each line of `source`."""
    out = folder / "tool-responses.jsonl"
    run_krv_group("--tables", tables, "-q", "-j", "2", "-o", out, source)
    return out.read_bytes().split(b"\n")[:-1]


# ---------------------------------------------------------------- group_frame

FRAME_CHILD = r"""
import json, sys, warnings
import krv
source, mode, tables, max_spell_rows, out = sys.argv[1:6]
paths = sys.argv[6:]
df = krv.read_csv(source)
answers = {}
for path in paths:
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            frame, summary = krv.group_frame(df, mode or None, tables, native=(path == "native"), summary=True,
                                             max_spell_rows=int(max_spell_rows))
            # The success columns are booleans; krv-group writes them as texts.
            def text(value):
                return {True: "true", False: "false"}.get(value, "") if not isinstance(value, str) else value
            answer = {"columns": list(frame.columns),
                      "rows": [[text(value) for value in row] for row in frame.itertuples(index=False)],
                      "summary": summary.to_dict()}
        except krv.KrvError as error:
            answer = {"error": [type(error).__name__, str(error)]}
    answer["warnings"] = [[warning.category.__name__, str(warning.message)] for warning in caught]
    answers[path] = answer
with open(out, "w", encoding="utf-8") as sink:
    json.dump(answers, sink)
"""


def frames(source, mode, tables, max_spell_rows, folder):
    """group_frame's answers on every built path, from a child interpreter
    (its own plug-in, so its own table set)."""
    out = folder / "frames.json"
    process = subprocess.run([PYTHON, "-c", FRAME_CHILD, str(source), mode or "", str(tables),
                              str(max_spell_rows), str(out), *FRAME_PATHS],
                             capture_output=True, text=True, timeout=TIMEOUT, stdin=subprocess.DEVNULL)
    assert process.returncode == 0, process.stderr
    return json.loads(out.read_text(encoding="utf-8"))


# ---------------------------------------------------------------- warnings, one form


def record_rows(source):
    """The frame row (from 1) that starts on each line of `source`, as
    pandas reads it (a line with no cell at all is no row)."""
    starts = {}
    with open(source, newline="", encoding="utf-8-sig") as text:
        reader = csv.reader(text)
        next(reader)
        line, row = reader.line_num + 1, 0
        for record in reader:
            if record:
                row += 1
                starts[line] = row
            line = reader.line_num + 1
    return starts


TOOL_LINE = re.compile(r"^krv-group: (?:(?P<file>.+?):(?P<line>\d+): )?(?:(?:warning|error): )?(?P<text>.*)$")


def tool_warning(text, starts):
    """A warning of krv-group in the frame's words: the place as a row and the
    option by its keyword's name."""
    match = TOOL_LINE.match(text)
    assert match, f"not a krv-group message: {text!r}"
    message = match.group("text")
    assert not message.endswith(": warning"), f"the severity goes first: {text!r}"
    message = re.sub(r"\bon line (\d+)\b", lambda m: f"on row {starts[int(m.group(1))]}", message)
    message = message.replace("(--max-spell-rows)", "(max_spell_rows)")
    line = match.group("line")
    if line is None:
        return message
    if line == "1":
        return "the frame's columns: " + message
    return f"row {starts[int(line)]}: {message}"


def frame_warning(text):
    return re.sub(r"^(row \d+) \(index [^)]*\): ", r"\1: ", text)


# ---------------------------------------------------------------- krv-serve


class Server:
    """krv-serve with one table set on a free loopback port."""

    def __init__(self, tables):
        self.process = subprocess.Popen([str(KRV_SERVE), "--tables", str(tables), "--port", "0", "--threads", "2"],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        first = self.process.stdout.readline().decode()
        match = re.search(r"serving http://([0-9.]+):(\d+)/", first)
        if not match:
            self.process.kill()
            self.process.wait()
            raise AssertionError(f"krv-serve printed no address: {first!r} {self.process.stderr.read()!r}")
        self.host, self.port = match.group(1), int(match.group(2))

    def group(self, body):
        return self.post("/api/group", body)

    def explain(self, body):
        return self.post("/api/explain", body)

    def post(self, path, body):
        # A connection per request: on a kept-alive one each answer waits
        # some 40 ms for the client's delayed acknowledgement.
        connection = http.client.HTTPConnection(self.host, self.port, timeout=TIMEOUT)
        try:
            connection.request("POST", path, body=body)
            response = connection.getresponse()
            return response.status, response.read()
        finally:
            connection.close()

    def stop(self, check=True):
        """Stops the server; with `check`, it must have stopped cleanly."""
        self.process.send_signal(signal.SIGTERM)
        try:
            code = self.process.wait(timeout=TIMEOUT)
        finally:
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait()
            self.process.stdout.close()
            errors = self.process.stderr.read()
            self.process.stderr.close()
        if check:
            assert code == 0, errors


# ---------------------------------------------------------------- the tests


NAMES = (["examples-apc", "examples-nac", "bad-rows-apc", "bad-rows-nac", "split-spells"]
         + [f"synth-{shape}-{mode}" for shape in ("standard", "broad") for mode in ("APC", "NAC")])


def _input(workloads, name):
    folder, inputs = workloads
    for entry in inputs:
        if entry[0] == name:
            return folder, entry
    raise KeyError(name)


_ANSWERS = {}


def _both(workloads, name):
    """krv-group's (columns, rows, warnings in the frame's words, summary)
    and group_frame's answers by path, for one input; worked out once."""
    if name not in _ANSWERS:
        folder = workloads[0] / ("answers-" + name)
        folder.mkdir()
        _ANSWERS[name] = _work_out(workloads, name, folder)
    return _ANSWERS[name]


def _work_out(workloads, name, folder):
    _, (_, source, mode, tables, max_spell_rows, _) = _input(workloads, name)
    columns, rows, tool_lines, tool_summary = tool_csv(source, mode, tables, max_spell_rows, folder)
    starts = record_rows(source)
    expected = (columns, rows, [tool_warning(line, starts) for line in tool_lines],
                {key: value for key, value in tool_summary.items() if key not in TIMINGS})
    answers = frames(source, mode, tables, max_spell_rows, folder)
    assert sorted(answers) == sorted(FRAME_PATHS)
    for path, answer in answers.items():
        assert "error" not in answer, f"{name}, {path}: {answer['error']}"
        assert {category for category, _ in answer["warnings"]} <= {"LayoutWarning"}, answer["warnings"]
        answer["warnings"] = [frame_warning(text) for _, text in answer["warnings"]]
    return expected, answers


@pytest.mark.parametrize("name", NAMES)
def test_krv_group_csv_and_group_frame_give_the_same_rows_warnings_and_summary(workloads, name):
    (columns, rows, warnings, summary), answers = _both(workloads, name)
    for path, answer in answers.items():
        assert answer["columns"] == columns, f"{name}, {path}: columns"
        assert len(answer["rows"]) == len(rows), f"{name}, {path}: {len(answer['rows'])} rows, not {len(rows)}"
        for position, (got, want) in enumerate(zip(answer["rows"], rows)):
            assert got == want, f"{name}, {path}: result row {position + 1}"
        # The same warnings; their order is the next test's.
        assert sorted(answer["warnings"]) == sorted(warnings), f"{name}, {path}: warnings"
        assert answer["summary"] == summary, f"{name}, {path}: summary"
    if name.startswith("bad-rows") or name == "split-spells":
        assert warnings, f"{name}: the bad rows gave no warning"


@pytest.mark.parametrize("name", NAMES)
def test_the_warnings_come_in_the_same_order(workloads, name):
    (_, _, warnings, _), answers = _both(workloads, name)
    for path, answer in answers.items():
        assert answer["warnings"] == warnings, f"{name}, {path}"


def test_a_csv_without_a_mode_is_refused_alike_after_the_same_warnings(workloads, tmp_path):
    _, (_, source, _, tables, _, _) = _input(workloads, "bad-rows-apc")
    process = run_krv_group("--tables", tables, "--csv", "-q", "-o", tmp_path / "out.csv", source, check=False)
    assert process.returncode == 2
    lines = process.stderr.splitlines()
    assert lines[-1] == "Try 'krv-group --help' for more information."
    assert lines[-2] == f"krv-group: {source} has no Group column; give the mode with --mode APC or --mode NAC"
    starts = record_rows(source)
    expected = [tool_warning(line, starts) for line in lines[:-2]]
    assert expected
    for path, answer in frames(source, None, tables, 10000, tmp_path).items():
        assert answer["error"] == ["LayoutError",
                                   'the frame has no Group column; give the mode with mode="APC" or mode="NAC"']
        assert [frame_warning(text) for _, text in answer["warnings"]] == expected, path


SERVED = ["examples-apc", "examples-nac", "bad-rows-apc"] + [
    f"synth-{shape}-{mode}" for shape in ("standard", "broad") for mode in ("APC", "NAC")]


def _by_tables(workloads, names):
    """The inputs `names` as (name, requests file) by their table set, so
    that each set's server is started once."""
    by_tables = {}
    for name in names:
        _, (_, _, _, tables, _, requests) = _input(workloads, name)
        by_tables.setdefault(tables, []).append((name, requests))
    return by_tables


@pytest.mark.skipif(not KRV_SERVE.exists(), reason="krv-serve is not built")
def test_the_server_answers_every_request_as_krv_group_does(workloads, grouper, tmp_path):
    """The group endpoint against krv-group's response lines, and on the demo
    set against Grouper.group_text."""
    for tables, named in _by_tables(workloads, SERVED).items():
        server = Server(tables)
        try:
            for name, requests in named:
                lines = requests.read_bytes().split(b"\n")
                assert lines[-1] == b""
                lines.pop()
                responses = tool_jsonl(requests, tables, tmp_path)
                assert len(responses) == len(lines), f"{name}: krv-group answered {len(responses)} lines"
                for number, (line, response) in enumerate(zip(lines, responses), 1):
                    status, body = server.group(line)
                    assert (status, body) == (200, response), f"{name}: line {number}: {line[:200]!r}"
                    if tables == TABLES:
                        assert grouper.group_text(line).encode() == response, f"{name}: Grouper, line {number}"
        except BaseException:
            server.stop(check=False)  # the failure at hand is the one to report
            raise
        server.stop()


EXPLAINED = ["examples-apc", "examples-nac", "bad-rows-apc"] + [
    f"synth-{shape}-APC" for shape in ("standard", "broad")]
EXPLAINED_LINES = 25  # of each input: the explanations are long, and alike past the first few


@pytest.mark.skipif(not KRV_SERVE.exists(), reason="krv-serve is not built")
def test_the_server_explains_every_request_as_krv_group_explain_does(workloads, grouper):
    """The explain endpoint against `krv-group explain --json --case N` (and
    `--why all` against a body with "WhyNot":"all"), and on the demo set
    against Grouper.explain_text, line by line."""
    for tables, named in _by_tables(workloads, EXPLAINED).items():
        server = Server(tables)
        try:
            for name, requests in named:
                lines = requests.read_bytes().split(b"\n")[:-1][:EXPLAINED_LINES]
                for number, line in enumerate(lines, 1):
                    tool = run_krv_group("explain", "--tables", tables, "--json", "--case", number, requests)
                    assert tool.stdout.endswith("\n")
                    expected = tool.stdout[:-1].encode()
                    assert server.explain(line) == (200, expected), f"{name}: line {number}"
                    if tables == TABLES:
                        assert grouper.explain_text(line).encode() == expected, f"{name}: Grouper, line {number}"
                    try:
                        request = json.loads(line)
                    except ValueError:
                        continue
                    if not isinstance(request, dict):
                        continue
                    tool = run_krv_group("explain", "--tables", tables, "--json", "--why", "all", "--case", number,
                                         requests)
                    expected = tool.stdout[:-1].encode()
                    body = json.dumps(dict(request, WhyNot="all"), separators=(",", ":")).encode()
                    assert server.explain(body) == (200, expected), f"{name}: line {number}, why not all"
                    if tables == TABLES:
                        assert grouper.explain_text(line, why_not="all").encode() == expected, (
                            f"{name}: Grouper, line {number}, why not all")
        except BaseException:
            server.stop(check=False)  # the failure at hand is the one to report
            raise
        server.stop()
