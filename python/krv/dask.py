"""Grouping a Dask DataFrame of episodes, partition by partition, on a Dask
cluster (or Dask's local schedulers).

Each partition is grouped with group_frame in the worker that holds it. The
plug-in holds one table set per process, so a worker plugin prepares the
tables once in each worker process when the computation is set up; a worker
that cannot load them fails the set-up with the plug-in's reasons
(PrepareError) before any partition is grouped.

Partitions must not split a spell: every row of a spell (consecutive rows
with the same SpellId and Group) must lie in one partition. Cut the data so:
read one partition per file with read_csv below (krv-group never continues a
spell into the next file either), or cut a pandas frame at spell boundaries
with from_pandas below. A spell whose rows reach two partitions is not
grouped as two spells: the computation fails with SpellSplitError.
"""

import bisect
import warnings

try:
    import dask
    import dask.dataframe as dd
    import pandas as pd
except ModuleNotFoundError as _error:
    raise ImportError(f"krv.dask needs {_error.name} (Debian packages python3-dask, python3-distributed "
                      "and python3-pandas)") from _error

from . import group_frame
from .errors import SpellSplitError
from .frame import RESULT_COLUMNS, FrameLayout, LayoutWarning, check_mode, frame_cells
from .grouper import Grouper
from .summary import Summary

try:  # the worker plugin needs distributed; the local schedulers do not
    from distributed import WorkerPlugin
    from distributed import get_client as _get_client
except ImportError:  # pragma: no cover - Debian's python3-dask pulls it in
    WorkerPlugin = object
    _get_client = None

PLUGIN_NAME = "krv-tables"


class TablesPlugin(WorkerPlugin):
    """Prepares the plug-in's tables once per worker process, in set-up.
    Raises the Grouper's exception (PrepareError, LibraryNotFound,
    TableSetError) when the worker cannot, which fails the registration."""

    def __init__(self, tables, library=None):
        self.tables = str(tables)
        self.library = None if library is None else str(library)

    def setup(self, worker=None):
        Grouper(self.tables, library=self.library)


def read_csv(paths, **options):
    """Reads flat CSV extracts as texts (as krv.read_csv does), one partition
    per file, so that no spell is split."""
    options.setdefault("dtype", str)
    options.setdefault("keep_default_na", False)
    options.setdefault("na_filter", False)
    options.setdefault("encoding", "utf-8-sig")
    options["blocksize"] = None
    return dd.read_csv(paths, **options)


def _blank_rows(df):
    """Whether each row's cells are all empty (None, NaN or "")."""
    blank = pd.Series(True, index=range(len(df)))
    for position in range(df.shape[1]):
        column = df.iloc[:, position]
        empty = column.isna().to_numpy()
        if column.dtype == object or pd.api.types.is_string_dtype(column.dtype):
            empty = empty | (column.to_numpy(dtype=object) == "")
        blank &= empty
    return blank.to_numpy()


def _key_columns(df, layout):
    """The SpellId and Group cells of every row as texts ("" when absent)."""
    wanted = [layout.spell_id, layout.group]
    cells = frame_cells(df.iloc[:, [p for p in wanted if p is not None]]) if any(
        p is not None for p in wanted) else []
    empty = [""] * len(df)
    spell = cells[0] if layout.spell_id is not None else empty
    group = cells[-1] if layout.group is not None else empty
    return spell, group


def _key(spell, group, i):
    """A row's spell key: (SpellId, Group) when the SpellId is filled, ""
    for a spell of its own."""
    return (spell[i], group[i]) if spell[i] else ""


def spell_starts(df):
    """The row positions of a pandas frame at which a new spell starts (rows
    whose cells are all empty are skipped, so a spell continues across
    them, as krv-group reads it)."""
    layout = FrameLayout(df.columns)
    spell, group = _key_columns(df, layout)
    blank = _blank_rows(df)
    starts = []
    previous = None
    for i in range(len(df)):
        if blank[i]:
            continue
        key = _key(spell, group, i)
        if not key or key != previous:
            starts.append(i)
        previous = key
    return starts


def from_pandas(df, npartitions):
    """A Dask DataFrame of `df` in about `npartitions` partitions of similar
    size, each cut at a spell boundary (row order and index kept). The
    pieces travel in the task graph: for frames that fit the client."""
    if npartitions < 1:
        raise ValueError("npartitions must be at least 1")
    starts = spell_starts(df)
    cuts = []
    for part in range(1, npartitions):
        target = len(df) * part // npartitions
        # The first spell start at or after the target row.
        at = bisect.bisect_left(starts, target)
        if at < len(starts) and starts[at] > (cuts[-1] if cuts else 0):
            cuts.append(starts[at])
    bounds = [0] + cuts + [len(df)]
    pieces = [dask.delayed(df.iloc[a:b]) for a, b in zip(bounds, bounds[1:])]
    return dd.from_delayed(pieces, meta=df.iloc[:0], verify_meta=False)


def _edge_keys(part):
    """The spell keys of the first and last non-blank rows of a partition,
    None when it has no such row. Reads only those rows' cells."""
    layout = FrameLayout(part.columns)

    def key_at(i):
        row = frame_cells(part.iloc[i:i + 1])
        if not any(column[0] for column in row):
            return None
        spell = row[layout.spell_id][0] if layout.spell_id is not None else ""
        group = row[layout.group][0] if layout.group is not None else ""
        return (spell, group) if spell else ""

    first = next((key for key in map(key_at, range(len(part))) if key is not None), None)
    if first is None:
        return None
    last = next(key for key in map(key_at, range(len(part) - 1, -1, -1)) if key is not None)
    return first, last


def _carry(edges, carried):
    """The last spell key of everything up to and including this partition."""
    return carried if edges is None else edges[1]


def _check_partition(edges, index, previous):
    """Raises SpellSplitError when partition `index` (its edge keys `edges`)
    begins with the spell that the partitions before it end with."""
    if edges is not None and edges[0] and edges[0] == previous:
        raise SpellSplitError(
            f'the spell "{edges[0][0]}" reaches partitions {index - 1} and {index} (or an earlier one): '
            "partitions must not split a spell; read one partition per file with krv.dask.read_csv, "
            "or cut the frame at spell boundaries with krv.dask.from_pandas")
    return True


def _group_partition(part, mode, tables, library, threads, native, want_summary, max_spell_rows):
    # A worker's warnings would reach only its log, once per partition; the
    # column warnings are given on the client when the graph is built.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", LayoutWarning)
        frame, summary = group_frame(part, mode, grouper=Grouper(tables, library=library), threads=threads,
                                     summary=True, native=native, max_spell_rows=max_spell_rows)
    return frame, (summary if want_summary else None)


def _first(pair, checked):
    return pair[0]


def _summaries(summaries, checks):
    total = Summary()
    for summary in summaries:
        total.merge(summary)
    return total


def _second(pair):
    return pair[1]


def _merged(pairs, checks):
    """The merged Summary of the partitions' results, once every partition
    passed its check; only their summaries travel, never their frames."""
    return dask.delayed(_summaries, pure=True)([dask.delayed(_second, pure=True)(pair) for pair in pairs], checks)


def _register(client, tables, library):
    if client is None and _get_client is not None:
        try:
            client = _get_client()
        except ValueError:  # no client: Dask's local schedulers run the tasks here
            return
    if client is not None:
        client.register_worker_plugin(TablesPlugin(tables, library), name=PLUGIN_NAME)


def _build(ddf, mode, tables, library, client, threads, native, want_summary, max_spell_rows):
    layout = FrameLayout(ddf.columns)
    for warning in layout.warnings:
        warnings.warn(warning, LayoutWarning, stacklevel=3)
    check_mode(mode, layout, "the Dask DataFrame")
    _register(client, tables, library)
    tables = str(tables)
    library = None if library is None else str(library)
    parts = ddf.to_delayed()
    # Each partition is grouped as soon as it is read; the check that no
    # spell crosses into it waits for the edges of the partitions before it,
    # and the results wait for the checks.
    carried = None
    pairs, checks = [], []
    for index, part in enumerate(parts):
        pairs.append(dask.delayed(_group_partition, pure=True)(
            part, mode, tables, library, threads, native, want_summary, max_spell_rows))
        edges = dask.delayed(_edge_keys, pure=True)(part)
        checks.append(dask.delayed(_check_partition, pure=True)(edges, index, carried))
        carried = dask.delayed(_carry, pure=True)(edges, carried)
    return pairs, checks


def _meta():
    return pd.DataFrame({name: pd.Series([], dtype=object) for name in RESULT_COLUMNS})


def group(ddf, mode=None, tables=None, *, library=None, client=None, threads=1, native=None,
          summary=False, max_spell_rows=10000):
    """A lazy Dask DataFrame of the results of `ddf` (columns as
    group_frame's), partition by partition. `tables` is the table directory
    as the workers see it; `client` the distributed Client to prepare the
    workers of (default: the current one, if any). `threads` is the number
    of grouping threads per partition (default 1: Dask runs the partitions
    in parallel). `max_spell_rows` as for group_frame. With summary=True
    the result is (frame, a Delayed Summary), which
    dask.compute(frame, summary) computes in one pass.

    Raises LayoutError at once for columns that cannot be grouped, and the
    worker's PrepareError when a worker cannot load the tables; the
    computation raises SpellSplitError for a spell split across partitions."""
    if tables is None:
        raise TypeError("krv.dask.group needs tables= (the table directory as the workers see it)")
    pairs, checks = _build(ddf, mode, tables, library, client, threads, native, summary, max_spell_rows)
    frame = dd.from_delayed([dask.delayed(_first, pure=True)(pair, check) for pair, check in zip(pairs, checks)],
                            meta=_meta(), verify_meta=False)
    if summary:
        return frame, _merged(pairs, checks)
    return frame


def summary(ddf, mode=None, tables=None, *, library=None, client=None, threads=1, native=None,
            max_spell_rows=10000):
    """The Summary of grouping `ddf` (krv-group --summary's counts, all
    entries kept), merged across partitions. Computes at once."""
    if tables is None:
        raise TypeError("krv.dask.summary needs tables= (the table directory as the workers see it)")
    pairs, checks = _build(ddf, mode, tables, library, client, threads, native, True, max_spell_rows)
    return _merged(pairs, checks).compute()
