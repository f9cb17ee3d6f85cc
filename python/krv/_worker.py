"""The worker process of a Grouper with process=True: one table set, prepared
once, grouping what its parent sends until the parent closes the pipe.

Run as `python -m krv._worker` by krv.process, never by hand. The messages
arrive on standard input and the answers leave on what was standard output;
standard output itself is sent to standard error, so that nothing the
plug-in or a library prints can break a message.
"""

import os
import signal
import sys
import threading

from ._channel import Channel, ChannelClosed
from .errors import KrvError


def _group_all(grouper, requests, threads):
    """The responses to `requests`, in their order, grouped on up to
    `threads` threads: each takes a contiguous share, so no work is handed
    out per request."""
    texts = [None] * len(requests)
    threads = max(1, min(threads, len(requests)))
    failures = []

    def work(start, stop):
        try:
            for i in range(start, stop):
                texts[i] = grouper.group_text(requests[i])
        except BaseException as error:  # reported to the parent, never lost
            failures.append(error)

    if threads == 1:
        work(0, len(requests))
    else:
        share = -(-len(requests) // threads)
        workers = [threading.Thread(target=work, args=(start, min(start + share, len(requests))))
                   for start in range(0, len(requests), share)]
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()
    if failures:
        raise failures[0]
    return texts


def _answer(grouper, message):
    operation = message[0]
    if operation == "group":
        return _group_all(grouper, message[1], message[2])
    if operation == "schema":
        return grouper.schema_text()
    if operation == "explain":
        return grouper.explain_text(message[1], message[2])
    raise KrvError(f"the grouping worker got an unknown message {operation!r}")


def _error_message(error):
    """The error as it can travel: the package's own errors (and the usual
    argument errors) whole, any other as a KrvError naming it."""
    if isinstance(error, (KrvError, ValueError, TypeError)):
        return ("error", error)
    return ("error", KrvError(f"the grouping worker failed: {type(error).__name__}: {error}"))


def main():
    # An interrupt at the terminal (or a notebook's) is for the parent, which
    # ends this worker itself when it abandons an exchange.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    answers = os.dup(1)
    os.dup2(2, 1)
    sys.stdout = sys.stderr
    channel = Channel(0, answers, waiting=False)
    from .grouper import Grouper

    try:
        _, tables, library = channel.receive()
    except ChannelClosed:
        return 0
    try:
        grouper = Grouper(tables, library=library)
    except BaseException as error:
        channel.send(_error_message(error))
        return 0
    channel.send(("ok", {"tables": grouper.tables, "warnings": grouper.warnings, "library": str(grouper.library),
                         "version": grouper.version, "can_explain": grouper.can_explain}))
    while True:
        try:
            message = channel.receive()
        except ChannelClosed:
            return 0
        if message[0] == "close":
            return 0
        try:
            reply = ("ok", _answer(grouper, message))
        except BaseException as error:
            reply = _error_message(error)
        try:
            channel.send(reply)
        except ChannelClosed:
            return 0


if __name__ == "__main__":
    sys.exit(main())
