"""A seeded generator of flat CSV extracts for the demo table set: spells of
one to four episodes in both modes, valid codes mostly, with invalid and
empty cells, spells without an id, cells that need quoting, and list columns
out of number order."""

import csv
import random
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]

ITEMS = ["PROCODET", "Age", "SEX", "CLASSPAT", "ADMIMETH", "MAINSPEF", "TRETSPEF", "ATTENDED",
         "REFSOURC"]
# Out of number order on purpose: the entries follow the numbers.
DIAGNOSES = ["Diagnosis_1", "Diagnosis_2", "Diagnosis_3", "Diagnosis_10", "Diagnosis_4",
             "Diagnosis_5", "Diagnosis_6", "Diagnosis_7", "Diagnosis_8", "Diagnosis_09"]
PROCEDURES = ["Procedure_1", "Procedure_2", "Procedure_3", "Procedure_4", "Procedure_6"]
HEADER = (["SpellId", "Id", "Group"] + ITEMS + ["GateTriggerField", "GateTriggerPos"]
          + DIAGNOSES + PROCEDURES + ["Note"])


def _validation_lists():
    lists = {}
    with open(REPO / "data" / "demo" / "ValidationLists.csv", newline="") as source:
        for row in csv.reader(source):
            if len(row) >= 2:
                lists.setdefault(row[0], []).append(row[1])
    return lists


def _value(rng, choices, invalid):
    roll = rng.random()
    if roll < 0.04:
        return ""
    if roll < 0.08:
        return rng.choice(invalid)
    return rng.choice(choices)


def _codes(rng, choices, most, odd):
    count = rng.randint(0, most)
    codes = [_value(rng, choices, odd) for _ in range(count)]
    if codes and rng.random() < 0.1:
        codes[rng.randrange(len(codes))] = ""   # a gap that stays an empty entry
    return codes


def rows(spells, seed):
    """The data rows (lists of cells, HEADER's columns) of `spells` spells."""
    rng = random.Random(seed)
    lists = _validation_lists()
    odd = ["X999", "I21.0", "999", "a,b", 'say "hi"', "  ", "\u00e9t\u00e9"]
    out = []
    for number in range(spells):
        roll = rng.random()
        group = "NAC" if roll < 0.3 else ("" if roll < 0.4 else "APC")
        spell_id = "" if rng.random() < 0.05 else f"S{number:05d}"
        episodes = rng.choice([1, 1, 1, 2, 2, 3, 4]) if group != "NAC" else rng.choice([1, 1, 1, 2])
        if not spell_id:
            episodes = 1
        for episode in range(episodes):
            row = {"SpellId": spell_id, "Id": f"E{episode + 1}" if rng.random() > 0.03 else "",
                   "Group": group}
            for item in ITEMS:
                choices = ["PRV01", "PRV02"] if item == "PROCODET" else lists[item]
                row[item] = _value(rng, choices, odd)
            if rng.random() < 0.1:
                row["GateTriggerField"] = rng.choice(["Procedure", "Diagnosis"])
                row["GateTriggerPos"] = rng.choice(["0", "1", "x", "-1", "99999999999"])
            for column, code in zip(sorted(DIAGNOSES, key=lambda c: int(c.split("_")[1])),
                                    _codes(rng, lists["ICD"], 10, odd)):
                row[column] = code
            for column, code in zip(sorted(PROCEDURES, key=lambda c: int(c.split("_")[1])),
                                    _codes(rng, lists["OPCS"], 5, odd)):
                row[column] = code
            if rng.random() < 0.05:
                row["Note"] = rng.choice(["line one\nline two", 'a "quoted" word', "x,y", ""])
            out.append([row.get(column, "") for column in HEADER])
        if rng.random() < 0.01:
            out.append([""] * len(HEADER))   # a blank row, which is skipped
    return out


def write_csv(path, spells, seed):
    """Writes HEADER and the rows of `spells` spells to `path`."""
    with open(path, "w", newline="", encoding="utf-8") as target:
        writer = csv.writer(target, lineterminator="\n")
        writer.writerow(HEADER)
        writer.writerows(rows(spells, seed))
    return path
