"""Grouping a Dask DataFrame of episodes, partition by partition, on a Dask
cluster (or Dask's local schedulers).

Each partition is grouped with group_frame in the worker that holds it. The
plug-in holds one table set per process, so a worker plugin prepares the
tables once in each worker process when the computation is set up; a worker
that cannot load them fails the set-up with the plug-in's reasons
(PrepareError) before any partition is grouped.

The workers need not see the client's files: the plugin carries the six
table files as bytes with their digest, and every worker process, also one
that joins later, checks them, writes them to a private folder of its own
and prepares them there (the folder is removed when the plugin is torn
down). A table directory that the workers see can be named instead
(tables_on_workers=), which skips the copy; given with tables=, every worker
checks that its files there are the client's.

A worker lost mid-computation costs no rows: Dask computes its partitions
again on the workers left (each partition's result is taken once), or, when
every worker is lost or a partition's workers die more often than Dask's
distributed.scheduler.allowed-failures allows, the computation fails with
Dask's KilledWorker. It never returns a partial frame.

Partitions must not split a spell: every row of a spell (consecutive rows
with the same SpellId and Group) must lie in one partition. Cut the data so:
read one partition per file with read_csv below (krv-group never continues a
spell into the next file either), or cut a pandas frame at spell boundaries
with from_pandas below. A spell whose rows reach two partitions is not
grouped as two spells: the computation fails with SpellSplitError.
"""

import bisect
import hashlib
import os
import shutil
import stat
import tempfile
import warnings

try:
    import dask
    import dask.dataframe as dd
    import pandas as pd
except ModuleNotFoundError as _error:
    raise ImportError(f"krv.dask needs {_error.name} (Debian packages python3-dask, python3-distributed "
                      "and python3-pandas)") from _error

from . import group_frame
from .errors import PrepareError, SpellSplitError, TableSetError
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

# The six table files of a set, as CS_Prepare reads them.
TABLE_FILES = ("ValidationLists.csv.enc", "Lists.csv.enc", "RuleDefs.csv.enc", "TriggerAndRulesToHrg.csv.enc",
               "ServiceLineToNPoC.csv.enc", "ServiceLineToOutputCode.csv.enc")

# The folders this process's plugins prepared, by the digest of their set,
# so that a task finds the tables of its worker whatever path the client has.
_worker_tables = {}


def _digest(files):
    """The digest of a table set: each file's name, length and bytes in the
    order of TABLE_FILES; a missing file counts as such."""
    digest = hashlib.sha256()
    for name in TABLE_FILES:
        data = files.get(name)
        digest.update(name.encode() + b"\0")
        digest.update(b"-\0" if data is None else str(len(data)).encode() + b"\0" + data)
    return digest.hexdigest()


def read_table_files(directory):
    """The table files of `directory` that exist as regular files, as bytes
    by name. A missing one is left out: the worker's preparation then fails
    with the plug-in's own reason, as it would on the client."""
    files = {}
    for name in TABLE_FILES:
        path = os.path.join(os.fspath(directory), name)
        try:
            if not stat.S_ISREG(os.stat(path).st_mode):
                continue
            with open(path, "rb") as file:
                files[name] = file.read()
        except FileNotFoundError:
            continue
    return files


def _private_path(digest):
    return os.path.join(tempfile.gettempdir(), f"krv-tables-{os.getpid()}-{digest[:24]}")


def _private_folder(digest):
    """This process's folder for the set `digest`, made readable by its
    owner only. The name is fixed per process and set, so that a plugin
    registered again (which Dask tears down and sets up anew) gives the
    plug-in the directory it already prepared."""
    path = _private_path(digest)
    try:
        os.mkdir(path, 0o700)
    except FileExistsError:
        info = os.lstat(path)
        if not stat.S_ISDIR(info.st_mode) or info.st_uid != os.geteuid() or info.st_mode & 0o077:
            raise TableSetError(f'"{path}" exists and is not a private folder of this user; '
                                "the tables are not written there") from None
    return path


def _write_private(folder, files):
    for name in TABLE_FILES:
        path = os.path.join(folder, name)
        if name not in files:
            try:
                os.unlink(path)
            except FileNotFoundError:
                pass
            continue
        descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | getattr(os, "O_NOFOLLOW", 0), 0o600)
        with os.fdopen(descriptor, "wb") as file:
            file.write(files[name])


def _as_client_sees(error, worker_text, client_text):
    """A PrepareError of the worker's copy, told in the client's names."""
    if not isinstance(error, PrepareError):
        return error
    messages = [line.replace(worker_text, client_text) for line in error.messages]
    return PrepareError(error.directory.replace(worker_text, client_text), messages)


class TablesPlugin(WorkerPlugin):
    """Prepares the plug-in's tables once per worker process, in set-up.

    With `files` (bytes by name, from read_table_files) the plugin carries
    the set itself: each worker checks the bytes against `digest`, writes
    them to a private folder and prepares that. Without, it prepares
    `tables` as the worker sees it; with a `digest` as well, a worker whose
    files there differ from the client's is refused (TableSetError).
    Raises the Grouper's exception (PrepareError, LibraryNotFound,
    TableSetError) when the worker cannot prepare, which fails the
    registration; a PrepareError names the client's directory."""

    def __init__(self, tables, library=None, *, files=None, digest=None, client_tables=None):
        self.tables = None if tables is None else str(tables)
        self.library = None if library is None else str(library)
        self.files = files
        self.digest = digest
        self.client_tables = None if client_tables is None else str(client_tables)
        self.folder = None

    def setup(self, worker=None):
        # The plug-in holds one set per process: a set this process already
        # prepared (by its digest), from whichever folder, is not prepared again.
        known = _worker_tables.get(self.digest) if self.digest is not None else None
        if known is None and self.digest is not None:
            known = _prepared_here(self.digest)
        if self.files is not None:
            if _digest(self.files) != self.digest:
                raise TableSetError("the table files arrived damaged: their digest is not the client's")
            if known is not None and known != _private_path(self.digest):
                return
            folder = _private_folder(self.digest)
            _write_private(folder, self.files)
            self.folder = folder
            directory = folder
        else:
            directory = self.tables
            if self.digest is not None:
                found = _digest(read_table_files(directory))
                if found != self.digest:
                    where = getattr(worker, "address", "a worker")
                    raise TableSetError(
                        f'the tables in "{directory}" on {where} are not the client\'s tables in '
                        f'"{self.client_tables}" (digest {found[:16]}, the client\'s {self.digest[:16]})')
                if known is not None:
                    return
        try:
            Grouper(directory, library=self.library)
        except PrepareError as error:
            if self.folder is None:
                raise
            raise _as_client_sees(error, self.folder, self.client_tables.rstrip("/")) from None
        if self.digest is not None:
            _worker_tables[self.digest] = directory

    def teardown(self, worker=None):
        if self.folder is not None:
            shutil.rmtree(self.folder, ignore_errors=True)
            self.folder = None


def _prepared_here(digest):
    """The directory this process prepared outside any plugin (a script
    that made a Grouper before the worker started, say), when its files are
    the set `digest`; None otherwise."""
    from . import grouper
    prepared = grouper._prepared
    if prepared is None or _digest(read_table_files(prepared[1])) != digest:
        return None
    _worker_tables[digest] = prepared[1]
    return prepared[1]


def _worker_directory(source):
    """The table directory of this process for a task: the folder its
    plugin wrote or checked, else the path the task names (Dask's local
    schedulers run tasks here, where the client's path holds)."""
    digest, path = source
    return _worker_tables.get(digest, path) if digest is not None else path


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


def _group_partition(part, mode, source, library, threads, native, want_summary, max_spell_rows):
    # A worker's warnings would reach only its log, once per partition; the
    # column warnings are given on the client when the graph is built.
    grouper = Grouper(_worker_directory(source), library=library)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", LayoutWarning)
        frame, summary = group_frame(part, mode, grouper=grouper, threads=threads,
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


def _current_client(client):
    if client is None and _get_client is not None:
        try:
            client = _get_client()
        except ValueError:  # no client: Dask's local schedulers run the tasks here
            return None
    return client


def _source(client, tables, tables_on_workers, library):
    """Registers the worker plugin with `client` (if any) and returns what
    each task needs to find its worker's tables: (digest, path)."""
    if tables is None and tables_on_workers is None:
        raise TypeError("krv.dask needs tables= (the client's table directory) or tables_on_workers=")
    client = _current_client(client)
    if client is None:
        # Tasks run in this process, which sees the client's path.
        return None, str(tables if tables is not None else tables_on_workers)
    if tables_on_workers is not None:
        digest = None if tables is None else _digest(read_table_files(tables))
        plugin = TablesPlugin(tables_on_workers, library, digest=digest, client_tables=tables)
        source = (digest, str(tables_on_workers))
    else:
        files = read_table_files(tables)
        if not files and not os.path.isdir(tables):
            raise FileNotFoundError(f'the table directory "{tables}" does not exist')
        digest = _digest(files)
        plugin = TablesPlugin(None, library, files=files, digest=digest, client_tables=str(tables))
        source = (digest, str(tables))
    client.register_worker_plugin(plugin, name=PLUGIN_NAME)
    return source


def _build(ddf, mode, tables, tables_on_workers, library, client, threads, native, want_summary, max_spell_rows):
    layout = FrameLayout(ddf.columns)
    for warning in layout.warnings:
        warnings.warn(warning, LayoutWarning, stacklevel=3)
    check_mode(mode, layout, "the Dask DataFrame")
    source = _source(client, tables, tables_on_workers, library)
    library = None if library is None else str(library)
    parts = ddf.to_delayed()
    # Each partition is grouped as soon as it is read; the check that no
    # spell crosses into it waits for the edges of the partitions before it,
    # and the results wait for the checks.
    carried = None
    pairs, checks = [], []
    for index, part in enumerate(parts):
        pairs.append(dask.delayed(_group_partition, pure=True)(
            part, mode, source, library, threads, native, want_summary, max_spell_rows))
        edges = dask.delayed(_edge_keys, pure=True)(part)
        checks.append(dask.delayed(_check_partition, pure=True)(edges, index, carried))
        carried = dask.delayed(_carry, pure=True)(edges, carried)
    return pairs, checks


def _meta():
    from .results import BOOLEAN_COLUMNS
    return pd.DataFrame({name: pd.Series([], dtype="boolean" if name in BOOLEAN_COLUMNS else object)
                         for name in RESULT_COLUMNS})


def group(ddf, mode=None, tables=None, *, tables_on_workers=None, library=None, client=None, threads=1,
          native=None, summary=False, max_spell_rows=10000):
    """A lazy Dask DataFrame of the results of `ddf` (columns as
    group_frame's), partition by partition. `tables` is the client's table
    directory, whose files travel to the workers (see the module's notes);
    `tables_on_workers` a directory as the workers see it, used instead of a
    copy (checked against `tables` when both are given). `client` is the
    distributed Client to prepare the workers of (default: the current one,
    if any). `threads` is the number of grouping threads per partition
    (default 1: Dask runs the partitions in parallel). `max_spell_rows` as
    for group_frame. With summary=True the result is (frame, a Delayed
    Summary), which dask.compute(frame, summary) computes in one pass.

    Raises LayoutError at once for columns that cannot be grouped, and the
    worker's PrepareError when a worker cannot load the tables (TableSetError
    when its tables differ from the client's); the computation raises
    SpellSplitError for a spell split across partitions."""
    pairs, checks = _build(ddf, mode, tables, tables_on_workers, library, client, threads, native, summary,
                           max_spell_rows)
    frame = dd.from_delayed([dask.delayed(_first, pure=True)(pair, check) for pair, check in zip(pairs, checks)],
                            meta=_meta(), verify_meta=False)
    if summary:
        return frame, _merged(pairs, checks)
    return frame


def summary(ddf, mode=None, tables=None, *, tables_on_workers=None, library=None, client=None, threads=1,
            native=None, max_spell_rows=10000):
    """The Summary of grouping `ddf` (krv-group --summary's counts, all
    entries kept), merged across partitions; `tables` and
    `tables_on_workers` as for group. Computes at once."""
    pairs, checks = _build(ddf, mode, tables, tables_on_workers, library, client, threads, native, True,
                           max_spell_rows)
    return _merged(pairs, checks).compute()
