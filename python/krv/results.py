"""The results of group_frame as pandas users expect them, and back to the
bytes of krv-group --csv.

group_frame's frame has the columns of krv-group --csv's output. Its two
success columns are booleans, nullable (pandas' "boolean" dtype) because a
row that was not grouped has none; every other column holds texts.
to_csv writes the frame exactly as krv-group --csv writes its output, so
that files made either way compare byte for byte.
"""

import numpy as np

BOOLEAN_COLUMNS = ("Success", "SpellSuccess")

# What a boolean cell is in krv-group's output.
_TEXTS = {True: "true", False: "false"}


def with_booleans(frame):
    """`frame` (of texts) with its success columns as nullable booleans:
    "true" and "false" as such, an empty cell as missing."""
    import pandas as pd

    for name in BOOLEAN_COLUMNS:
        cells = frame[name].to_numpy(dtype=object)
        values = cells == "true"
        missing = ~(values | (cells == "false"))
        frame[name] = pd.arrays.BooleanArray(np.asarray(values, dtype=bool), np.asarray(missing, dtype=bool))
    return frame


def _cell(value):
    if value is None or value is True or value is False:
        return _TEXTS.get(value, "")
    if isinstance(value, (bool, np.bool_)):
        return _TEXTS[bool(value)]
    if not isinstance(value, str):
        import pandas as pd

        if pd.isna(value):
            return ""
        return str(value)
    if "," in value or '"' in value or "\r" in value or "\n" in value:
        return '"' + value.replace('"', '""') + '"'
    return value


def csv_text(frame):
    """The text that krv-group --csv writes for these results: its header,
    one line per row, cells quoted only when they hold a comma, a quote or a
    line end."""
    lines = [",".join(map(_cell, frame.columns))]
    for row in frame.itertuples(index=False, name=None):
        lines.append(",".join(map(_cell, row)))
    return "\n".join(lines) + "\n"


def to_csv(frame, path):
    """Writes group_frame's results to `path` as krv-group --csv writes them
    (UTF-8, texts that came in undecodable written back as the bytes they
    were)."""
    data = csv_text(frame).encode("utf-8", "surrogateescape")
    with open(path, "wb") as file:
        file.write(data)
