"""Grouping coded hospital activity from Python with the KRV_2021 plug-in.

    import krv
    grouper = krv.Grouper("build/demo-tables")
    response = grouper.group({"Group": "APC", "Spell": {...}})

    results = krv.group_frame(krv.read_csv("examples/apc.csv"), mode="APC",
                              tables="build/demo-tables")

The package reaches the plug-in only through its exported C interface
(ctypes), so it needs no compiler; a native extension, when built, groups
whole frames without Python work per row. The plug-in holds one table set per
process: see Grouper.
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
                     SpellSplitError, TableSetError)
from .grouper import Grouper
from .summary import Summary

# The frame functions need pandas; the package itself and Grouper need only
# the standard library, so pandas is imported when a frame name is first used.
_FRAME_NAMES = ("RESULT_COLUMNS", "LayoutWarning", "read_csv", "to_csv")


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
        else:
            value = getattr(_frame_module(), name)
        globals()[name] = value
        return value
    raise AttributeError(f"module 'krv' has no attribute {name!r}")

__all__ = [
    "Grouper", "group_frame", "read_csv", "to_csv", "Summary", "RESULT_COLUMNS", "native_available",
    "KrvError", "LibraryNotFound", "PrepareError", "TableSetError", "LayoutError",
    "LayoutWarning", "SpellSplitError", "ExplainUnavailable",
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
    to use. `threads` is the number of grouping threads of the native path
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
    extension = _native_module() if native in (None, True) else None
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
