"""Grouping cases through the plug-in's exported C interface."""

import ctypes
import json
import os
import threading

from ._library import Library, find_library
from .errors import ExplainUnavailable, KrvError, PrepareError, TableSetError

# Mirrors the plug-in's rule: a capacity below 256 is refused outright.
MINIMUM_CAPACITY = 256
FIRST_CAPACITY = 4096
_MAXIMUM_CAPACITY = 2**31 - 1

# The plug-in holds one processor, and so one table set, per process. These
# record which library this process loaded and which tables it prepared;
# _lock makes loading and preparing one step for concurrent callers.
_lock = threading.Lock()
_library = None
_prepared = None  # (real path of the directory, text handed to CS_Prepare, warnings)


def encode_request(request):
    """The request as the NUL-terminated UTF-8 text the plug-in reads: a dict
    (or list) is written as JSON, a str is encoded, bytes are taken as they
    are. Raises ValueError for a text holding a NUL byte (the plug-in would
    read only the part before it) and for NaN or infinite numbers (not JSON)."""
    if isinstance(request, (bytes, bytearray, memoryview)):
        data = bytes(request)
    elif isinstance(request, str):
        data = request.encode("utf-8", "surrogateescape")
    else:
        data = json.dumps(request, ensure_ascii=False, separators=(",", ":"),
                          allow_nan=False).encode("utf-8", "surrogateescape")
    if b"\0" in data:
        raise ValueError("a request text cannot hold a NUL byte; write it as \\u0000 inside a JSON string")
    return data


def with_why_not(request, why_not):
    """The request of an explanation that also asks why the service lines
    `why_not` (a list of texts, or "all") were not assigned: its "WhyNot"
    member set. Raises ValueError for another `why_not` or for a request that
    is not a JSON object."""
    if why_not is None:
        return request
    if not (why_not == "all" or (isinstance(why_not, (list, tuple))
                                 and all(isinstance(line, str) for line in why_not))):
        raise ValueError('why_not must be a list of service-line texts or "all"')
    if not isinstance(request, dict):
        try:
            request = json.loads(request)
        except ValueError as error:
            raise ValueError(f"a request with why_not must be a JSON object: {error}") from None
        if not isinstance(request, dict):
            raise ValueError("a request with why_not must be a JSON object")
    return dict(request, WhyNot=why_not if why_not == "all" else list(why_not))


def prepare_directory(tables_dir):
    """The directory text CS_Prepare needs: a trailing separator added."""
    text = os.fspath(tables_dir)
    if not isinstance(text, str):
        text = os.fsdecode(text)
    separators = ("/", "\\") if os.name == "nt" else ("/",)
    if text and not text.endswith(separators):
        text += os.sep
    return text


def _load_library(library):
    global _library
    path = find_library(library)
    if _library is None:
        _library = Library(path)
    elif _library.path != path:
        raise TableSetError(
            f'this process already uses the plug-in library "{_library.path}"; '
            f'"{path}" needs another process')
    return _library


def _prepare(lib, tables_dir):
    """Prepares `tables_dir` unless this process already did; returns the
    warnings of the preparation that holds."""
    global _prepared
    directory = prepare_directory(tables_dir)
    key = os.path.realpath(directory)
    if _prepared is not None:
        if _prepared[0] == key:
            return _prepared[2]
        raise TableSetError(
            f'the plug-in holds one table set per process: this process already uses the tables in '
            f'"{_prepared[1]}", so the tables in "{directory}" need another process')
    ok = lib.prepare(os.fsencode(directory))
    lines = _message_lines(lib.last_prepare_message())
    if not ok:
        raise PrepareError(directory, lines)
    _prepared = (key, directory, lines)
    return lines


def _message_lines(message):
    if not message:
        return []
    text = message.decode("utf-8", "replace")
    return [line.rstrip("\r") for line in text.split("\n") if line.rstrip("\r")]


def _call_growing(function, request, local):
    """Calls a CS_Process-shaped export with the calling thread's buffer,
    growing it until the answer fits; returns the answer's bytes.

    This path links no C++, so it mirrors the one call of an export that
    every other host uses, krv::host::ExportCall (tools/host/export_call.h),
    rule for rule: the first capacity (FIRST_CAPACITY, its default), count
    + 2 after a count at or above the capacity, doubling up to the largest
    32-bit capacity, and the same two failures with the same words. A change
    to one is a change to both."""
    buffer = getattr(local, "buffer", None)
    if buffer is None:
        buffer = local.buffer = ctypes.create_string_buffer(FIRST_CAPACITY)
    while True:
        capacity = len(buffer)
        count = function(0, request, buffer, capacity)
        if count == 0:
            raise KrvError(f"the plug-in refused a response buffer of {capacity} bytes")
        # Below the capacity the count is L + 1 with L bytes complete. At or
        # above it the response was cut (or only just fitted); count + 2 bytes
        # hold it with room to spare, so the next answer is unambiguous.
        if count < capacity:
            return ctypes.string_at(buffer, count - 1)
        needed = count + 2
        if needed > _MAXIMUM_CAPACITY:
            raise KrvError(f"a response of {count} bytes is too large to receive")
        buffer = local.buffer = ctypes.create_string_buffer(max(needed, min(capacity * 2, _MAXIMUM_CAPACITY)))


def _decode(data):
    return data.decode("utf-8", "surrogateescape")


class Grouper:
    """Groups cases with the plug-in and the tables of one directory.

    The plug-in holds a single table set per process. The first Grouper of a
    process prepares its tables; later Groupers for the same directory share
    that preparation, and one for a different directory raises TableSetError
    rather than re-preparing the plug-in under the first one's callers. A
    failed preparation raises PrepareError with the plug-in's reasons and
    leaves the process free to try another directory.

    `library` names the plug-in file (or its directory); without it the
    KRV_LIBRARY environment variable, the package's own directory, a source
    checkout's build tree and the install locations are tried in that order.

    group, group_text, schema and explain may be called from many threads at
    once: the plug-in allows it after preparation, each thread has its own
    response buffer, and the GIL is released during each call.

    With process=True the Grouper is a krv.process.ProcessGrouper: it groups
    in a worker process of its own, which holds this table set whatever this
    process holds, so that one process can group with several sets (see
    ProcessGrouper for `timeout` and `threads`).
    """

    def __new__(cls, tables_dir=None, library=None, *, process=False, timeout=None, threads=None):
        if process and cls is Grouper:
            from .process import ProcessGrouper
            return super().__new__(ProcessGrouper)
        return super().__new__(cls)

    def __init__(self, tables_dir, library=None, *, process=False, timeout=None, threads=None):
        if timeout is not None or threads is not None:
            raise TypeError("timeout= and threads= are for a Grouper of process=True")
        with _lock:
            self._lib = _load_library(library)
            self.warnings = _prepare(self._lib, tables_dir)
            self.tables = _prepared[1]
        self._local = threading.local()

    @property
    def library(self):
        """The path of the loaded plug-in library."""
        return self._lib.path

    @property
    def version(self):
        """The plug-in's name and version, e.g. "KRV_2021 1.0"."""
        return self._lib.version()

    def group_text(self, request):
        """The plug-in's response to one request, as its exact JSON text.
        `request` is a dict, a JSON text or bytes. A request the plug-in cannot
        read is answered "{}", as the plug-in answers it."""
        return _decode(_call_growing(self._lib.process, encode_request(request), self._local))

    def group(self, request):
        """The response to one request as a dict (see group_text)."""
        return json.loads(self.group_text(request))

    def group_texts(self, requests):
        """The responses to a sequence of requests, as group_text gives each,
        in their order (a Grouper of process=True groups them in its worker,
        on its threads)."""
        return [self.group_text(request) for request in requests]

    def close(self):
        """Nothing to release in this process: the preparation holds for the
        process's life (a Grouper of process=True ends its worker)."""

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def schema_text(self):
        """The schema document, exactly as CS_GetSchema writes it."""
        length = self._lib.get_schema(None, 0)
        if length == 0 or length >= _MAXIMUM_CAPACITY:
            raise KrvError("the plug-in gave no schema document")
        buffer = ctypes.create_string_buffer(length + 1)
        written = self._lib.get_schema(buffer, length + 1)
        if written != length + 1:
            raise KrvError("the plug-in's schema document changed size while it was read")
        return _decode(ctypes.string_at(buffer, length))

    def schema(self):
        """The schema document as a dict."""
        return json.loads(self.schema_text())

    def known_fields(self):
        """The input items of the plug-in's modes (a KnownFields), by which
        frame columns are checked; read from the schema once."""
        known = getattr(self, "_known", None)
        if known is None:
            from .columns import KnownFields
            try:
                known = KnownFields.from_schema(self.schema())
            except (KrvError, ValueError):
                known = KnownFields()  # without a schema, names are not checked
            self._known = known
        return known

    @property
    def can_explain(self):
        """Whether the loaded library has the explanation export."""
        return self._lib.explain is not None

    def explain_text(self, request, why_not=None):
        """The explanation of one request as its JSON text: an object whose
        "Response" is the exact response of group and whose other members say
        why the case grouped as it did. `why_not` asks, in addition, why
        service lines were not assigned: a list of service-line texts, or
        "all". Raises ExplainUnavailable when the library has no CS_Explain."""
        if self._lib.explain is None:
            raise ExplainUnavailable(
                f'explanations are not available in the plug-in library "{self._lib.path}" '
                "(it has no CS_Explain export)")
        request = with_why_not(request, why_not)
        return _decode(_call_growing(self._lib.explain, encode_request(request), self._local))

    def explain(self, request, why_not=None):
        """The explanation of one request as a dict (see explain_text)."""
        return json.loads(self.explain_text(request, why_not))

    def __repr__(self):
        return f"Grouper(tables={self.tables!r}, library={str(self._lib.path)!r})"
