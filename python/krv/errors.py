"""The exceptions of the krv package.

Every exception the package raises on purpose derives from KrvError, so that a
caller can catch the package's own failures in one place. They carry plain
texts and pickle with their arguments, so that a Dask worker can send them back
to the client whole.
"""


class KrvError(Exception):
    """A failure of the krv package: the message says what and where."""


class LibraryNotFound(KrvError):
    """The plug-in library could not be found or loaded."""


class PrepareError(KrvError):
    """CS_Prepare returned false for a table directory.

    `directory` is the text handed to the plug-in; `messages` holds the lines of
    CS_LastPrepareMessage, the plug-in's reasons (which file, row, rule or list).
    """

    def __init__(self, directory, messages):
        self.directory = directory
        self.messages = list(messages)
        text = f'cannot prepare the tables in "{directory}":'
        if self.messages:
            text += "".join(f"\n  {line}" for line in self.messages)
        else:
            text += "\n  (the plug-in gave no reason)"
        super().__init__(text)

    def __reduce__(self):
        return (type(self), (self.directory, self.messages))


class TableSetError(KrvError):
    """A second, different table set (or plug-in library) was asked for in a
    process that already uses one. The plug-in holds a single processor per
    process; grouping with another table set needs another process."""


class LayoutError(KrvError):
    """A frame's columns or cells cannot be turned into grouping requests."""


class SpellSplitError(KrvError):
    """The rows of one spell reach two partitions of a Dask DataFrame."""


class ExplainUnavailable(KrvError):
    """The loaded plug-in library has no explanation export (CS_Explain)."""


class WorkerError(KrvError):
    """A grouping worker process (Grouper(..., process=True), compare_frame)
    ended, or did not answer within its timeout. The message names its table
    set, how it ended and the last lines it wrote to standard error; the
    worker is gone afterwards and its Grouper can no longer group."""
