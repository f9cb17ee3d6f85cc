"""Grouping with a table set of its own in a worker process.

The plug-in holds one table set per process, so a second set needs another
process. A ProcessGrouper (made with krv.Grouper(tables, process=True))
starts one worker, `python -m krv._worker` with this interpreter, which
prepares its tables and then groups what it is sent, on threads of its own.
Everything a worker answers is checked against a deadline, and a worker that
ends or stops answering raises WorkerError: a caller never hangs on it.
"""

import os
import signal
import subprocess
import sys
import tempfile
import threading
from pathlib import Path

from ._channel import Channel, ChannelClosed, ChannelTimeout, deadline_after
from ._library import find_library
from .errors import KrvError, WorkerError
from .grouper import Grouper, encode_request, with_why_not

_PACKAGE_PARENT = str(Path(__file__).resolve().parent.parent)
# How long a worker that was asked to stop, or whose pipe ended, is waited
# for before it is killed.
_END_WAIT = 5.0
# The last bytes of a worker's standard error that its WorkerError quotes.
_STDERR_TAIL = 2000


def _how_it_ended(returncode):
    if returncode is None:
        return "stopped answering"
    if returncode < 0:
        try:
            name = signal.Signals(-returncode).name
        except ValueError:
            name = f"signal {-returncode}"
        return f"was killed by {name}"
    return f"exited with status {returncode}"


def _check_timeout(timeout):
    if timeout is None:
        return None
    if isinstance(timeout, bool) or not isinstance(timeout, (int, float)) or not timeout > 0:
        raise ValueError(f"timeout must be a number of seconds above 0, or None, not {timeout!r}")
    return float(timeout)


def _check_threads(threads):
    threads = threads if threads is not None else (os.cpu_count() or 1)
    if not isinstance(threads, int) or isinstance(threads, bool) or not 1 <= threads <= 1024:
        raise ValueError(f"threads must be a whole number from 1 to 1024, not {threads!r}")
    return threads


class ProcessGrouper(Grouper):
    """A Grouper whose plug-in and table set live in a worker process of its
    own (krv.Grouper(tables, process=True)).

    It answers as a Grouper does (group, group_text, group_texts, schema,
    explain, known_fields), whatever table set this process or other workers
    hold. The worker loads the library this process would load (`library`,
    else KRV_LIBRARY and the same search) and prepares `tables_dir`; a set that
    does not prepare raises PrepareError here, with the plug-in's reasons.

    `timeout` (seconds, default None: no limit) bounds the start and every
    call: a worker that does not answer within it is killed and the call
    raises WorkerError, as does a call after the worker ended for any reason.
    `threads` (default: the number of cores) is how many threads the worker
    groups a group_texts batch on.

    Calls from several threads are taken one at a time. close() (or leaving a
    `with` block) ends the worker; so does the end of the program.
    """

    def __init__(self, tables_dir, library=None, *, process=True, timeout=None, threads=None):
        self._timeout = _check_timeout(timeout)
        self.threads = _check_threads(threads)
        self._call_lock = threading.Lock()
        self._process = None
        self._channel = None
        self._ended = None  # the WorkerError of a worker that is gone
        self._known = None
        library_path = find_library(library)
        if not isinstance(tables_dir, (str, bytes, os.PathLike)):
            raise TypeError(f"tables_dir must be a path, not {type(tables_dir).__name__}")
        self._start()
        try:
            info = self._call(("prepare", os.fspath(tables_dir), str(library_path)), what="prepare")
        except BaseException:
            self.close()
            raise
        self.tables = info["tables"]
        self.warnings = info["warnings"]
        self._library_path = Path(info["library"])
        self._version = info["version"]
        self._can_explain = info["can_explain"]

    def _start(self):
        self._stderr = tempfile.TemporaryFile(prefix="krv-worker-")
        env = dict(os.environ)
        # The worker imports this very package, wherever it was found.
        env["PYTHONPATH"] = os.pathsep.join(filter(None, [_PACKAGE_PARENT, env.get("PYTHONPATH")]))
        executable = sys.executable
        if not executable:
            raise KrvError("a grouping worker needs the path of this Python interpreter (sys.executable is empty)")
        self._process = subprocess.Popen([executable, "-m", "krv._worker"], stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, stderr=self._stderr, env=env,
                                         close_fds=True)
        # The pipes' descriptors pass to the channel, which closes them.
        self._channel = Channel(os.dup(self._process.stdout.fileno()), os.dup(self._process.stdin.fileno()),
                                waiting=True)
        self._process.stdout.close()
        self._process.stdin.close()

    @property
    def pid(self):
        """The process id of the worker (None once it was closed)."""
        return self._process.pid if self._process is not None else None

    def _stderr_tail(self):
        try:
            self._stderr.seek(0, os.SEEK_END)
            size = self._stderr.tell()
            self._stderr.seek(max(0, size - _STDERR_TAIL))
            text = self._stderr.read().decode("utf-8", "replace").strip()
        except (OSError, ValueError):
            return ""
        return "".join(f"\n  {line}" for line in text.splitlines())

    def _fail(self, what, timed_out):
        """Ends the worker after a failed exchange; returns the WorkerError."""
        process = self._process
        if timed_out:
            process.kill()
        try:
            process.wait(_END_WAIT)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        if timed_out:
            how = f"did not answer within {self._timeout:g} seconds and was killed"
        else:
            how = _how_it_ended(process.returncode)
        text = f'the grouping worker (process {process.pid}) for the tables "{self._tables_text()}" {how} ' \
               f"during {what}"
        tail = self._stderr_tail()
        error = WorkerError(text + (f"; its last messages:{tail}" if tail else ""))
        self._release()
        self._ended = error
        return error

    def _tables_text(self):
        return getattr(self, "tables", None) or "(not yet prepared)"

    def _call(self, message, what):
        with self._call_lock:
            try:
                self._begin(message, what)
                return self._finish(what)
            except KeyboardInterrupt:
                self._abandon(what)
                raise

    def _abandon(self, what):
        """Ends a worker whose answer will not be read (the caller was
        interrupted mid-exchange), so that no later call reads it instead."""
        if self._process is not None and self._ended is None:
            self._process.kill()
            self._ended = self._fail(f"{what}, interrupted", False)

    def _begin(self, message, what):
        """Sends one message (the caller holds _call_lock)."""
        if self._ended is not None:
            raise WorkerError(f"{self._ended} (the worker is gone; make a new Grouper)")
        if self._channel is None:
            raise WorkerError(f'the grouping worker for the tables "{self._tables_text()}" was closed')
        self._deadline = deadline_after(self._timeout)
        try:
            self._channel.send(message, self._deadline)
        except ChannelClosed:
            raise self._fail(what, False) from None
        except ChannelTimeout:
            raise self._fail(what, True) from None

    def _finish(self, what):
        """Receives the answer to the message _begin sent."""
        try:
            status, value = self._channel.receive(self._deadline)
        except ChannelClosed:
            raise self._fail(what, False) from None
        except ChannelTimeout:
            raise self._fail(what, True) from None
        if status == "error":
            raise value
        return value

    def group_text(self, request):
        return self._call(("group", [encode_request(request)], 1), "grouping")[0]

    def group_texts(self, requests):
        """The responses to `requests` (each a dict, a JSON text or bytes), in
        their order, grouped in the worker on `threads` threads in one
        exchange."""
        return self._call(self._group_message(requests), "grouping")

    def _group_message(self, requests):
        return ("group", [encode_request(request) for request in requests], self.threads)

    def schema_text(self):
        return self._call(("schema",), "reading the schema")

    @property
    def library(self):
        return self._library_path

    @property
    def version(self):
        return self._version

    @property
    def can_explain(self):
        return self._can_explain

    def explain_text(self, request, why_not=None):
        request = with_why_not(request, why_not)
        return self._call(("explain", encode_request(request), None), "explaining")

    def _release(self):
        if self._channel is not None:
            self._channel.close()
            self._channel = None
        if self._process is not None:
            self._process = None
        if getattr(self, "_stderr", None) is not None:
            self._stderr.close()
            self._stderr = None

    def close(self):
        """Ends the worker (waiting a few seconds for it to leave, then
        killing it). Further calls raise WorkerError."""
        with self._call_lock:
            process = self._process
            if process is None:
                return
            if self._channel is not None:
                try:
                    self._channel.send(("close",), deadline_after(_END_WAIT))
                except (ChannelClosed, ChannelTimeout):
                    pass
                self._channel.close()
                self._channel = None
            try:
                process.wait(_END_WAIT)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
            self._release()

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass

    def __repr__(self):
        return f"Grouper(tables={self._tables_text()!r}, process=True, pid={self.pid})"
