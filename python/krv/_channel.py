"""The messages between a Grouper of process=True and its worker process:
pickles, each after its length as 8 bytes (big-endian), over a pair of pipes.

Both ends are this package, so the pickles come only from a process of its
own. The parent's end waits with a deadline for every byte it writes or
reads, so that a worker that stops answering cannot hang its caller, and
reads the end of the pipe as the worker's end.
"""

import os
import pickle
import selectors
import struct
import time

_LENGTH = struct.Struct(">Q")
_CHUNK = 1 << 20


class ChannelClosed(Exception):
    """The other end closed its pipe (the worker ended)."""


class ChannelTimeout(Exception):
    """The deadline passed before the message was written or read whole."""


def _remaining(deadline):
    if deadline is None:
        return None
    left = deadline - time.monotonic()
    if left <= 0:
        raise ChannelTimeout()
    return left


def deadline_after(timeout):
    """The monotonic deadline `timeout` seconds from now (None: none)."""
    return None if timeout is None else time.monotonic() + timeout


class Channel:
    """One end: `read_fd` and `write_fd` are pipe ends this object owns.
    With `waiting` (the parent's end) the pipes are non-blocking and every
    send and receive honours a deadline; without it (the worker's end) they
    block. Not thread-safe: one message at a time in each direction."""

    def __init__(self, read_fd, write_fd, waiting):
        self._read_fd = read_fd
        self._write_fd = write_fd
        self._waiting = waiting
        if waiting:
            os.set_blocking(read_fd, False)
            os.set_blocking(write_fd, False)
            self._reader = selectors.DefaultSelector()
            self._reader.register(read_fd, selectors.EVENT_READ)
            self._writer = selectors.DefaultSelector()
            self._writer.register(write_fd, selectors.EVENT_WRITE)

    def send(self, message, deadline=None):
        data = pickle.dumps(message, protocol=pickle.HIGHEST_PROTOCOL)
        self._write(_LENGTH.pack(len(data)), deadline)
        self._write(data, deadline)

    def receive(self, deadline=None):
        (length,) = _LENGTH.unpack(self._read(_LENGTH.size, deadline))
        return pickle.loads(self._read(length, deadline))

    def _write(self, data, deadline):
        view = memoryview(data)
        while view:
            if self._waiting:
                if not self._writer.select(_remaining(deadline)):
                    _remaining(deadline)
                    continue
            try:
                written = os.write(self._write_fd, view[:_CHUNK])
            except BlockingIOError:
                continue
            except (BrokenPipeError, ConnectionResetError):
                raise ChannelClosed() from None
            view = view[written:]

    def _read(self, size, deadline):
        parts = []
        while size:
            if self._waiting:
                if not self._reader.select(_remaining(deadline)):
                    _remaining(deadline)
                    continue
            try:
                part = os.read(self._read_fd, min(size, _CHUNK))
            except BlockingIOError:
                continue
            if not part:
                raise ChannelClosed()
            parts.append(part)
            size -= len(part)
        return b"".join(parts)

    def close(self):
        for fd in (self._read_fd, self._write_fd):
            try:
                os.close(fd)
            except OSError:
                pass
        if self._waiting:
            self._reader.close()
            self._writer.close()
        self._read_fd = self._write_fd = -1
