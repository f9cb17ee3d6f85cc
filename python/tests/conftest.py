"""Shared fixtures: the build tree's plug-in, tools and demo tables, and a
runner for krv-group, whose output the package must equal.

The plug-in holds one table set per process: this test process prepares the
demo tables (the `grouper` fixture); tests of other table sets run a child
interpreter (`run_python`)."""

import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("KRV_BUILD_DIR", REPO / "build")).resolve()
LIBRARY = BUILD / "src" / "libProcessorKRV_2021.so"
KRV_GROUP = BUILD / "tools" / "krv-group" / "krv-group"
TABLES = BUILD / "demo-tables"
PYTHON = "/usr/bin/python3"

sys.path.insert(0, str(REPO / "python"))
sys.path.insert(0, str(Path(__file__).resolve().parent))
# Child interpreters and Dask worker processes find the package and the
# library the same way.
os.environ["PYTHONPATH"] = os.pathsep.join(
    [str(REPO / "python"), str(Path(__file__).resolve().parent), os.environ.get("PYTHONPATH", "")])
os.environ["KRV_LIBRARY"] = str(LIBRARY)


def pytest_configure(config):
    missing = [path for path in (LIBRARY, KRV_GROUP, TABLES) if not path.exists()]
    if missing:
        raise pytest.UsageError("build the project first (scripts/build.sh); missing: "
                                + ", ".join(map(str, missing)))


@pytest.fixture(scope="session")
def grouper():
    import krv
    return krv.Grouper(TABLES)


def run_krv_group(*args, check=True):
    """Runs krv-group with `args`; returns the finished process."""
    process = subprocess.run([str(KRV_GROUP), *map(str, args)], capture_output=True, text=True,
                             stdin=subprocess.DEVNULL, timeout=300)
    if check and process.returncode != 0:
        raise AssertionError(f"krv-group {args} exited {process.returncode}: {process.stderr}")
    return process


def krv_group_csv(csv_path, mode, out_dir, extra=()):
    """krv-group --csv's results and --summary JSON for one file, as a
    frame of texts and a dict."""
    import krv
    out = Path(out_dir) / "results.csv"
    summary = Path(out_dir) / "summary.json"
    run_krv_group("--tables", TABLES, "--csv", "--mode", mode, "-q", "--summary", summary, "-o", out,
                  *extra, csv_path)
    return krv.read_csv(out), json.loads(summary.read_text())


def run_python(code, env=None, timeout=120):
    """Runs `code` in a fresh /usr/bin/python3 (its own plug-in state)."""
    full_env = dict(os.environ)
    full_env.update(env or {})
    return subprocess.run([PYTHON, "-c", code], capture_output=True, text=True, env=full_env,
                          stdin=subprocess.DEVNULL, timeout=timeout)


def as_texts(frame):
    """Results with their boolean columns as krv-group --csv writes them
    ("true", "false", "" when missing), to compare with its output."""
    from krv.results import BOOLEAN_COLUMNS, _cell
    frame = frame.copy()
    for name in BOOLEAN_COLUMNS:
        if name in frame.columns and str(frame[name].dtype) == "boolean":
            frame[name] = [_cell(value) for value in frame[name].tolist()]
            frame[name] = frame[name].astype(object)
    return frame
