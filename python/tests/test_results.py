"""group_frame's results as pandas users filter them: "Success" and
"SpellSuccess" are nullable booleans (missing where a row was not grouped),
and krv.to_csv writes the results as the very bytes of krv-group --csv."""

import pandas as pd
import pytest

import krv
from case_generator import write_csv
from conftest import REPO, TABLES, run_krv_group

PATHS = ["python"] + (["native"] if krv.native_available() else [])
BOOLEANS = ["Success", "SpellSuccess"]


def _krv_group_bytes(source, out, *extra):
    run_krv_group("--tables", TABLES, "--csv", "--mode", "APC", "-q", "-o", out, *extra, source)
    return out.read_bytes()


@pytest.mark.parametrize("path", PATHS)
def test_success_columns_are_booleans_and_the_csv_is_krv_groups(path, tmp_path):
    # The examples, and a generated file whose errors hold commas and quotes,
    # with a spell longer than the limit, whose rows are not grouped.
    generated = write_csv(tmp_path / "generated.csv", spells=800, seed=23)
    for source, extra, options in [(REPO / "examples" / "apc.csv", (), {}),
                                   (generated, ("--max-spell-rows", "3"), {"max_spell_rows": 3})]:
        frame = krv.group_frame(krv.read_csv(source), "APC", TABLES, native=(path == "native"), **options)
        assert [str(frame[name].dtype) for name in BOOLEANS] == ["boolean", "boolean"]
        assert frame["Success"].notna().any()
        assert (frame.loc[frame["Success"].fillna(False), "DominantServiceLine"] != "").any()
        texts = [column for column in frame.columns if column not in BOOLEANS]
        assert all(frame[column].dtype == object for column in texts)
        krv.to_csv(frame, tmp_path / "frame.csv")
        expected = _krv_group_bytes(source, tmp_path / "expected.csv", *extra)
        assert (tmp_path / "frame.csv").read_bytes() == expected, source


def test_missing_success_is_missing_not_false():
    frame = pd.DataFrame({name: ["x"] * 3 for name in krv.RESULT_COLUMNS})
    frame["Success"] = ["true", "false", ""]
    frame["SpellSuccess"] = ["", "true", "false"]
    from krv.results import csv_text, with_booleans
    typed = with_booleans(frame.copy())
    assert typed["Success"].tolist()[:2] == [True, False] and typed["Success"].isna().tolist() == [False, False, True]
    assert typed["SpellSuccess"].isna().tolist() == [True, False, False]
    assert csv_text(typed) == csv_text(frame)
    # Filtering works as on any boolean column.
    assert len(typed[typed["Success"].fillna(False)]) == 1
