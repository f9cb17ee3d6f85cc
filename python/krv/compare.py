"""Comparing the results of two table sets over a frame, as
`krv-group compare --csv` compares them over a CSV file.

Every spell of the frame is grouped with both sets, each in a worker process
of its own (the plug-in holds one set per process), and each spell whose
responses differ gives one row per changed result.
"""

import json

import pandas as pd

from .errors import KrvError
from .frame import GROUPED, MAX_SPELL_ROWS, REFUSED, cut_spells, prepare_frame, split_spells, warn_spells
from .grouper import Grouper

CHANGE_COLUMNS = ["Case", "SpellId", "Episode", "Item", "Old", "New"]
RESPONSE_COLUMNS = ["Request", "OldResponse", "NewResponse"]
# The results compared, of the spell and then of each episode, in this order.
COMPARED_ITEMS = ("Success", "DominantServiceLine", "DominantNpoc", "ServiceLine", "Errors")
# How many spells go to the workers in one exchange: enough to keep their
# threads busy, few enough that the requests and responses in flight stay small.
BATCH_SPELLS = 2048


# What differs between two responses follows the rule of the C++ function
# krv::group::CompareResponses (tools/krv-group/case_comparison.h), which
# krv-group compare uses: this pure-Python package cannot link it, so
# compare_responses below is its mirror and must change with it.
def _first_member_wins(pairs):
    # A JSON reader that finds members as rapidjson does: the first of a name.
    record = {}
    for name, value in pairs:
        record.setdefault(name, value)
    return record


def _text(record, name):
    value = record.get(name) if isinstance(record, dict) else None
    return value if isinstance(value, str) else ""


def _errors(record):
    errors = record.get("Errors") if isinstance(record, dict) else None
    if not isinstance(errors, list):
        return ""
    texts = []
    for error in errors:
        text = _text(error, "Field")
        index = _text(error, "Index")
        if index:
            text += f"[{index}]"
        value = _text(error, "Value")
        if value:
            text += f' "{value}"'
        texts.append(f'{text} {_text(error, "Message")}')
    return "; ".join(texts)


def _item(record, item):
    if item == "Success":
        value = record.get("Success") if isinstance(record, dict) else None
        return ("true" if value else "false") if isinstance(value, bool) else ""
    if item == "ServiceLine":
        lines = record.get("ServiceLine") if isinstance(record, dict) else None
        return ";".join(line if isinstance(line, str) else "" for line in lines) if isinstance(lines, list) else ""
    if item == "Errors":
        return _errors(record)
    return _text(record, item)


def _parse(text):
    try:
        return json.loads(text, object_pairs_hook=_first_member_wins)
    except ValueError:
        return None


def compare_responses(before, after):
    """The results that differ between two response texts to one request,
    as (episode, item, old, new) tuples: success, dominant service line,
    NPoC, service lines (joined with ";") and errors, of the spell (episode
    None) and then of each episode (counted from 0) that both have. Two
    responses that differ only in what none of these show give one change
    of the item "Response" with the two whole texts. Empty when the texts
    are the same."""
    if before == after:
        return []
    changes = []
    a, b = _parse(before), _parse(after)
    if isinstance(a, dict) and isinstance(b, dict):
        records = [(None, a, b)]
        episodes_a, episodes_b = a.get("Episodes"), b.get("Episodes")
        if isinstance(episodes_a, list) and isinstance(episodes_b, list):
            records += [(i, ea, eb) for i, (ea, eb) in enumerate(zip(episodes_a, episodes_b))]
        for episode, ra, rb in records:
            for item in COMPARED_ITEMS:
                old, new = _item(ra, item), _item(rb, item)
                if old != new:
                    changes.append((episode, item, old, new))
    if not changes:
        changes.append((None, "Response", before, after))
    return changes


class CompareSummary:
    """The counts of krv-group compare's summary: the cases compared, those
    that differ, per item the cases in which it changed, and the moves of the
    dominant service line (of the spell or of an episode, from, to)."""

    def __init__(self):
        self.cases = 0
        self.changed = 0
        self.items = {}
        self.moves = {}

    def add(self, changes):
        """Counts one case that differs, with its compare_responses changes."""
        self.changed += 1
        for item in dict.fromkeys(item for _, item, _, _ in changes):
            self.items[item] = self.items.get(item, 0) + 1
        for episode, item, old, new in changes:
            if item == "DominantServiceLine":
                move = ("spell" if episode is None else "episode", old, new)
                self.moves[move] = self.moves.get(move, 0) + 1

    def to_dict(self):
        """The members of `krv-group compare --summary`'s JSON."""
        return {
            "Cases": self.cases,
            "Changed": self.changed,
            "Items": {item: self.items[item] for item in sorted(self.items)},
            "Moves": [{"Record": record, "From": old, "To": new, "Count": self.moves[(record, old, new)]}
                      for record, old, new in sorted(self.moves)],
        }

    def __repr__(self):
        return f"CompareSummary(cases={self.cases}, changed={self.changed}, items={self.items!r})"


def _group_both(old, new, requests):
    """The responses to `requests` under both groupers. Two worker processes
    are sent their batch before either is waited for, so they group at once."""
    from .process import ProcessGrouper

    if old is new:
        texts = old.group_texts(requests)
        return texts, texts
    if isinstance(old, ProcessGrouper) and isinstance(new, ProcessGrouper):
        with old._call_lock, new._call_lock:
            old._begin(old._group_message(requests), "grouping")
            try:
                new._begin(new._group_message(requests), "grouping")
            except BaseException:
                try:
                    old._finish("grouping")
                except Exception:
                    pass  # the first failure is the one to report
                raise
            try:
                try:
                    before = old._finish("grouping")
                finally:
                    after = new._finish("grouping")
            except KeyboardInterrupt:
                old._abandon("grouping")
                new._abandon("grouping")
                raise
            return before, after
    return old.group_texts(requests), new.group_texts(requests)


def _grouper(side, name, library, timeout, threads):
    """(the Grouper for one side, whether this call started it)."""
    if isinstance(side, Grouper):
        return side, False
    if side is None:
        raise TypeError(f"compare_frame needs {name}= (a table directory or a Grouper)")
    return Grouper(side, library=library, process=True, timeout=timeout, threads=threads), True


def compare_frame(df, mode=None, old=None, new=None, *, library=None, threads=None, timeout=None,
                  max_spell_rows=MAX_SPELL_ROWS, responses=False, summary=False):
    if not isinstance(max_spell_rows, int) or isinstance(max_spell_rows, bool) or max_spell_rows < 1:
        raise ValueError(f"max_spell_rows must be a whole number of at least 1, not {max_spell_rows!r}")
    started = []
    try:
        old_grouper, owned = _grouper(old, "old", library, timeout, threads)
        if owned:
            started.append(old_grouper)
        new_grouper, owned = _grouper(new, "new", library, timeout, threads)
        if owned:
            started.append(new_grouper)
        return _compare(df, mode, old_grouper, new_grouper, max_spell_rows, responses, summary)
    finally:
        for grouper in started:
            grouper.close()


def _compare(df, mode, old, new, max_spell_rows, responses, want_summary):
    layout, rows, positions = prepare_frame(df, mode, old.known_fields())
    spells = cut_spells(layout, rows, mode, max_spell_rows)
    warn_spells(df, *split_spells(layout, rows, positions, spells),
                [(positions[start], rows[start][layout.spell_id]) for start, _, _, state in spells
                 if state == REFUSED], max_spell_rows, stacklevel=6)
    counts = CompareSummary()
    out = []
    # Spells over the row limit are grouped under neither set: counted, never a change.
    counts.cases = sum(1 for _, _, _, state in spells if state in (GROUPED, REFUSED))
    grouped = [(start, end, group) for start, end, group, state in spells if state == GROUPED]
    for first in range(0, len(grouped), BATCH_SPELLS):
        batch = grouped[first:first + BATCH_SPELLS]
        requests = [layout.request(rows[start:end], group) for start, end, group in batch]
        before, after = _group_both(old, new, requests)
        if len(before) != len(requests) or len(after) != len(requests):
            raise KrvError("a grouper answered a batch with the wrong number of responses")
        for (start, _, _), request, a, b in zip(batch, requests, before, after):
            if a == b:
                continue
            changes = compare_responses(a, b)
            counts.add(changes)
            case = df.index[positions[start]]
            spell_id = rows[start][layout.spell_id] if layout.spell_id is not None else ""
            for episode, item, old_value, new_value in changes:
                row = [case, spell_id, pd.NA if episode is None else episode + 1, item, old_value, new_value]
                if responses:
                    row += [request, a, b]
                out.append(row)
    columns = CHANGE_COLUMNS + (RESPONSE_COLUMNS if responses else [])
    frame = pd.DataFrame(out, columns=columns, dtype=object)
    frame["Episode"] = pd.array(frame["Episode"].tolist(), dtype="Int64")
    return (frame, counts) if want_summary else frame
