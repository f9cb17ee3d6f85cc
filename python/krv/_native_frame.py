"""group_frame through the native extension: the frame's columns go to native
code a slice at a time, and the result columns come back whole."""

import os

import numpy as np
import pandas as pd

from .frame import RESULT_COLUMNS, _cell_error, _cell_text, frame_layout, result_frame, warn_habits, warn_spells
from .summary import Summary


def _columns(df):
    """Per column: its object array (no copy), or the Series to convert a
    slice at a time (numbers, pandas' own types)."""
    columns = []
    for position in range(df.shape[1]):
        series = df.iloc[:, position]
        if series.dtype == object:
            columns.append(series.to_numpy())
        else:
            columns.append(series)
    return columns


def group_frame_native(native, grouper, df, mode, threads, want_summary, max_spell_rows):
    known = grouper.known_fields()
    frame_layout(df, mode, known)
    columns = _columns(df)

    def chunk(start, stop):
        return [column[start:stop] if isinstance(column, np.ndarray)
                else column.iloc[start:stop].to_numpy(dtype=object) for column in columns]

    def fallback(row, column, value):
        text = _cell_text(value)
        if text is None:
            raise _cell_error(df, df.columns[column], row, value)
        return text

    address = grouper._lib.address("CS_Process")
    threads = threads if threads is not None else (os.cpu_count() or 1)
    if not isinstance(threads, int) or isinstance(threads, bool) or not 1 <= threads <= 1024:
        raise ValueError(f"threads must be a whole number from 1 to 1024, not {threads!r}")
    lists, positions, counts, splits, split_count, refused, habits = native.group_frame(
        address, list(df.columns), len(df), chunk, fallback, (pd.NA, pd.NaT), mode or "",
        threads, bool(want_summary), max_spell_rows, known.modes)
    warn_spells(df, splits, split_count, refused, max_spell_rows)
    warn_habits(df, habits)
    index = df.index if len(positions) == len(df) else df.index[positions]
    if len(positions) == 0:
        frame = result_frame([], index)
    else:
        # The columns are new arrays of objects: the frame takes them as they are.
        frame = pd.DataFrame(dict(zip(RESULT_COLUMNS, lists)), index=index, copy=False)
    return frame, (Summary.from_dict(counts) if want_summary else None)
