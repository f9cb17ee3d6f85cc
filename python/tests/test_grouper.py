"""krv.Grouper: the responses, the schema and the failure paths of the C
interface as a Python host sees them."""

import json
import threading
from pathlib import Path

import pytest

import krv
from conftest import LIBRARY, REPO, TABLES, run_krv_group, run_python

EXAMPLES = REPO / "examples"


@pytest.mark.parametrize("name", ["apc.jsonl", "nac.jsonl"])
def test_group_answers_as_krv_group_does(grouper, name, tmp_path):
    out = tmp_path / "responses.jsonl"
    run_krv_group("--tables", TABLES, "-q", "-o", out, EXAMPLES / name)
    expected = out.read_text().splitlines()
    requests = [line for line in (EXAMPLES / name).read_text().splitlines() if line.strip()]
    assert len(requests) == len(expected)
    for request, response in zip(requests, expected):
        assert grouper.group_text(request) == response, request
        assert grouper.group(request) == json.loads(response), request


def _big_spell(episodes):
    return {"Group": "APC", "Spell": {"Id": "BIG", "Episodes": [
        {"Id": f"E{i}", "SpellId": "BIG", "PROCODET": "PRV01", "Age": "67", "SEX": "1", "CLASSPAT": "1",
         "ADMIMETH": "21", "MAINSPEF": "170", "TRETSPEF": "170", "Diagnosis": ["I210", "X999"],
         "Procedure": ["K401"]} for i in range(episodes)]}}


def test_a_response_larger_than_the_buffer_comes_back_whole(grouper, tmp_path):
    request = json.dumps(_big_spell(300))
    source = tmp_path / "big.jsonl"
    source.write_text(request + "\n")
    out = tmp_path / "big-out.jsonl"
    run_krv_group("--tables", TABLES, "-q", "-o", out, source)
    text = grouper.group_text(request)
    assert len(text) > 8 * 4096
    assert text + "\n" == out.read_text()


def test_requests_as_dict_text_and_bytes_get_one_answer(grouper):
    request = json.loads((EXAMPLES / "apc.jsonl").read_text().splitlines()[0])
    text = json.dumps(request)
    answers = {grouper.group_text(request), grouper.group_text(text), grouper.group_text(text.encode())}
    assert len(answers) == 1
    # Not JSON, or the wrong shape: the plug-in's own answer.
    assert grouper.group("{not json") == {}
    assert grouper.group({"Group": "APC"}) == {}


@pytest.mark.parametrize("request_, message", [
    ('{"Group":"APC\0"}', "NUL byte"),
    ({"Group": "APC", "Spell": {"Episodes": [{"Age": float("nan")}]}}, "JSON"),
])
def test_requests_that_cannot_reach_the_plugin_whole_are_refused(grouper, request_, message):
    with pytest.raises(ValueError, match=message):
        grouper.group(request_)


def test_threads_group_at_once_with_identical_answers(grouper):
    requests = [line for line in (EXAMPLES / "apc.jsonl").read_text().splitlines() if line.strip()]
    requests.append(json.dumps(_big_spell(120)))
    expected = [grouper.group_text(request) for request in requests]
    failures = []

    def work():
        for _ in range(20):
            for request, answer in zip(requests, expected):
                if grouper.group_text(request) != answer:
                    failures.append(request)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=120)
    assert not any(thread.is_alive() for thread in threads)
    assert failures == []


def test_schema_is_the_plugins_document(grouper):
    expected = run_krv_group("schema", "--tables", TABLES).stdout
    assert grouper.schema_text() + "\n" == expected
    assert grouper.schema() == json.loads(expected)


def _is_json_object(text):
    try:
        return isinstance(json.loads(text), dict)
    except ValueError:
        return False


def test_explain_answers_the_explain_document_around_the_exact_response(grouper):
    import jsonschema
    assert grouper.can_explain
    schema = json.loads((REPO / "docs" / "explain.schema.json").read_text())
    for name in ("apc.jsonl", "nac.jsonl"):
        for request in (EXAMPLES / name).read_text().splitlines():
            if not request.strip():
                continue
            for why_not in (None, "all", ["SL101", "NOSUCH"]):
                if why_not is not None and not _is_json_object(request):
                    with pytest.raises(ValueError, match="a request with why_not must be a JSON object"):
                        grouper.explain_text(request, why_not=why_not)
                    continue
                text = grouper.explain_text(request, why_not=why_not)
                # The first member is the response, byte for byte.
                assert text.startswith('{"Response":' + grouper.group_text(request)), request
                document = json.loads(text)
                jsonschema.validate(document, schema)
                if why_not is not None:
                    assert document["WhyNot"] == why_not, request
    with pytest.raises(ValueError, match="why_not"):
        grouper.explain(json.loads((EXAMPLES / "apc.jsonl").read_text().splitlines()[0]), why_not=3)


def test_groupers_of_the_same_tables_share_one_preparation(grouper, tmp_path):
    link = tmp_path / "tables-link"
    link.symlink_to(TABLES, target_is_directory=True)
    for spelling in (str(TABLES) + "/", str(link)):
        assert krv.Grouper(spelling).group_text('{"Group":"NAC"}') == "{}"


# Each case runs in a fresh interpreter: the plug-in keeps one table set per
# process, and these prepare (or fail to prepare) others.
FAILURE_CASES = {
    "missing library": (
        "import krv\ntry:\n    krv.Grouper(TABLES)\nexcept krv.LibraryNotFound as e:\n    print(e)",
        {"KRV_LIBRARY": "/nonexistent/libProcessorKRV_2021.so"},
        'the plug-in library "/nonexistent/libProcessorKRV_2021.so" (from KRV_LIBRARY) does not exist'),
    "library that is not a shared object": (
        "import krv\ntry:\n    krv.Grouper(TABLES, library=NOT_A_LIBRARY)\n"
        "except krv.LibraryNotFound as e:\n    print(e)",
        {}, "cannot load the plug-in library"),
    "library found by its directory": (
        "import krv\nprint(krv.Grouper(TABLES, library=LIBRARY_DIR).library)",
        {"KRV_LIBRARY": ""}, str(LIBRARY)),
    "second table set": (
        "import krv\nkrv.Grouper(TABLES)\ntry:\n    krv.Grouper(COPY)\n"
        "except krv.TableSetError as e:\n    print(e)",
        {}, "the plug-in holds one table set per process"),
    "a failed preparation leaves the process free": (
        "import krv\ntry:\n    krv.Grouper(EMPTY)\nexcept krv.PrepareError:\n    pass\n"
        "print(krv.Grouper(TABLES).group_text('{}'))",
        {}, "{}"),
}


@pytest.mark.parametrize("case", FAILURE_CASES)
def test_failure_paths(case, tmp_path):
    code, env, expected = FAILURE_CASES[case]
    not_a_library = tmp_path / "libProcessorKRV_2021.so"
    not_a_library.write_text("not a shared object\n")
    copy = tmp_path / "copy"
    copy.mkdir()
    for table in TABLES.iterdir():
        (copy / table.name).write_bytes(table.read_bytes())
    empty = tmp_path / "empty"
    empty.mkdir()
    prologue = (f"TABLES = {str(TABLES)!r}\nNOT_A_LIBRARY = {str(not_a_library)!r}\n"
                f"LIBRARY_DIR = {str(LIBRARY.parent)!r}\nCOPY = {str(copy)!r}\nEMPTY = {str(empty)!r}\n")
    process = run_python(prologue + code, env)
    assert process.returncode == 0, process.stderr
    assert expected in process.stdout, process.stdout


def test_a_bad_table_directory_raises_the_plugins_reasons(tmp_path):
    broken = tmp_path / "broken"
    broken.mkdir()
    for table in TABLES.iterdir():
        if table.name != "RuleDefs.csv.enc":
            (broken / table.name).write_bytes(table.read_bytes())
    tool = run_krv_group("--tables", broken, "-q", REPO / "examples" / "apc.jsonl", check=False)
    assert tool.returncode == 1
    reasons = [line.removeprefix("krv-group:   ") for line in tool.stderr.splitlines()
               if line.startswith("krv-group:   ")]
    assert reasons and any("RuleDefs.csv.enc" in line for line in reasons)
    code = (f"import krv, json\ntry:\n    krv.Grouper({str(broken)!r})\n"
            "except krv.PrepareError as e:\n    print(json.dumps([e.directory, e.messages, str(e)]))")
    process = run_python(code)
    assert process.returncode == 0, process.stderr
    directory, messages, text = json.loads(process.stdout)
    assert directory == str(broken) + "/"
    assert messages == reasons
    assert text.startswith(f'cannot prepare the tables in "{broken}/":')


FAKE_EXPLAIN = LIBRARY.parents[1] / "python" / "libfake_explain_plugin.so"
FAKE_WITHOUT_EXPLAIN = LIBRARY.parents[1] / "python" / "libfake_plugin_without_explain.so"


def test_a_library_without_the_explanation_export_says_so(tmp_path):
    code = (
        "import krv\n"
        f"g = krv.Grouper({str(tmp_path)!r}, library={str(FAKE_WITHOUT_EXPLAIN)!r})\n"
        "assert not g.can_explain\n"
        "print(g.group_text('{}'))\n"
        "try:\n    g.explain({'Group': 'APC'})\nexcept krv.ExplainUnavailable as e:\n    print(e)\n")
    process = run_python(code, {"KRV_LIBRARY": ""})
    assert process.returncode == 0, process.stderr
    assert process.stdout == (f'{{}}\nexplanations are not available in the plug-in library '
                              f'"{FAKE_WITHOUT_EXPLAIN}" (it has no CS_Explain export)\n')


def test_explain_through_the_export_grows_its_buffer_and_adds_why_not(tmp_path):
    assert FAKE_EXPLAIN.exists(), "the build makes the stand-in plug-in"
    code = (
        "import json, krv\n"
        f"g = krv.Grouper({str(tmp_path)!r}, library={str(FAKE_EXPLAIN)!r})\n"
        "assert g.can_explain\n"
        "out = []\n"
        "out.append(g.explain({'Group': 'APC', 'Spell': {}})['Request'])\n"
        "out.append(g.explain('{\"Group\":\"NAC\"}', why_not=['SL101', 'SL111'])['Request'])\n"
        "out.append(g.explain(b'{\"Group\":\"NAC\"}', why_not='all')['Request'])\n"
        "big = g.explain({'Group': 'big'})\n"
        "out.append([len(big['Padding']), big['Request']])\n"
        "try:\n    g.explain({'Group': 'APC'}, why_not='some')\nexcept ValueError as e:\n    out.append(str(e))\n"
        "print(json.dumps(out))\n")
    process = run_python(code, {"KRV_LIBRARY": ""})
    assert process.returncode == 0, process.stderr
    assert json.loads(process.stdout) == [
        {"Group": "APC", "Spell": {}},
        {"Group": "NAC", "WhyNot": ["SL101", "SL111"]},
        {"Group": "NAC", "WhyNot": "all"},
        [100000, {"Group": "big"}],
        'why_not must be a list of service-line texts or "all"',
    ]


def test_without_a_library_anywhere_the_places_tried_are_named(tmp_path):
    import shutil
    import subprocess
    from conftest import PYTHON
    package = tmp_path / "site" / "krv"
    shutil.copytree(REPO / "python" / "krv", package, ignore=shutil.ignore_patterns("__pycache__"))
    code = ("import krv\ntry:\n    krv.Grouper('tables')\nexcept krv.LibraryNotFound as e:\n    print(e)\n")
    env = {"PATH": "/usr/bin:/bin", "PYTHONPATH": str(tmp_path / "site")}
    process = subprocess.run([PYTHON, "-c", code], cwd=tmp_path, env=env, capture_output=True, text=True,
                             stdin=subprocess.DEVNULL, timeout=120)
    assert process.returncode == 0, process.stderr
    assert process.stdout.startswith("cannot find the plug-in library libProcessorKRV_2021.so; name it with "
                                     "Grouper(library=...) or the KRV_LIBRARY environment variable. Tried:")
    assert f"\n  {package / 'libProcessorKRV_2021.so'}\n" in process.stdout
