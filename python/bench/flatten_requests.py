"""Writes grouping requests (JSON Lines, as krv-synth makes them) as a flat
CSV extract in krv-group's layout: one row per episode, the lists in
numbered columns. Requests that are not spells of episodes are left out.

    /usr/bin/python3 python/bench/flatten_requests.py requests.jsonl cases.csv
"""

import csv
import json
import sys


def flatten(requests):
    """(header, rows) for the spells of `requests` (parsed JSON objects)."""
    items, lists = {}, {}
    spells = []
    for request in requests:
        spell = request.get("Spell") if isinstance(request, dict) else None
        episodes = spell.get("Episodes") if isinstance(spell, dict) else None
        if not isinstance(episodes, list) or not episodes or not isinstance(request.get("Group"), str):
            continue
        rows = []
        for episode in episodes:
            if not isinstance(episode, dict):
                rows = None
                break
            row = {}
            for name, value in episode.items():
                if name in ("Id", "SpellId"):
                    continue
                if isinstance(value, list):
                    if all(isinstance(entry, str) for entry in value):
                        lists[name] = max(lists.get(name, 0), len(value))
                        row[name] = value
                elif isinstance(value, str) and "_" not in name:
                    items.setdefault(name, None)
                    row[name] = value
            row["Id"] = episode.get("Id") if isinstance(episode.get("Id"), str) else ""
            rows.append(row)
        if rows:
            spell_id = spell.get("Id") if isinstance(spell.get("Id"), str) else ""
            spells.append((spell_id or f"ANON{len(spells)}", request["Group"], rows))
    header = ["SpellId", "Id", "Group"] + list(items)
    for name, count in lists.items():
        header += [f"{name}_{i + 1}" for i in range(count)]
    out = []
    for spell_id, group, rows in spells:
        for row in rows:
            cells = [spell_id, row["Id"], group] + [row.get(name, "") for name in items]
            for name, count in lists.items():
                values = row.get(name, [])
                cells += values + [""] * (count - len(values))
            out.append(cells)
    return header, out


def main(argv):
    if len(argv) != 3:
        sys.exit(__doc__)
    with open(argv[1], encoding="utf-8", errors="surrogateescape") as source:
        requests = []
        for line in source:
            try:
                requests.append(json.loads(line))
            except ValueError:
                pass
    header, rows = flatten(requests)
    with open(argv[2], "w", newline="", encoding="utf-8", errors="surrogateescape") as target:
        writer = csv.writer(target, lineterminator="\n")
        writer.writerow(header)
        writer.writerows(rows)
    print(f"{argv[2]}: {len(rows)} rows, {len(header)} columns")


if __name__ == "__main__":
    main(sys.argv)
