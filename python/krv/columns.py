"""Checks of a frame's column names against the plug-in's schema, as
krv-group checks a CSV header: a column that is no input item of the
plug-in is passed on as an item of its own name, with a warning and the
known name it most likely meant."""

_ASCII_LOWER = bytes.maketrans(b"ABCDEFGHIJKLMNOPQRSTUVWXYZ", b"abcdefghijklmnopqrstuvwxyz")


# Items a request may carry that the schema does not list as input fields:
# the gate of an episode (read by the rules' gate conditions), the loop-back
# items (sent and asked back) and the APC check number. krv-group knows the same.
REQUEST_ITEMS_BEYOND_SCHEMA = ("GateTriggerField", "GateTriggerPos", "Loopback1", "Loopback2", "Loopback3", "CSNum")


class KnownFields:
    """The input items of the plug-in's modes, from its schema: single
    values and lists (the "stringarray" fields, filled from numbered
    columns). Empty when the schema names none: names are then not checked."""

    def __init__(self, items=(), lists=(), modes=None):
        self.items = sorted(set(items), key=_bytes)
        self.lists = sorted(set(lists), key=_bytes)
        # Each mode's name with the most episodes it groups in a spell
        # ("MaxEpisodes", 0 when the schema does not say).
        self.modes = dict(modes or {})

    @classmethod
    def from_schema(cls, schema):
        items, lists, names = set(), set(), {}
        spell_episode = schema.get("SpellEpisode") if isinstance(schema, dict) else None
        modes = spell_episode.get("Modes") if isinstance(spell_episode, dict) else None
        if isinstance(modes, list):
            items.update(REQUEST_ITEMS_BEYOND_SCHEMA)
        for mode in modes if isinstance(modes, list) else []:
            name = mode.get("Name") if isinstance(mode, dict) else None
            if isinstance(name, str) and name and name not in names:
                most = mode.get("MaxEpisodes")
                names[name] = most if type(most) is int and 0 <= most < 2**64 else 0
            for member in ("InputSpellFields", "InputEpisodeFields"):
                fields = mode.get(member) if isinstance(mode, dict) else None
                for field in fields if isinstance(fields, list) else []:
                    name = field.get("Name") if isinstance(field, dict) else None
                    if not isinstance(name, str) or not name:
                        continue
                    (lists if field.get("Type") == "stringarray" else items).add(name)
        return cls(items, lists, names)

    def __bool__(self):
        return bool(self.items or self.lists)


def _bytes(text):
    return text.encode("utf-8", "surrogateescape")


def _edit_distance(a, b):
    row = list(range(len(b) + 1))
    for i in range(1, len(a) + 1):
        diagonal, row[0] = row[0], i
        for j in range(1, len(b) + 1):
            above = row[j]
            row[j] = min(row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1]))
            diagonal = above
    return row[len(b)]


def nearest(name, candidates):
    """The candidate closest to `name`: the same but for case, else one
    within a couple of edits (fewer for short names); "" when none is close.
    Compared as UTF-8 bytes, case folded for ASCII letters only."""
    lower = _bytes(name).translate(_ASCII_LOWER)
    best, best_distance = "", max(1, min(2, len(_bytes(name)) // 4)) + 1
    for candidate in candidates:
        distance = _edit_distance(lower, _bytes(candidate).translate(_ASCII_LOWER))
        if distance < best_distance:
            best, best_distance = candidate, distance
    return best


def unknown_columns(header, known, split_numbered):
    """(name, suggestion) for each column of `header` that is none of the
    known input items, in column order; the suggestion may be ""."""
    singles = ["SpellId", "Id", "Group"] + known.items
    unknown = []
    for name in header:
        if not name or name in singles:
            continue
        numbered = split_numbered(name)
        if numbered is not None:
            list_name = numbered[0]
            if list_name in known.lists:
                continue
            match = nearest(list_name, known.lists)
            unknown.append((name, match + name[len(list_name):] if match else ""))
            continue
        if name in known.lists:
            continue  # warned about as a single-valued list already
        # "Diagnosis1": a list entry without its underscore.
        stem = name.rstrip("0123456789")
        if stem and len(stem) < len(name):
            match = nearest(stem, known.lists)
            if match:
                unknown.append((name, f"{match}_{name[len(stem):]}"))
                continue
        unknown.append((name, nearest(name, singles)))
    return unknown


def unknown_column_warning(where, name, suggestion):
    if not suggestion:
        return (f'{where}: the column "{name}" is no input item of the plug-in; it is passed on as an item '
                "of that name")
    return (f'{where}: the column "{name}" is no input item of the plug-in; did you mean "{suggestion}"? '
            "It is passed on as an item of its own name")
