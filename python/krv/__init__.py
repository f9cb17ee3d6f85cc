"""Grouping coded hospital activity from Python with the KRV_2021 plug-in.

    import krv
    grouper = krv.Grouper("build/demo-tables")
    response = grouper.group({"Group": "APC", "Spell": {...}})

    results = krv.group_frame(krv.read_csv("examples/apc.csv"), mode="APC",
                              tables="build/demo-tables")

The package reaches the plug-in only through its exported C interface
(ctypes), so it needs no compiler; a native extension, when built, groups
whole frames without Python work per row. The plug-in holds one table set per
process: see Grouper; krv.Grouper(tables, process=True) groups in a worker
process with a set of its own, and compare_frame compares two sets.
"""

import os as _os

# In a source checkout the native extension is built into the build tree
# (build/python/krv); the package looks there too. KRV_BUILD_DIR names
# another build tree.
for _build in (_os.environ.get("KRV_BUILD_DIR"),
               _os.path.join(_os.path.dirname(__file__), _os.pardir, _os.pardir, "build")):
    if _build:
        _native_dir = _os.path.join(_build, "python", "krv")
        if _os.path.isdir(_native_dir):
            __path__.append(_os.path.abspath(_native_dir))
            break

from .errors import (ExplainUnavailable, KrvError, LayoutError, LibraryNotFound, PrepareError,
                     SpellSplitError, TableSetError, WorkerError)
from .grouper import Grouper
from .summary import Summary

# The frame functions need pandas; the package itself and Grouper need only
# the standard library, so pandas is imported when a frame name is first used.
_FRAME_NAMES = ("RESULT_COLUMNS", "LayoutWarning", "read_csv", "to_csv", "CHANGE_COLUMNS", "CompareSummary")


def _frame_module():
    try:
        from . import frame
    except ModuleNotFoundError as error:
        if error.name not in ("pandas", "numpy"):
            raise
        raise ImportError(f"krv's frame functions need {error.name} (Debian package python3-pandas); "
                          "krv.Grouper works without it") from error
    return frame


def __getattr__(name):
    if name in _FRAME_NAMES:
        if name == "to_csv":
            _frame_module()
            from .results import to_csv as value
        elif name in ("CHANGE_COLUMNS", "CompareSummary"):
            _frame_module()
            from . import compare
            value = getattr(compare, name)
        else:
            value = getattr(_frame_module(), name)
        globals()[name] = value
        return value
    raise AttributeError(f"module 'krv' has no attribute {name!r}")

__all__ = [
    "Grouper", "group_frame", "compare_frame", "read_csv", "to_csv", "Summary", "CompareSummary",
    "RESULT_COLUMNS", "CHANGE_COLUMNS", "native_available",
    "KrvError", "LibraryNotFound", "PrepareError", "TableSetError", "LayoutError",
    "LayoutWarning", "SpellSplitError", "ExplainUnavailable", "WorkerError",
]


def _native_module():
    try:
        from . import _native
    except ImportError:
        return None
    return _native


def native_available():
    """Whether the native extension (krv._native) was built and loads."""
    return _native_module() is not None


def group_frame(df, mode=None, tables=None, *, grouper=None, library=None, threads=None,
                summary=False, native=None, max_spell_rows=10000):
    """Groups a DataFrame of episodes in the flat CSV layout of
    `krv-group --csv` and returns the results in the columns of its output
    (RESULT_COLUMNS), one row per input row with the input's index labels:
    "Success" and "SpellSuccess" as nullable booleans (missing for a row
    that was not grouped), the rest as texts. krv.to_csv(results, path)
    writes them as the bytes krv-group --csv writes.

    The columns are read as krv-group reads a CSV header: consecutive rows
    with the same non-empty "SpellId" (and "Group") form one spell, "Id" is
    the episode's, "Diagnosis_1", "Procedure_1", ... fill the lists, any other
    column is a single-valued item. Cells are texts ("" or NaN for empty);
    whole numbers are taken in decimal, other values raise LayoutError. Rows
    whose cells are all empty are skipped, as krv-group skips them. `mode`
    ("APC" or "NAC") is the mode of spells without a Group cell; without it
    the frame needs a Group column.

    `tables` (a table directory) or `grouper` (a Grouper) says which tables
    to use; a Grouper of process=True groups in its worker process, batches
    of spells at a time, on the pure-Python path. `threads` is the number of grouping threads of the native path
    (default: the number of cores). `native` chooses the path: None uses the
    native extension when it is built, True requires it, False uses the
    pure-Python path. With `summary=True` the result is (frame, Summary).
    As krv-group does, a spell of more than `max_spell_rows` rows is not
    grouped (its rows say so in Errors, and a LayoutWarning names it).
    """
    _frame_module()
    if not isinstance(max_spell_rows, int) or isinstance(max_spell_rows, bool) or max_spell_rows < 1:
        raise ValueError(f"max_spell_rows must be a whole number of at least 1, not {max_spell_rows!r}")
    if grouper is None:
        if tables is None:
            raise TypeError("group_frame needs tables= (a table directory) or grouper=")
        grouper = Grouper(tables, library=library)
    from .process import ProcessGrouper

    in_worker = isinstance(grouper, ProcessGrouper)
    if in_worker and native is True:
        raise KrvError("the native path groups in this process; a Grouper of process=True groups through "
                       "its worker (native=None or False)")
    extension = _native_module() if native in (None, True) and not in_worker else None
    if native is True and extension is None:
        raise KrvError("the native extension krv._native is not built; build the project with CMake "
                       "(it needs Debian's pybind11-dev and python3-dev)")
    if extension is not None:
        from ._native_frame import group_frame_native
        frame, counts = group_frame_native(extension, grouper, df, mode, threads, summary, max_spell_rows)
    else:
        from .frame import group_frame_python
        frame, counts = group_frame_python(grouper, df, mode, summary, max_spell_rows)
    from .results import with_booleans
    frame = with_booleans(frame)
    return (frame, counts) if summary else frame


def compare_frame(df, mode=None, old=None, new=None, *, library=None, threads=None, timeout=None,
                  max_spell_rows=10000, responses=False, summary=False):
    """Groups a DataFrame of episodes (the layout of group_frame) with two
    table sets and returns what changed, as `krv-group compare --csv`
    reports it: one row per changed result of each spell whose responses
    differ, in the columns CHANGE_COLUMNS, "Case", "SpellId", "Episode",
    "Item", "Old", "New". "Case" is the index label of the spell's first row
    (krv-group names the file and line there), "Episode" counts from 1 and is
    missing for the spell's own results, "Item" is "Success",
    "DominantServiceLine", "DominantNpoc", "ServiceLine" (joined with ";"),
    "Errors" or, when the responses differ in nothing of these, "Response"
    with the two whole texts. krv.to_csv(changes, path) writes the rows as
    the report's CSV.

    `old` and `new` are table directories, each grouped in a worker process
    that this call starts and ends (the plug-in holds one set per process),
    or Groupers (e.g. krv.Grouper(tables, process=True)) to reuse. `library`,
    `timeout` (seconds per exchange with a worker; None: no limit) and
    `threads` (per worker; default: the number of cores) are those of the
    workers it starts. A set that does not prepare raises PrepareError; a
    worker that ends or does not answer in time raises WorkerError. As in
    group_frame, a spell of more than `max_spell_rows` rows is grouped under
    neither set (and so never changes).

    With `responses=True` the rows also carry "Request", "OldResponse" and
    "NewResponse", the texts of the record `krv-group compare` writes for
    the case; with `summary=True` the result is (frame, CompareSummary),
    whose to_dict() holds the members of `krv-group compare --summary`.
    """
    _frame_module()
    from .compare import compare_frame as compare

    return compare(df, mode, old, new, library=library, threads=threads, timeout=timeout,
                   max_spell_rows=max_spell_rows, responses=responses, summary=summary)
