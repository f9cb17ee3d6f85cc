"""Grouping a pandas DataFrame of episodes in the flat layout of
`krv-group --csv`, with results in the columns of its output."""

import json
import math
import re
import warnings

import pandas as pd

from .columns import unknown_column_warning, unknown_columns
from .errors import LayoutError
from .summary import Summary

RESULT_COLUMNS = [
    "SpellId", "Id", "Success", "DominantServiceLine", "DominantNpoc", "ServiceLine",
    "SpellSuccess", "SpellDominantServiceLine", "SpellDominantNpoc", "Errors",
]
MODES = ("APC", "NAC")

# The plug-in's item lists, which a single column cannot fill.
_LIST_ITEMS = ("Diagnosis", "Procedure", "ServiceLine")
_NUMBERED = re.compile(r"(.+)_([0-9]+)\Z", re.DOTALL)
_NOT_GROUPED = "not grouped: the plug-in did not accept the request"


class LayoutWarning(UserWarning):
    """A column that will not do what its name suggests, or rows that the
    plug-in takes otherwise than their writer likely meant."""


def _split_numbered(name):
    """NAME_N as (NAME, N without leading zeros), else None."""
    match = _NUMBERED.match(name)
    if match is None:
        return None
    digits = match.group(2).lstrip("0") or "0"
    return match.group(1), digits


class FrameLayout:
    """What the columns of a frame mean, as krv-group reads a CSV header:
    "SpellId", "Id" and "Group" are special, NAME_N is entry N of the list
    NAME (entries in number order), any other name is a single-valued episode
    item, and a column with an empty name is ignored. Raises LayoutError for
    a column name that is not a text, a name given twice, or two columns for
    one list entry; warns (LayoutWarning) for a single "Diagnosis",
    "Procedure" or "ServiceLine" column."""

    def __init__(self, columns):
        self.columns = list(columns)
        self.spell_id = self.id = self.group = None
        self.items = []   # (name, column position)
        self.lists = []   # (name, [column positions in entry order])
        self.warnings = []
        seen = set()
        lists = {}
        for position, name in enumerate(self.columns):
            if not isinstance(name, str):
                raise LayoutError(f"the frame's columns: the column {name!r} is not named by a text; "
                                  "the columns are named as in a CSV header row")
            if name == "":
                continue
            if name in seen:
                raise LayoutError(f'the frame\'s columns: the column "{name}" appears twice')
            seen.add(name)
            numbered = _split_numbered(name)
            if name == "SpellId":
                self.spell_id = position
            elif name == "Id":
                self.id = position
            elif name == "Group":
                self.group = position
            elif numbered is not None:
                list_name, number = numbered
                entries = lists.setdefault(list_name, {})
                if number in entries:
                    raise LayoutError(f'the frame\'s columns: the column "{name}" is a second column for '
                                      f'entry {number} of "{list_name}"')
                entries[number] = position
            else:
                self.items.append((name, position))
                if name in _LIST_ITEMS:
                    self.warnings.append(
                        f'the frame\'s columns: the column "{name}" holds a single value; the list "{name}" '
                        f'is read from numbered columns such as "{name}_1"')
        for list_name, entries in lists.items():
            ordered = sorted(entries.items(), key=lambda entry: (len(entry[0]), entry[0]))
            self.lists.append((list_name, [position for _, position in ordered]))

    def list_column(self, list_name, index):
        """The name of the column that holds entry `index` (zero-based, as
        the plug-in's errors count) of the list `list_name`, or ""."""
        for name, positions in self.lists:
            if name == list_name:
                return self.columns[positions[index]] if index < len(positions) else ""
        return ""

    def has_item_column(self, name):
        """Whether a single-valued column is named `name`."""
        return any(item == name for item, _ in self.items)

    def request(self, rows, group):
        """The request for the spell of `rows` (lists of cell texts) in mode
        `group`, as a JSON text with the members in krv-group's order."""
        spell = {}
        spell_id = rows[0][self.spell_id] if self.spell_id is not None else ""
        if spell_id:
            spell["Id"] = spell_id
        episodes = []
        for row in rows:
            episode = {}
            if self.id is not None and row[self.id]:
                episode["Id"] = row[self.id]
            if self.spell_id is not None and row[self.spell_id]:
                episode["SpellId"] = row[self.spell_id]
            for name, position in self.items:
                if row[position]:
                    episode[name] = row[position]
            for name, positions in self.lists:
                entries = [row[position] for position in positions]
                while entries and not entries[-1]:
                    entries.pop()
                if entries:
                    episode[name] = entries
            episodes.append(episode)
        spell["Episodes"] = episodes
        request = {"Group": group, "Spell": spell}
        if group == "NAC":
            # NAC writes no spell results and no service-line list by itself.
            request["ExtraSpellItems"] = ["DominantServiceLine", "DominantNpoc"]
            request["ExtraEpisodeItems"] = ["ServiceLine"]
        return json.dumps(request, ensure_ascii=False, separators=(",", ":"))


def _cell_error(frame, column, position, value):
    label = frame.index[position]
    return LayoutError(
        f'row {position + 1} (index {label!r}), column "{column}": the cell {value!r} is not a text; '
        "cells are texts as in a CSV file (read it with krv.read_csv, or pandas with dtype=str and "
        "keep_default_na=False, so that codes such as \"01\" keep their leading zeros)")


def _cell_text(value):
    """A cell as text, or None when it is of a kind that has no faithful text."""
    if isinstance(value, str):
        return value
    if value is None or value is pd.NA or value is pd.NaT:
        return ""
    if isinstance(value, float):
        return "" if math.isnan(value) else None
    if isinstance(value, bool):
        return None
    if isinstance(value, int):
        return str(value)
    try:
        import numpy as np
    except ImportError:  # pragma: no cover - pandas brings numpy
        return None
    if isinstance(value, np.bool_):
        return None
    if isinstance(value, np.integer):
        return str(int(value))
    if isinstance(value, np.floating):
        return "" if np.isnan(value) else None
    return None


def frame_cells(frame):
    """The frame's cells as one list of texts per column. An empty cell is
    "" and so is a missing one (None, NaN); a whole number is written in
    decimal. Raises LayoutError naming the row and column of any other cell
    (a fractional number, a flag, an object), which has no faithful text:
    of several such cells, the first in row order, then column order, as a
    reader of rows meets them."""
    columns = []
    refused = None  # (row, column position, value) of the first cell without a text
    for position in range(frame.shape[1]):
        values = frame.iloc[:, position].tolist()
        texts = []
        for row, value in enumerate(values):
            text = _cell_text(value)
            if text is None:
                if refused is None or row < refused[0]:
                    refused = (row, position, value)
                break
            texts.append(text)
        columns.append(texts)
    if refused is not None:
        row, position, value = refused
        raise _cell_error(frame, frame.columns[position], row, value)
    return columns


def check_mode(mode, layout, what="the frame"):
    if mode is not None and mode not in MODES:
        raise ValueError(f'mode must be "APC" or "NAC", not {mode!r}')
    if layout.group is None and mode is None:
        raise LayoutError(f'{what} has no Group column; give the mode with mode="APC" or mode="NAC"')


# As krv-group: a spell of more rows is not grouped (its request and response
# would grow without bound), and it says so on each row.
MAX_SPELL_ROWS = 10000
GROUPED, REFUSED, CONTINUED = "grouped", "refused", "continued"


def long_spell_reason(max_spell_rows):
    return f"not grouped: the spell has more than {max_spell_rows} rows (--max-spell-rows)"


# Cutting rows into spells and finding the split ones follow the rule of the
# C++ class krv::host::SpellCutter (tools/host/spell_cutter.h), which
# krv-group and the native frame path use: this pure-Python path cannot link
# it, so cut_spells and split_spells below are its mirror and must change
# with it.
def cut_spells(layout, rows, mode, max_spell_rows=MAX_SPELL_ROWS):
    """The spells of `rows` (lists of cell texts, blank rows removed) as
    (first row, end row, mode, state) tuples: consecutive rows with the same
    non-empty SpellId and the same Group cell form one spell. A spell of more
    than `max_spell_rows` rows comes in pieces of at most that many rows,
    none grouped: the first REFUSED, the others CONTINUED."""
    spells = []
    spell_col, group_col = layout.spell_id, layout.group
    start = 0
    count = len(rows)
    while start < count:
        first = rows[start]
        spell_id = first[spell_col] if spell_col is not None else ""
        group_cell = first[group_col] if group_col is not None else ""
        end = start + 1
        if spell_id:
            while (end < count and rows[end][spell_col] == spell_id
                   and (group_col is None or rows[end][group_col] == group_cell)):
                end += 1
        group = group_cell or (mode or "")
        if end - start <= max_spell_rows:
            spells.append((start, end, group, GROUPED))
        else:
            for piece in range(start, end, max_spell_rows):
                spells.append((piece, min(end, piece + max_spell_rows), group,
                               REFUSED if piece == start else CONTINUED))
        start = end
    return spells


def warn_long_spells(frame, refused, max_spell_rows, stacklevel=4):
    """Warns about spells that were not grouped for their length: `refused`
    holds (row, SpellId) of each."""
    for row, spell_id in refused:
        warnings.warn(f'row {row + 1} (index {frame.index[row]!r}): the spell "{spell_id}" has more than '
                      f"{max_spell_rows} rows (max_spell_rows); it is not grouped", LayoutWarning,
                      stacklevel=stacklevel)


SPLIT_REPORTS = 100


def warn_split_spells(frame, splits, count, stacklevel=4):
    """Warns about spells whose SpellId an earlier spell had, separated by
    other rows: `splits` holds (row, first row, SpellId) of the first
    SPLIT_REPORTS of them, `count` how many there were."""
    for row, first, spell_id in splits:
        warnings.warn(
            f'row {row + 1} (index {frame.index[row]!r}): the rows of SpellId "{spell_id}" do not follow '
            f"each other (an earlier one is on row {first + 1}); they are grouped as separate spells",
            LayoutWarning, stacklevel=stacklevel)
    if count > len(splits):
        warnings.warn(f"{count - len(splits)} more spells split by other rows were not reported",
                      LayoutWarning, stacklevel=stacklevel)


def warn_spells(frame, splits, count, refused, max_spell_rows, stacklevel=5):
    """The warnings of warn_split_spells and warn_long_spells together, in
    the order of their rows, as krv-group gives them while it reads; the
    count of unreported split spells comes last."""
    events = sorted([(row, 0, (row, first, spell_id)) for row, first, spell_id in splits]
                    + [(row, 1, (row, spell_id)) for row, spell_id in refused])
    for _, kind, event in events:
        if kind == 0:
            warn_split_spells(frame, [event], 1, stacklevel=stacklevel + 1)
        else:
            warn_long_spells(frame, [event], max_spell_rows, stacklevel=stacklevel + 1)
    if count > len(splits):
        warnings.warn(f"{count - len(splits)} more spells split by other rows were not reported",
                      LayoutWarning, stacklevel=stacklevel)


def split_spells(layout, rows, positions, spells):
    """(splits, count) for warn_split_spells, from the spells of cut_spells
    over `rows` (at frame positions `positions`)."""
    splits, count = [], 0
    if layout.spell_id is None:
        return splits, count
    first_rows, previous = {}, None
    for start, _, _, state in spells:
        if state == CONTINUED:
            continue
        spell_id = rows[start][layout.spell_id]
        if not spell_id or spell_id == previous:  # a change of Group only
            continue
        previous = spell_id
        first = first_rows.setdefault(spell_id, positions[start])
        if first != positions[start]:
            count += 1
            if count <= SPLIT_REPORTS:
                splits.append((positions[start], first, spell_id))
    return splits, count


def _text(record, name):
    if not isinstance(record, dict):
        return ""
    value = record.get(name)
    return value if isinstance(value, str) else ""


def _flag(record):
    if record is None:
        return ""
    return "true" if isinstance(record, dict) and record.get("Success") is True else "false"


def item_name(error, layout):
    """The item of an error as krv-group names it: Field, or for an entry of
    a list the column that holds it, or that would hold it when a single
    column of the list's name was given ("Diagnosis_1"), else Field[Index]."""
    field = _text(error, "Field")
    index = _text(error, "Index")
    if not index:
        return field
    # An index of digits only, as the tool reads it into a size.
    if index.isascii() and index.isdigit() and int(index) < 2**64:
        position = int(index)
        column = layout.list_column(field, position)
        if column:
            return column
        if position < 2**64 - 1 and layout.has_item_column(field):
            return f"{field}_{position + 1}"
    return f"{field}[{index}]"


def describe_error(error, in_spell_list, layout):
    """One error object as krv-group writes it: the item (item_name),
    "Value", the message, and "(spell)" for an error about the spell."""
    text = item_name(error, layout)
    value = _text(error, "Value")
    if value:
        text += f' "{value}"'
    text += " " + _text(error, "Message")
    if in_spell_list or _text(error, "Section") == "spell":
        text += " (spell)"
    return text


def _errors(record, in_spell_list, layout):
    errors = record.get("Errors") if isinstance(record, dict) else None
    if not isinstance(errors, list):
        return []
    return [describe_error(error, in_spell_list, layout) for error in errors]


def result_rows(response, rows, layout, not_grouped="", habits=None):
    """The output rows (lists of ten texts, RESULT_COLUMNS) of one spell
    from its response: one per input row, the spell's results on each.
    `not_grouped`, when given, is the reason for a response without
    "Episodes". With `habits` (an ExportHabits started on the spell), each
    episode's errors and outcome go to it too."""
    episodes = response.get("Episodes") if isinstance(response, dict) else None
    grouped = isinstance(episodes, list)
    spell = response if grouped else None
    spell_errors = "; ".join(_errors(spell, True, layout)) if grouped else (not_grouped or _NOT_GROUPED)
    out = []
    for i, row in enumerate(rows):
        episode = episodes[i] if grouped and i < len(episodes) else None
        errors = "; ".join(_errors(episode, False, layout))
        if habits is not None and episode is not None:
            habits.episode(i, episode, row[layout.spell_id] if layout.spell_id is not None else "")
        if spell_errors:
            errors = f"{errors}; {spell_errors}" if errors else spell_errors
        service_lines = episode.get("ServiceLine") if isinstance(episode, dict) else None
        joined = ";".join(entry if isinstance(entry, str) else "" for entry in service_lines) \
            if isinstance(service_lines, list) else ""
        out.append([
            row[layout.spell_id] if layout.spell_id is not None else "",
            row[layout.id] if layout.id is not None else "",
            _flag(episode),
            _text(episode, "DominantServiceLine"),
            _text(episode, "DominantNpoc"),
            joined,
            _flag(spell),
            _text(spell, "DominantServiceLine"),
            _text(spell, "DominantNpoc"),
            errors,
        ])
    return out


# The export habits follow the C++ classes krv::host::ExportHabitFinder and
# ExportHabitTally (tools/host/export_habit_finder.h, export_habit_tally.h),
# which krv-group and the native frame path use; this is their mirror for the
# pure-Python path and must change with them.
_INVALID = "is invalid"
_MODE_CASE, _UPPER_CASE, _DECIMAL_POINT, _LATER_ROWS = range(4)
_COUNTED = ("spells", "cells", "cells", "spells")
_KEPT_ANSWERS = 4096
_ASCII_UPPER = str.maketrans("abcdefghijklmnopqrstuvwxyz", "ABCDEFGHIJKLMNOPQRSTUVWXYZ")


def _without_decimal_point(value):
    """The whole number that `value` writes with a decimal point and only
    zeros after it ("40.0" gives "40"), or ""."""
    whole, point, fraction = value.partition(".")
    if not point or fraction.strip("0"):
        return ""
    digits = whole[1:] if whole[:1] in ("-", "+") else whole
    if not digits or any(c not in "0123456789" for c in digits):
        return ""
    return whole


class ExportHabits:
    """The places where a frame differs from what the plug-in takes in the
    ways that spreadsheets and exports commonly bring about: a Group that is
    a mode but for its letter case, a code invalid as given but valid in
    upper case, a whole number with a decimal point, rows of a spell beyond
    the episodes its mode groups. Whether a changed value is valid is asked
    of the plug-in by a request of that one item. The first of each kind is
    kept with its frame position, the others counted."""

    def __init__(self, grouper, modes, layout):
        self._grouper = grouper
        self._modes = modes
        self._layout = layout
        self._valid = {}
        self._entries = [None] * 4  # [position, text, count] by kind
        self._group = ""
        self._positions = []
        self._max_episodes = 0
        self._later_found = False

    def start_spell(self, group, positions):
        """Starts the spell of the rows at frame `positions` in mode `group`."""
        self._group, self._positions = group, positions
        self._max_episodes, self._later_found = 0, False
        if not self._modes or not group:
            return
        if group in self._modes:
            self._max_episodes = self._modes[group]
            return
        for mode in sorted(self._modes, key=lambda name: name.encode("utf-8", "surrogateescape")):
            if mode.translate(_ASCII_UPPER) == group.translate(_ASCII_UPPER):
                self._found(_MODE_CASE, 0, f'Group "{group}" is no mode of the plug-in, but "{mode}" is: modes '
                                           "are compared in their letter case, so the spell is not grouped")
                return

    def episode(self, row, episode, spell_id):
        """The answer's episode for row `row` of the spell."""
        errors = episode.get("Errors") if isinstance(episode, dict) else None
        errors = errors if isinstance(errors, list) else []
        for error in errors:
            self._error(row, error)
        success = isinstance(episode, dict) and episode.get("Success") is True
        if (self._max_episodes == 0 or row < self._max_episodes or success or errors
                or self._later_found):
            return
        self._later_found = True
        most = self._max_episodes
        spell_id = spell_id.split("\0", 1)[0]
        self._found(_LATER_ROWS, row,
                    f'the spell "{spell_id}" has {len(self._positions)} rows, but the {self._group} mode groups '
                    f'at most {most} {"episode" if most == 1 else "episodes"} of a spell: the later rows come '
                    "back unsuccessful, with no errors")

    def _error(self, row, error):
        value = _text(error, "Value")
        if _text(error, "Message") != _INVALID or not value or _text(error, "Section") == "spell":
            return
        kind, candidate = _UPPER_CASE, ""
        if any("a" <= c <= "z" for c in value):
            candidate = value.translate(_ASCII_UPPER)
        else:
            kind, candidate = _DECIMAL_POINT, _without_decimal_point(value)
        field = _text(error, "Field")
        if not candidate or not self._is_valid(field, bool(_text(error, "Index")), candidate):
            return
        reason = ("codes are compared in their letter case" if kind == _UPPER_CASE
                  else "whole numbers are taken without a decimal point")
        self._found(kind, row, f'{item_name(error, self._layout)} "{value}" is invalid, but "{candidate}" is '
                               f"valid: {reason}")

    def _is_valid(self, field, in_list, value):
        key = (self._group, field, in_list, value)
        if key in self._valid:
            return self._valid[key]
        request = {"Group": self._group, "Spell": {"Episodes": [{field: [value] if in_list else value}]}}
        valid = _accepts(self._grouper.group_text(json.dumps(request, ensure_ascii=False)), field)
        if len(self._valid) < _KEPT_ANSWERS:
            self._valid[key] = valid
        return valid

    def _found(self, kind, row, text):
        if row >= len(self._positions):
            return
        entry = self._entries[kind]
        if entry is None:
            self._entries[kind] = [self._positions[row], text, 1]
        else:
            entry[2] += 1

    def entries(self):
        """(frame position, warning) of the first of each kind found, in the
        order of the kinds, with the count when there were more."""
        out = []
        for kind, entry in enumerate(self._entries):
            if entry is not None:
                position, text, count = entry
                out.append((position, text + (f" ({count} {_COUNTED[kind]} in all)" if count > 1 else "")))
        return out


def _accepts(response, field):
    """Whether the answer to a request of one item says nothing against it."""
    try:
        document = json.loads(response)
    except ValueError:
        return False
    episodes = document.get("Episodes") if isinstance(document, dict) else None
    if not isinstance(episodes, list) or not episodes:
        return False
    errors = episodes[0].get("Errors") if isinstance(episodes[0], dict) else None
    if not isinstance(errors, list):
        return True
    return not any(_text(error, "Field") == field and _text(error, "Message") == _INVALID for error in errors)


def warn_habits(frame, habits, stacklevel=4):
    """Warns about the export habits found: (frame position, text) each."""
    for position, text in habits:
        warnings.warn(f"row {position + 1} (index {frame.index[position]!r}): {text}", LayoutWarning,
                      stacklevel=stacklevel)


def frame_layout(df, mode, known, stacklevel=4):
    """The frame's layout, after the checks krv-group makes of a header:
    LayoutError for columns it refuses or a missing mode, LayoutWarning for
    columns that will not do what their name suggests and for columns that
    are none of `known` (the plug-in's input items, a KnownFields)."""
    if not isinstance(df, pd.DataFrame):
        raise TypeError(f"expected a pandas DataFrame, not {type(df).__name__}")
    layout = FrameLayout(df.columns)
    for warning in layout.warnings:
        warnings.warn(warning, LayoutWarning, stacklevel=stacklevel)
    if known:
        for name, suggestion in unknown_columns(layout.columns, known, _split_numbered):
            warnings.warn(unknown_column_warning("the frame's columns", name, suggestion), LayoutWarning,
                          stacklevel=stacklevel)
    check_mode(mode, layout)
    return layout


def prepare_frame(df, mode, known):
    """The layout, the rows of texts and the positions of the frame's
    non-blank rows (krv-group skips rows whose cells are all empty)."""
    layout = frame_layout(df, mode, known, stacklevel=5)
    columns = frame_cells(df)
    rows = [list(row) for row in zip(*columns)] if columns else [[] for _ in range(len(df))]
    keep = [i for i, row in enumerate(rows) if any(row)]
    if len(keep) != len(rows):
        rows = [rows[i] for i in keep]
    return layout, rows, keep


def result_frame(out_rows, index):
    frame = pd.DataFrame(out_rows, columns=RESULT_COLUMNS, index=index, dtype=object)
    if not out_rows:
        frame = pd.DataFrame({name: pd.Series([], dtype=object) for name in RESULT_COLUMNS}, index=index)
    return frame


# How many spells group_frame_python hands its grouper at once.
BATCH_SPELLS = 2048


def group_frame_python(grouper, df, mode, want_summary, max_spell_rows=MAX_SPELL_ROWS):
    """group_frame without the native extension: one request per spell
    through the exported C interface."""
    layout, rows, positions = prepare_frame(df, mode, grouper.known_fields())
    index = df.index if len(positions) == len(df) else df.index[positions]
    spells = cut_spells(layout, rows, mode, max_spell_rows)
    warn_spells(df, *split_spells(layout, rows, positions, spells),
                [(positions[start], rows[start][layout.spell_id]) for start, _, _, state in spells
                 if state == REFUSED], max_spell_rows)
    summary = Summary() if want_summary else None
    reason = long_spell_reason(max_spell_rows)
    habits = ExportHabits(grouper, grouper.known_fields().modes, layout)
    out = []
    # The requests go to the grouper a batch at a time (one exchange each
    # with a Grouper of process=True).
    for first in range(0, len(spells), BATCH_SPELLS):
        batch = spells[first:first + BATCH_SPELLS]
        texts = iter(grouper.group_texts([layout.request(rows[start:end], group)
                                          for start, end, group, state in batch if state == GROUPED]))
        for start, end, group, state in batch:
            spell_rows = rows[start:end]
            if state != GROUPED:
                if summary is not None and state == REFUSED:
                    summary.add_refused("SpellId", "has more rows than --max-spell-rows")
                out.extend(result_rows({}, spell_rows, layout, reason))
                continue
            habits.start_spell(group, positions[start:end])
            response = json.loads(next(texts))
            if summary is not None:
                summary.add(response)
            out.extend(result_rows(response, spell_rows, layout, habits=habits))
    warn_habits(df, habits.entries())
    return result_frame(out, index), summary


def read_csv(path, **options):
    """Reads a flat CSV extract into a DataFrame of texts, as krv-group reads
    it: every cell a text, an empty cell "", nothing guessed as a number or
    a missing value."""
    options.setdefault("dtype", str)
    options.setdefault("keep_default_na", False)
    options.setdefault("na_filter", False)
    options.setdefault("skip_blank_lines", True)
    options.setdefault("encoding", "utf-8-sig")
    return pd.read_csv(path, **options)
