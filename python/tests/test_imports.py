"""What `import krv` costs: the package and Grouper need only the standard
library; pandas comes with the frame functions, Dask with krv.dask, and a
missing one is named with the Debian package that provides it."""

import json

from conftest import TABLES, run_python

# Makes the named modules unimportable in the child, as on a machine without them.
BLOCK = "import sys\nfor _name in {names!r}: sys.modules[_name] = None\n"


def test_grouper_without_pandas_or_numpy():
    code = BLOCK.format(names=("pandas", "numpy", "dask")) + f"""
import json, sys
import krv
assert "pandas" not in sys.modules or sys.modules["pandas"] is None
response = krv.Grouper({str(TABLES)!r}).group({{"Group": "NAC", "Spell": {{"Id": "C1", "Episodes": [
    {{"Id": "E1", "Age": "45", "SEX": "1", "MAINSPEF": "320", "TRETSPEF": "320", "Diagnosis": ["I210"]}}]}}}})
print(json.dumps(response["Id"]))
"""
    result = run_python(code)
    assert result.returncode == 0, result.stderr
    assert json.loads(result.stdout) == "C1"


def test_frame_names_without_pandas_say_which_package():
    cases = [
        ("krv.read_csv", "pandas", "python3-pandas"),
        ("krv.group_frame(None, tables='x')", "pandas", "python3-pandas"),
        ("__import__('krv.dask')", "dask", "python3-dask"),
    ]
    for expression, blocked, package in cases:
        code = BLOCK.format(names=(blocked,)) + f"""
import krv
try:
    {expression}
except ImportError as error:
    print(error)
else:
    print("no error")
"""
        result = run_python(code)
        assert result.returncode == 0, (expression, result.stderr)
        assert package in result.stdout, (expression, result.stdout)


def test_frame_names_load_on_first_use():
    result = run_python("import sys, krv\nbefore = 'pandas' in sys.modules\n"
                        "columns = krv.RESULT_COLUMNS\nprint(before, 'pandas' in sys.modules, columns[0])")
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["False", "True", "SpellId"]
