"""krv.group_frame against krv-group --csv: the same cells, row for row, and
the same summary; the column and cell errors."""

import re
import warnings

import pandas as pd
import pytest

import krv
import krv.dask
from case_generator import write_csv
from conftest import BUILD, REPO, TABLES, as_texts, krv_group_csv, run_krv_group

# The native path must be tested whenever the build made the extension.
NATIVE_BUILT = any((BUILD / "python" / "krv").glob("_native*.so"))
PATHS = ["python"] + (["native"] if NATIVE_BUILT else [])


def _group(df, mode, path, **options):
    return krv.group_frame(df, mode, TABLES, native=(path == "native"), **options)


def _assert_same_cells(actual, expected):
    actual, expected = as_texts(actual), as_texts(expected)
    assert list(actual.columns) == krv.RESULT_COLUMNS
    assert list(actual.columns) == list(expected.columns)
    assert len(actual) == len(expected)
    for position, (got, want) in enumerate(zip(actual.itertuples(index=False),
                                               expected.itertuples(index=False))):
        assert list(got) == list(want), f"row {position + 1}"


def test_the_native_extension_loads_when_it_was_built():
    assert krv.native_available() == NATIVE_BUILT


@pytest.fixture(scope="module")
def generated(tmp_path_factory):
    directory = tmp_path_factory.mktemp("generated")
    path = write_csv(directory / "cases.csv", spells=3000, seed=16)
    return path, krv_group_csv(path, "APC", directory)


@pytest.mark.parametrize("path", PATHS)
@pytest.mark.parametrize("name, mode", [("apc.csv", "APC"), ("nac.csv", "NAC")])
def test_examples_group_as_krv_group_groups_them(name, mode, path, tmp_path):
    expected, expected_summary = krv_group_csv(REPO / "examples" / name, mode, tmp_path)
    frame, summary = _group(krv.read_csv(REPO / "examples" / name), mode, path, summary=True)
    _assert_same_cells(frame, expected)
    assert summary.to_dict() == {key: value for key, value in expected_summary.items()
                                 if key not in ("ElapsedSeconds", "CasesPerSecond")}


@pytest.mark.parametrize("path", PATHS)
def test_a_generated_file_groups_as_krv_group_groups_it(generated, path):
    source, (expected, expected_summary) = generated
    df = krv.read_csv(source)
    assert len(df) > len(expected)  # blank rows are skipped, as krv-group skips them
    frame, summary = _group(df, "APC", path, summary=True)
    _assert_same_cells(frame, expected)
    assert summary.to_dict() == {key: value for key, value in expected_summary.items()
                                 if key not in ("ElapsedSeconds", "CasesPerSecond")}
    assert summary.cases == expected_summary["CasesRead"] > 2000
    assert len(summary.errors) > krv.summary.TOP_COUNT  # the full counts are kept
    # The result keeps the input's index labels, so it joins back.
    non_blank = df[(df != "").any(axis=1)]
    assert list(frame.index) == list(non_blank.index)


@pytest.mark.parametrize("path", PATHS)
def test_threads_and_partial_frames_change_nothing(generated, path):
    source, (expected, _) = generated
    df = krv.read_csv(source)
    whole = _group(df, "APC", path, threads=3)
    _assert_same_cells(whole, expected)
    # A frame cut at a spell boundary groups as the rows of the whole did.
    cut = krv.dask.spell_starts(df)[len(krv.dask.spell_starts(df)) // 2]
    tail = _group(df.iloc[cut:], "APC", path)
    _assert_same_cells(tail, whole.loc[whole.index >= df.index[cut]])


@pytest.mark.parametrize("path", PATHS)
def test_numbers_and_missing_values_are_cells_as_text(path):
    texts = krv.read_csv(REPO / "examples" / "apc.csv")
    typed = pd.read_csv(REPO / "examples" / "apc.csv", dtype={"SpellId": str, "Id": str})
    # Age, SEX, ... become integers or floats with NaN: whole numbers are
    # taken in decimal; NaN is an empty cell.
    for column in typed.select_dtypes("number").columns:
        typed[column] = typed[column].astype("Int64")
    assert typed["Procedure_3"].isna().any()  # object cells that are NaN
    _assert_same_cells(_group(typed, "APC", path), _group(texts, "APC", path))


def test_cells_of_every_kind_read_alike_on_both_paths_and_as_krv_group_reads_their_text(tmp_path):
    import numpy as np
    texts = krv.read_csv(REPO / "examples" / "apc.csv")
    # Texts that are not ASCII, and bytes that were not UTF-8 (read back as
    # lone surrogates, as krv.read_csv would read them).
    texts.loc[1, "Diagnosis_1"] = "Ü210"
    texts.loc[2, "Diagnosis_4"] = "\udcffX"
    texts.loc[3, "PROCODET"] = "PRVé"
    texts.loc[4, "Age"] = ""
    typed = texts.copy()
    typed["PROCODET"] = typed["PROCODET"].replace("PRV01", np.nan).astype("category")
    texts["PROCODET"] = texts["PROCODET"].replace("PRV01", "")
    typed["Diagnosis_2"] = typed["Diagnosis_2"].replace("", pd.NA).astype("string")
    missing = [None, np.nan, pd.NA, pd.NaT]
    typed["Diagnosis_3"] = [value or missing[i % len(missing)] for i, value in enumerate(typed["Diagnosis_3"])]
    typed["Diagnosis_5"] = typed["Diagnosis_5"].astype("category")
    typed["Age"] = pd.array([int(value) if value else pd.NA for value in typed["Age"]], dtype="Int64")
    typed["SEX"] = typed["SEX"].astype(np.int64)
    typed["MAINSPEF"] = typed["MAINSPEF"].astype(np.int32)
    typed["TRETSPEF"] = typed["TRETSPEF"].astype(object).map(lambda value: np.int64(value) if value else "")
    assert typed["Diagnosis_2"].isna().any() and typed["PROCODET"].isna().any()
    source = tmp_path / "kinds.csv"
    with open(source, "w", newline="", encoding="utf-8", errors="surrogateescape") as target:
        texts.to_csv(target, index=False)
    out = tmp_path / "results.csv"
    run_krv_group("--tables", TABLES, "--csv", "--mode", "APC", "-q", "-o", out, source)
    expected = krv.read_csv(out, encoding_errors="surrogateescape")
    # The texts reached the plug-in and came back.
    assert "Ü210" in "".join(expected["Errors"]) and "\udcffX" in "".join(expected["Errors"])
    for frame in (texts, typed):
        for path in PATHS:
            _assert_same_cells(_group(frame, "APC", path), expected)


CELL_ERRORS = [
    (1.5, 'row 2 (index 1), column "Age": the cell 1.5 is not a text'),
    (True, 'row 2 (index 1), column "Age": the cell True is not a text'),
    ([1], 'row 2 (index 1), column "Age": the cell [1] is not a text'),
]


@pytest.mark.parametrize("path", PATHS)
@pytest.mark.parametrize("value, message", CELL_ERRORS)
def test_a_cell_without_a_faithful_text_is_an_error(value, message, path):
    df = krv.read_csv(REPO / "examples" / "apc.csv").astype(object)
    df.iloc[1, df.columns.get_loc("Age")] = value
    with pytest.raises(krv.LayoutError) as error:
        _group(df, "APC", path)
    assert str(error.value).startswith(message)


@pytest.mark.parametrize("path", PATHS)
@pytest.mark.parametrize("cells, message", [
    # (row, column, value) set in a frame of texts; the first cell in row
    # order is reported, then the one further left on its row.
    ([(3, "SpellId", 2.5), (2, "Diagnosis_2", [1])], 'row 3 (index 2), column "Diagnosis_2": the cell [1]'),
    ([(2, "Diagnosis_2", [1]), (2, "Age", True)], 'row 3 (index 2), column "Age": the cell True'),
    ([(0, "Procedure_3", 0.5), (9, "SpellId", 1.5)], 'row 1 (index 0), column "Procedure_3": the cell 0.5'),
])
def test_of_several_cells_without_a_text_the_first_in_row_order_is_reported(cells, message, path):
    df = krv.read_csv(REPO / "examples" / "apc.csv").astype(object)
    for row, column, value in cells:
        df.iloc[row, df.columns.get_loc(column)] = value
    with pytest.raises(krv.LayoutError) as error:
        _group(df, "APC", path)
    assert str(error.value).startswith(message)


def _header_error(tmp_path, header):
    """krv-group's message for a CSV with this header, without its place."""
    source = tmp_path / "header.csv"
    source.write_text(",".join(header) + "\n" + ",".join("x" for _ in header) + "\n")
    process = run_krv_group("--tables", TABLES, "--csv", "--mode", "APC", "-q", source, check=False)
    assert process.returncode == 2
    return process.stderr.strip().split(": ", 2)[2]


@pytest.mark.parametrize("path", PATHS)
@pytest.mark.parametrize("header", [
    ["SpellId", "Age", "Age"],
    ["SpellId", "Diagnosis_1", "Diagnosis_01"],
])
def test_columns_krv_group_refuses_are_refused_with_its_message(header, path, tmp_path):
    df = pd.DataFrame([["x"] * len(header)], columns=header)
    with pytest.raises(krv.LayoutError) as error:
        _group(df, "APC", path)
    assert str(error.value) == "the frame's columns: " + _header_error(tmp_path, header)


@pytest.mark.parametrize("path", PATHS)
def test_column_and_mode_errors(path):
    df = krv.read_csv(REPO / "examples" / "apc.csv")
    with pytest.raises(krv.LayoutError, match='the column 0 is not named by a text'):
        _group(df.set_axis(range(len(df.columns)), axis=1), "APC", path)
    with pytest.raises(krv.LayoutError, match='the frame has no Group column; give the mode'):
        _group(df, None, path)
    with pytest.raises(ValueError, match='mode must be "APC" or "NAC", not \'XYZ\''):
        _group(df, "XYZ", path)
    with pytest.raises(TypeError, match="tables="):
        krv.group_frame(df, "APC")
    if path == "native":
        for threads in (0, -1, 2.5, 5000):
            with pytest.raises(ValueError, match="threads must be a whole number from 1 to 1024"):
                _group(df, "APC", path, threads=threads)


@pytest.mark.parametrize("path", PATHS)
def test_a_single_list_column_warns_as_krv_group_does_and_groups_as_it_does(path, tmp_path):
    source = tmp_path / "single.csv"
    source.write_text("SpellId,Id,PROCODET,Age,SEX,Diagnosis,Foo\nS1,E1,PRV01,67,1,I210,bar\n")
    expected, _ = krv_group_csv(source, "APC", tmp_path)
    with pytest.warns(krv.LayoutWarning, match='the column "Diagnosis" holds a single value'):
        frame = _group(krv.read_csv(source), "APC", path)
    _assert_same_cells(frame, expected)


@pytest.mark.parametrize("path", PATHS)
@pytest.mark.parametrize("rows", [
    lambda df: df.iloc[:0],                                   # no rows
    lambda df: df.iloc[:0].reindex(range(3)),                 # rows of NaN only
    lambda df: pd.DataFrame("", index=range(3), columns=df.columns),  # rows of empty texts only
])
def test_a_frame_without_a_filled_row_gives_an_empty_result(rows, path):
    df = rows(krv.read_csv(REPO / "examples" / "apc.csv"))
    frame, summary = _group(df, "APC", path, summary=True)
    assert list(frame.columns) == krv.RESULT_COLUMNS and len(frame) == 0
    assert summary.cases == 0


@pytest.fixture(scope="module")
def large(tmp_path_factory):
    """Over 70,000 rows (native batches of 8192 and slices of 65536 rows),
    with a spell of 9000 episodes that crosses a batch's end, blank rows
    between its rows and a last row that belongs to the spell before it."""
    from case_generator import HEADER, rows
    directory = tmp_path_factory.mktemp("large")
    body = rows(36000, seed=7)
    long_spell = [["LONG", f"E{i}", "APC", "PRV01", "67", "1", "1", "21", "170", "170"]
                  + [""] * (len(HEADER) - 10) for i in range(9000)]
    for i in range(0, 9000, 1000):
        long_spell.insert(i, [""] * len(HEADER))
    body[5000:5000] = long_spell
    body.append(list(body[-1]))
    path = directory / "large.csv"
    import csv
    with open(path, "w", newline="", encoding="utf-8") as target:
        writer = csv.writer(target, lineterminator="\n")
        writer.writerow(HEADER)
        writer.writerows(body)
    return path, krv_group_csv(path, "APC", directory)


@pytest.mark.parametrize("path", PATHS)
def test_a_large_frame_groups_as_krv_group_groups_it(large, path):
    source, (expected, expected_summary) = large
    assert len(expected) > 70000
    frame, summary = _group(krv.read_csv(source), "APC", path, threads=2, summary=True)
    _assert_same_cells(frame, expected)
    assert summary.to_dict() == {key: value for key, value in expected_summary.items()
                                 if key not in ("ElapsedSeconds", "CasesPerSecond")}


def test_a_copy_of_the_package_without_the_extension_groups_in_pure_python(tmp_path):
    import shutil
    import subprocess
    from conftest import LIBRARY, PYTHON
    shutil.copytree(REPO / "python" / "krv", tmp_path / "site" / "krv",
                    ignore=shutil.ignore_patterns("__pycache__"))
    expected, _ = krv_group_csv(REPO / "examples" / "apc.csv", "APC", tmp_path)
    code = ("import krv, sys\n"
            "assert not krv.native_available()\n"
            f"frame = krv.group_frame(krv.read_csv({str(REPO / 'examples' / 'apc.csv')!r}), 'APC', "
            f"{str(TABLES)!r})\n"
            f"krv.to_csv(frame, {str(tmp_path / 'pure.csv')!r})\n")
    env = {"PATH": "/usr/bin:/bin", "KRV_LIBRARY": str(LIBRARY), "PYTHONPATH": str(tmp_path / "site")}
    process = subprocess.run([PYTHON, "-c", code], cwd=tmp_path, env=env, capture_output=True, text=True,
                             stdin=subprocess.DEVNULL, timeout=120)
    assert process.returncode == 0, process.stderr
    assert (tmp_path / "pure.csv").read_bytes() == (tmp_path / "results.csv").read_bytes()


def _spell_frame(cells):
    """A frame of SpellId and Group cells (and an Age so rows are not blank)."""
    return pd.DataFrame([[spell, group, "67" if spell or group else ""] for spell, group in cells],
                        columns=["SpellId", "Group", "Age"])


SPLIT_CASES = [
    ([("S1", "APC"), ("S2", "APC"), ("S1", "APC")],
     ['row 3 (index 2): the rows of SpellId "S1" do not follow each other (an earlier one is on row 1); '
      "they are grouped as separate spells"]),
    ([("S1", "APC"), ("S1", "NAC"), ("S1", "APC")], []),    # changes of Group only
    ([("S1", "APC"), ("", ""), ("S1", "APC")], []),         # a blank row inside one spell
    # Only rows with a SpellId separate a spell, as krv-group counts them.
    ([("S1", "APC"), ("", "APC"), ("S1", "APC")], []),
    ([("S1", "APC"), ("S2", "APC")] * 102,
     [f'row {i + 3} (index {i + 2}): the rows of SpellId "{spell}" do not follow each other '
      f"(an earlier one is on row {1 if spell == 'S1' else 2}); they are grouped as separate spells"
      for i, spell in enumerate(["S1", "S2"] * 50)] + ["102 more spells split by other rows were not reported"]),
]


def _tool_warnings(tmp_path, df, marker):
    """krv-group's warnings holding `marker` for `df` written as a CSV file,
    each without its "krv-group: FILE:LINE: warning: " prefix."""
    source = tmp_path / "frame.csv"
    df.to_csv(source, index=False)
    process = run_krv_group("--tables", TABLES, "--csv", "--mode", "APC", "-q", "-o", tmp_path / "out.csv",
                            source)
    return [line.split(" warning: ", 1)[1] for line in process.stderr.splitlines() if marker in line]


@pytest.mark.parametrize("path", PATHS)
@pytest.mark.parametrize("cells, expected", SPLIT_CASES)
def test_rows_of_one_spell_that_other_rows_separate_are_warned_about(cells, expected, path, tmp_path):
    df = _spell_frame(cells)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        frame = _group(df, None, path)
    got = [str(w.message) for w in caught if issubclass(w.category, krv.LayoutWarning)]
    assert got == expected
    assert len(frame) == len([cell for cell in cells if any(cell)])
    # krv-group warns about the same spells (it names lines, not rows).
    tool = _tool_warnings(tmp_path, df, "split by other rows") + _tool_warnings(tmp_path, df, "do not follow")
    line = re.compile(r"line (\d+)")
    assert sorted(line.sub(lambda m: f"row {int(m.group(1)) - 1}", w) for w in tool) == sorted(
        re.sub(r"^row \d+ \(index \d+\): ", "", w) for w in got)


UNKNOWN_COLUMNS = [
    ("age", 'did you mean "Age"? It is passed on as an item of its own name'),
    ("Diagnosis1", 'did you mean "Diagnosis_1"? It is passed on as an item of its own name'),
    ("Diagnsis_2", 'did you mean "Diagnosis_2"? It is passed on as an item of its own name'),
    ("PROCODE", 'did you mean "PROCODET"? It is passed on as an item of its own name'),
    ("Remark", "it is passed on as an item of that name"),
]


@pytest.mark.parametrize("path", PATHS)
def test_columns_that_are_no_input_item_are_warned_about_with_the_likely_name(path, tmp_path):
    names = [name for name, _ in UNKNOWN_COLUMNS]
    df = pd.DataFrame([["S1", "E1", "1", "I210"] + ["x"] * len(names)],
                      columns=["SpellId", "Id", "SEX", "Diagnosis_1"] + names)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        _group(df, "APC", path)
    assert [str(w.message) for w in caught if issubclass(w.category, krv.LayoutWarning)] == [
        f'the frame\'s columns: the column "{name}" is no input item of the plug-in; {tail}'
        for name, tail in UNKNOWN_COLUMNS]
    assert _tool_warnings(tmp_path, df, "no input item") == [
        f'the column "{name}" is no input item of the plug-in; {tail}' for name, tail in UNKNOWN_COLUMNS]


@pytest.mark.parametrize("path", PATHS)
def test_summaries_of_parts_add_up_to_the_whole(generated, path):
    import json
    source, _ = generated
    df = krv.read_csv(source)
    starts = krv.dask.spell_starts(df)
    cut = starts[len(starts) // 2]
    _, whole = _group(df, "APC", path, summary=True)
    _, first = _group(df.iloc[:cut], "APC", path, summary=True)
    _, second = _group(df.iloc[cut:], "APC", path, summary=True)
    assert first + second == whole
    assert (first + second).to_dict(top=None) == whole.to_dict(top=None)
    kept = json.loads(json.dumps(first.to_dict(top=None)))
    assert krv.Summary.from_dict(kept) + second == whole
    assert first.cases + second.cases == whole.cases


@pytest.mark.parametrize("path", PATHS)
def test_frames_grouped_from_several_python_threads_at_once_group_alike(generated, path):
    import threading
    source, (expected, _) = generated
    df = krv.read_csv(source)
    results, failures = [None] * 3, []

    def work(slot):
        try:
            results[slot] = _group(df, "APC", path, threads=2)
        except Exception as error:  # reported below with the slot
            failures.append((slot, error))

    threads = [threading.Thread(target=work, args=(slot,)) for slot in range(3)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=300)
    assert not any(thread.is_alive() for thread in threads)
    assert failures == []
    for frame in results:
        _assert_same_cells(frame, expected)


@pytest.mark.parametrize("path", PATHS)
@pytest.mark.parametrize("fixture, limit", [("generated", 2), ("large", 1000)])
def test_spells_longer_than_the_limit_are_refused_as_krv_group_refuses_them(fixture, limit, path, request,
                                                                           tmp_path):
    source, _ = request.getfixturevalue(fixture)
    expected, expected_summary = krv_group_csv(source, "APC", tmp_path, extra=("--max-spell-rows", limit))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        frame, summary = _group(krv.read_csv(source), "APC", path, threads=2, summary=True,
                                max_spell_rows=limit)
    _assert_same_cells(frame, expected)
    assert summary.to_dict() == {key: value for key, value in expected_summary.items()
                                 if key not in ("ElapsedSeconds", "CasesPerSecond")}
    refused = [str(w.message) for w in caught if "rows (max_spell_rows); it is not grouped" in str(w.message)]
    assert len(refused) == summary.errors[("SpellId", "has more rows than --max-spell-rows")] > 0


def test_the_spell_row_limit_must_be_a_positive_whole_number():
    df = krv.read_csv(REPO / "examples" / "apc.csv")
    for limit in (0, -3, 1.5, True):
        with pytest.raises(ValueError, match="max_spell_rows must be a whole number of at least 1"):
            krv.group_frame(df, "APC", TABLES, max_spell_rows=limit)


# The habits of users' exports in tests/tools/krv_group/export_habits.csv, as
# group_frame names them: at the row of the first of each kind, with the
# count when there were more. krv-group names the same at their lines.
EXPORT_HABITS = REPO / "tests" / "tools" / "krv_group" / "export_habits.csv"
HABIT_WARNINGS = [
    'row 2 (index 1): Group "apc" is no mode of the plug-in, but "APC" is: modes are compared in their letter '
    "case, so the spell is not grouped",
    'row 3 (index 2): Diagnosis_1 "i200" is invalid, but "I200" is valid: codes are compared in their letter case '
    "(2 cells in all)",
    'row 5 (index 4): Age "40.0" is invalid, but "40" is valid: whole numbers are taken without a decimal point',
    'row 7 (index 6): the spell "S6" has 2 rows, but the NAC mode groups at most 1 episode of a spell: the later '
    "rows come back unsuccessful, with no errors",
]


@pytest.mark.parametrize("path", PATHS)
def test_export_habits_are_warned_about_as_krv_group_warns_and_change_no_answer(path, tmp_path):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        frame = _group(krv.read_csv(EXPORT_HABITS), None, path)
    assert [str(w.message) for w in caught if issubclass(w.category, krv.LayoutWarning)] == HABIT_WARNINGS
    out = tmp_path / "results.csv"
    process = run_krv_group("--tables", TABLES, "--csv", "-q", "-o", out, EXPORT_HABITS)
    _assert_same_cells(frame, krv.read_csv(out))
    line = re.compile(r"^krv-group: .*?:(\d+): warning: ")
    assert [line.sub(lambda m: f"row {int(m.group(1)) - 1} (index {int(m.group(1)) - 2}): ", text)
            for text in process.stderr.splitlines()] == HABIT_WARNINGS


@pytest.mark.parametrize("path", PATHS)
def test_a_frame_as_the_plug_in_takes_it_gives_no_habit_warning(path):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        _group(krv.read_csv(REPO / "examples" / "apc.csv"), "APC", path)
    assert [str(w.message) for w in caught] == []
