"""krv.compare_frame and Groupers of process=True: two table sets from one
process, with the changes that `krv-group compare --csv` reports for the same
inputs, and clear errors (never a hang) when a worker cannot go on."""

import csv
import json
import os
import shutil
import signal
import subprocess
import time
from pathlib import Path

import pytest

from conftest import BUILD, REPO, TABLES, run_krv_group, run_python

KRV_TABLES = BUILD / "tools" / "krv-tables" / "krv-tables"
KRV_SYNTH = BUILD / "tools" / "krv-synth" / "krv-synth"
# Every exchange of these tests with a worker is bounded.
TIMEOUT = 60


def build_tables(sources, out):
    subprocess.run([str(KRV_TABLES), "build", str(sources), str(out)], check=True, capture_output=True,
                   stdin=subprocess.DEVNULL, timeout=120)
    return out


def edit(path, old, new):
    text = path.read_text()
    assert old in text, (path, old)
    path.write_text(text.replace(old, new, 1))


@pytest.fixture(scope="module")
def changed_demo(tmp_path_factory):
    """The demo set with two changes: a cardiac diagnosis counts anywhere in
    the list (service lines move), and age 71 is no longer valid (errors)."""
    folder = tmp_path_factory.mktemp("changed-demo")
    sources = folder / "sources"
    shutil.copytree(REPO / "data" / "demo", sources)
    edit(sources / "RuleDefs.csv", "R_DX1_CARDIAC,DataItemInList,Diagnosis,1,1,0,DX_CARDIAC",
         "R_DX1_CARDIAC,DataItemInList,Diagnosis,1,20,0,DX_CARDIAC")
    edit(sources / "ValidationLists.csv", "\nAge,71\n", "\n")
    return build_tables(sources, folder / "tables")


def compare_report(old, new, csv_path, mode, out_dir, extra=()):
    """krv-group compare --csv's report and --summary for one file."""
    import krv
    out = Path(out_dir) / "changes.csv"
    summary = Path(out_dir) / "compare-summary.json"
    process = run_krv_group("compare", "--tables", old, "--against", new, "--csv", "--mode", mode, "-q",
                            "--summary", summary, "-o", out, *extra, csv_path, check=False)
    assert process.returncode in (0, 1), process.stderr
    return krv.read_csv(out), json.loads(summary.read_text()), out.read_bytes()


def labelled(changes, csv_path):
    """compare_frame's changes with "Case" as krv-group names a spell of a
    CSV file read by krv.read_csv (whose cells hold no line ends): the file
    and the line of the spell's first row, and its SpellId."""
    changes = changes.copy()
    changes["Case"] = [f"{csv_path}:{int(case) + 2}" + (f" SpellId {spell}" if spell else "")
                       for case, spell in zip(changes["Case"], changes["SpellId"])]
    return changes


def assert_same_report(changes, csv_path, expected_bytes, tmp_path):
    import krv
    written = tmp_path / "from-python.csv"
    krv.to_csv(labelled(changes, csv_path), written)
    assert written.read_bytes() == expected_bytes


@pytest.mark.parametrize("name, mode", [("apc.csv", "APC"), ("nac.csv", "NAC")])
def test_compare_frame_equals_krv_group_compare_on_the_examples(name, mode, changed_demo, tmp_path):
    import krv
    csv_path = REPO / "examples" / name
    expected, expected_summary, expected_bytes = compare_report(TABLES, changed_demo, csv_path, mode, tmp_path)
    assert len(expected) > 0, "the changed set moves some example case"
    changes, summary = krv.compare_frame(krv.read_csv(csv_path), mode=mode, old=TABLES, new=changed_demo,
                                         timeout=TIMEOUT, summary=True)
    assert list(changes.columns) == krv.CHANGE_COLUMNS
    assert str(changes["Episode"].dtype) == "Int64"
    assert_same_report(changes, csv_path, expected_bytes, tmp_path)
    assert summary.to_dict() == expected_summary


def test_compare_frame_with_responses_carries_the_records_texts(changed_demo, tmp_path):
    """The requests compare_frame gives, compared by krv-group (whose report
    of JSON Lines inputs is one record per case), give the same responses and
    changes."""
    import krv
    import pandas as pd
    csv_path = REPO / "examples" / "apc.csv"
    changes = krv.compare_frame(krv.read_csv(csv_path), "APC", TABLES, changed_demo, timeout=TIMEOUT,
                                responses=True)
    assert list(changes.columns) == krv.CHANGE_COLUMNS + ["Request", "OldResponse", "NewResponse"]
    by_case = list(changes.groupby("Case", sort=False))
    requests = tmp_path / "requests.jsonl"
    requests.write_text("".join(rows["Request"].iloc[0] + "\n" for _, rows in by_case))
    out = tmp_path / "changes.jsonl"
    run_krv_group("compare", "--tables", TABLES, "--against", changed_demo, "-q", "-o", out, requests,
                  check=False)
    records = [json.loads(line) for line in out.read_text().splitlines()]
    assert len(by_case) == len(records) > 0
    for (case, rows), record in zip(by_case, records):
        assert json.loads(rows["OldResponse"].iloc[0]) == record["Old"], case
        assert json.loads(rows["NewResponse"].iloc[0]) == record["New"], case
        got = [(None if row.Episode is pd.NA else int(row.Episode) - 1, row.Item, row.Old, row.New)
               for row in rows.itertuples()]
        assert got == [(c["Episode"], c["Item"], c["Old"], c["New"]) for c in record["Changes"]], case


def flat(request):
    """Whether a request is one that flat CSV rows can hold: a spell of
    episodes whose items are texts or lists of texts."""
    spell = request.get("Spell") if isinstance(request, dict) else None
    episodes = spell.get("Episodes") if isinstance(spell, dict) else None
    if request.get("Group") not in ("APC", "NAC") or not isinstance(episodes, list) or not episodes:
        return False
    return all(isinstance(episode, dict) and all(
        isinstance(value, str) or (isinstance(value, list) and all(isinstance(v, str) for v in value))
        for value in episode.values()) for episode in episodes)


def synth_csv(jsonl_paths, out):
    """The requests of krv-synth as one flat CSV file (a Group column, so
    that both modes share it), the layout krv-group --csv reads."""
    rows, columns = [], ["SpellId", "Id", "Group"]
    for path in jsonl_paths:
        for line in Path(path).read_text().splitlines():
            try:
                request = json.loads(line)
            except ValueError:
                continue
            if not flat(request):
                continue  # what a CSV row cannot say (krv-synth mixes in malformed requests)
            spell = request["Spell"]
            for episode in spell["Episodes"]:
                row = {"SpellId": spell.get("Id", ""), "Group": request["Group"]}
                for name, value in episode.items():
                    if name == "SpellId":
                        continue
                    if isinstance(value, list):
                        for number, entry in enumerate(value, 1):
                            row[f"{name}_{number}"] = entry
                    else:
                        row[name] = value
                for name in row:
                    if name not in columns:
                        columns.append(name)
                rows.append(row)
    with open(out, "w", newline="") as file:
        writer = csv.DictWriter(file, fieldnames=columns, lineterminator="\n")
        writer.writeheader()
        writer.writerows(rows)
    return out


@pytest.fixture(scope="module")
def synth_workload(tmp_path_factory):
    """A small krv-synth set, the same set with one rule changed, and cases
    of both modes for it as flat CSV."""
    folder = tmp_path_factory.mktemp("synth")
    seed = ["--seed", "7", "--scale", "0.05"]
    synth = lambda *args: subprocess.run([str(KRV_SYNTH), *map(str, args), *seed], check=True,
                                         capture_output=True, stdin=subprocess.DEVNULL, timeout=120)
    synth("tables", folder / "old", "--plain")
    synth("requests", folder / "apc.jsonl", "--mode", "APC", "--count", "600")
    synth("requests", folder / "nac.jsonl", "--mode", "NAC", "--count", "600")
    sources = folder / "sources"
    sources.mkdir()
    for path in (folder / "old").glob("*.csv"):
        shutil.copy(path, sources / path.name)
    rules = (sources / "RuleDefs.csv").read_text()
    # Every condition on diagnoses from the second on also looks at the first.
    assert ",DataItemInList,Diagnosis,2,20," in rules
    (sources / "RuleDefs.csv").write_text(rules.replace(",DataItemInList,Diagnosis,2,20,",
                                                        ",DataItemInList,Diagnosis,1,20,"))
    new = build_tables(sources, folder / "new")
    return folder / "old", new, synth_csv([folder / "apc.jsonl", folder / "nac.jsonl"], folder / "cases.csv")


def test_compare_frame_equals_krv_group_compare_on_a_synth_workload(synth_workload, tmp_path):
    import krv
    old, new, csv_path = synth_workload
    expected, expected_summary, expected_bytes = compare_report(old, new, csv_path, "APC", tmp_path)
    assert expected_summary["Changed"] >= 5, expected_summary
    cases = krv.read_csv(csv_path)
    changes, summary = krv.compare_frame(cases, old=old, new=new, timeout=TIMEOUT, threads=2, summary=True)
    assert_same_report(changes, csv_path, expected_bytes, tmp_path)
    assert summary.to_dict() == expected_summary
    # Groupers of process=True, reused over two frames, give the same.
    with krv.Grouper(old, process=True, timeout=TIMEOUT) as before, \
            krv.Grouper(new, process=True, timeout=TIMEOUT) as after:
        half = len(cases) // 2
        while half < len(cases) and cases["SpellId"].iloc[half] == cases["SpellId"].iloc[half - 1]:
            half += 1
        parts = [krv.compare_frame(part, old=before, new=after) for part in (cases.iloc[:half], cases.iloc[half:])]
    import pandas as pd
    pd.testing.assert_frame_equal(pd.concat(parts, ignore_index=True), changes)


def test_process_groupers_hold_two_sets_beside_this_process(changed_demo, grouper):
    import krv
    request = {"Group": "NAC", "Spell": {"Id": "C1", "Episodes": [
        {"Id": "E1", "PROCODET": "PRV01", "Age": "71", "SEX": "1", "ATTENDED": "5", "REFSOURC": "03",
         "MAINSPEF": "320", "TRETSPEF": "320", "Diagnosis": ["I481"]}]}}
    here = grouper.group_text(request)
    with krv.Grouper(changed_demo, process=True, timeout=TIMEOUT) as other, \
            krv.Grouper(TABLES, process=True, timeout=TIMEOUT) as same:
        assert isinstance(other, krv.Grouper)
        assert same.group_text(request) == here
        changed = other.group(request)
        assert changed["Success"] is False and json.loads(here)["Success"] is True
        assert other.group_texts([request, "{}"]) == [other.group_text(request), "{}"]
        assert other.schema_text() == grouper.schema_text()
        assert other.version == grouper.version
        assert other.tables.startswith(str(changed_demo))
        if other.can_explain:
            assert json.loads(other.explain_text(request))["Response"] == changed
        pid = other.pid
    # Closing ends the worker, and a closed Grouper says so.
    with pytest.raises(OSError):
        os.kill(pid, 0)
    with pytest.raises(krv.WorkerError, match="closed"):
        other.group_text(request)


def test_a_set_that_does_not_prepare_raises_prepare_error(tmp_path):
    import krv
    with pytest.raises(krv.PrepareError) as raised:
        krv.Grouper(tmp_path / "missing", process=True, timeout=TIMEOUT)
    assert "ValidationLists.csv.enc" in str(raised.value)
    assert raised.value.messages
    frame = krv.read_csv(REPO / "examples" / "apc.csv")
    with pytest.raises(krv.PrepareError, match="missing"):
        krv.compare_frame(frame, "APC", old=TABLES, new=tmp_path / "missing", timeout=TIMEOUT)
    with pytest.raises(TypeError, match="new="):
        krv.compare_frame(frame, "APC", old=TABLES)


def test_a_dead_worker_raises_worker_error():
    import krv
    request = {"Group": "NAC", "Spell": {"Episodes": [{"Id": "E1"}]}}
    grouper = krv.Grouper(TABLES, process=True, timeout=TIMEOUT)
    assert grouper.group(request)["Success"] is False
    os.kill(grouper.pid, signal.SIGKILL)
    started = time.monotonic()
    with pytest.raises(krv.WorkerError, match="killed by SIGKILL"):
        grouper.group_text(request)
    with pytest.raises(krv.WorkerError, match="gone"):
        grouper.group_text(request)
    assert time.monotonic() - started < TIMEOUT


def test_a_worker_that_stops_answering_is_killed_at_its_timeout():
    import krv
    grouper = krv.Grouper(TABLES, process=True, timeout=2)
    pid = grouper.pid
    os.kill(pid, signal.SIGSTOP)
    started = time.monotonic()
    try:
        with pytest.raises(krv.WorkerError, match="did not answer within 2 seconds"):
            grouper.group_texts(["{}"] * 10)
    finally:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    assert time.monotonic() - started < 30


def test_a_worker_killed_during_compare_frame_raises_worker_error(changed_demo):
    """A worker that dies while a frame is compared fails the call: in a
    child interpreter, batches of two spells, and the old set's worker is
    killed as its second batch is sent."""
    code = f"""
import os, signal, sys
import krv, krv.compare, krv.process
krv.compare.BATCH_SPELLS = 2
frame = krv.read_csv({str(REPO / "examples" / "apc.csv")!r})
original = krv.process.ProcessGrouper._group_message
calls = []
def dying(self, requests):
    calls.append(1)
    if len(calls) == 3:
        os.kill(self.pid, signal.SIGKILL)
    return original(self, requests)
krv.process.ProcessGrouper._group_message = dying
try:
    krv.compare_frame(frame, "APC", old={str(TABLES)!r}, new={str(changed_demo)!r}, timeout=60)
except krv.WorkerError as error:
    print("WorkerError:", error)
"""
    result = run_python(code, timeout=120)
    assert result.returncode == 0, result.stderr
    assert "WorkerError:" in result.stdout and "killed by SIGKILL" in result.stdout, result.stdout


def test_grouper_options_of_a_worker_are_checked():
    import krv
    with pytest.raises(TypeError, match="process=True"):
        krv.Grouper(TABLES, timeout=5)
    for bad in (0, -1, "5", True):
        with pytest.raises(ValueError, match="timeout"):
            krv.Grouper(TABLES, process=True, timeout=bad)
    with pytest.raises(ValueError, match="threads"):
        krv.Grouper(TABLES, process=True, threads=0)


def test_compare_responses_follows_krv_group():
    from krv.compare import compare_responses
    cases = [
        ("same", '{"Success":true}', '{"Success":true}', []),
        ("not json", "{}", "not json", [(None, "Response", "{}", "not json")]),
        ("only an echo differs", '{"Success":true,"X":"1"}', '{"Success":true,"X":"2"}',
         [(None, "Response", '{"Success":true,"X":"1"}', '{"Success":true,"X":"2"}')]),
        ("first member wins", '{"DominantNpoc":"A","DominantNpoc":"B"}', '{"DominantNpoc":"A"}',
         [(None, "Response", '{"DominantNpoc":"A","DominantNpoc":"B"}', '{"DominantNpoc":"A"}')]),
        ("errors joined", '{"Errors":[{"Field":"Age","Index":"1","Value":"x","Message":"is invalid"},'
         '{"Field":"SEX","Message":"is blank"}]}', '{}',
         [(None, "Errors", 'Age[1] "x" is invalid; SEX is blank', "")]),
        ("episodes both have", '{"Episodes":[{"ServiceLine":["A","B"]},{"Success":true}]}',
         '{"Episodes":[{"ServiceLine":["A"]}]}', [(0, "ServiceLine", "A;B", "A")]),
        ("success not a flag", '{"Success":"yes"}', '{"Success":false}', [(None, "Success", "", "false")]),
    ]
    for name, before, after, expected in cases:
        assert compare_responses(before, after) == expected, name


def test_group_frame_through_a_worker_equals_group_frame_here(changed_demo, grouper):
    import krv
    import pandas as pd
    frame = krv.read_csv(REPO / "examples" / "apc.csv")
    here = krv.group_frame(frame, "APC", grouper=grouper, native=False)
    with krv.Grouper(TABLES, process=True, timeout=TIMEOUT) as worker:
        pd.testing.assert_frame_equal(krv.group_frame(frame, "APC", grouper=worker), here)
        with pytest.raises(krv.KrvError, match="native"):
            krv.group_frame(frame, "APC", grouper=worker, native=True)
    with krv.Grouper(changed_demo, process=True, timeout=TIMEOUT) as worker:
        other = krv.group_frame(frame, "APC", grouper=worker)
    assert not other.equals(here)
