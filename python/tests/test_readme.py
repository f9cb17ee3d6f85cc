"""The README's Python examples run as written, from the top of a source
checkout with python/ on the module path and nothing else set. (The guide to
a cluster of other machines marks its block `py`: it names machines that are
not here; test_dask_hosts.py runs the same calls on separate hosts.)"""

import os
import re
import subprocess

import pytest

from conftest import BUILD, PYTHON, REPO


def _examples():
    text = (REPO / "README.md").read_text()
    section = text[text.index("## Grouping from Python"):]
    section = section[:section.index("\n## ", 1)]
    return re.findall(r"```python\n(.*?)```", section, re.DOTALL)


def test_the_readme_has_four_python_examples():
    assert len(_examples()) == 4


# What each example prints, in part.
PRINTS = ["SL101 NP320A\n['SL101', 'SL111']", "2 cases with errors", "1 of 10 spells changed",
          "13 rows; 10 spells;"]
# The comparison's second set, which the README makes by editing a copy of
# the sources ("A change to the tables"): here one rule changed, in a folder of
# the test's own.
CHANGED_SET = "build/my-tables"


def _changed_set(tmp_path):
    import shutil
    sources = tmp_path / "my-tables"
    shutil.copytree(REPO / "data" / "demo", sources)
    rules = sources / "RuleDefs.csv"
    text = rules.read_text()
    old = "R_DX1_CARDIAC,DataItemInList,Diagnosis,1,1,0,DX_CARDIAC"
    assert old in text
    rules.write_text(text.replace(old, "R_DX1_CARDIAC,DataItemInList,Diagnosis,1,20,0,DX_CARDIAC"))
    out = tmp_path / "my-tables-built"
    subprocess.run([str(BUILD / "tools" / "krv-tables" / "krv-tables"), "build", str(sources), str(out)],
                   check=True, capture_output=True, stdin=subprocess.DEVNULL, timeout=120)
    return out


@pytest.mark.skipif(BUILD != REPO / "build", reason="the examples name build/ as written")
@pytest.mark.parametrize("number", range(4))
def test_a_readme_example_runs_as_written(number, tmp_path):
    script = tmp_path / f"example{number}.py"
    example = _examples()[number]
    if CHANGED_SET in example:
        example = example.replace(CHANGED_SET, str(_changed_set(tmp_path)))
    script.write_text(example)
    env = {key: value for key, value in os.environ.items()
           if key not in ("KRV_LIBRARY", "KRV_BUILD_DIR")}
    env["PYTHONPATH"] = "python"
    process = subprocess.run([PYTHON, str(script)], cwd=REPO, env=env, capture_output=True, text=True,
                             stdin=subprocess.DEVNULL, timeout=300)
    assert process.returncode == 0, process.stderr
    assert PRINTS[number] in process.stdout
