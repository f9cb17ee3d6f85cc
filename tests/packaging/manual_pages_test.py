#!/usr/bin/python3
"""The manual pages list exactly the options that the tools' --help lists,
in the same order and with the same value names, and groff reads them
without a warning.

Usage: manual_pages_test.py PAGES_DIR KRV_GROUP KRV_TABLES KRV_SERVE

Both lists come from the tools' option declarations; this holds the page
templates and the generator to them: a page that lost an option list, or
one that lists another command's options, fails here.
"""
import re
import shutil
import subprocess
import sys

HELP_OPTION = re.compile(r"^ {2,6}(?:-(\w), )?(--[\w-]+)(?: (\S+))?")
# ".BR \-t ", " \-\-tables " \fIDIR\fR"", ".BI \-\-summary " FILE"",
# ".B \-\-csv", ".BR \-q ", " \-\-quiet".
PAGE_OPTION = re.compile(
    r'^\.B[RI]? (?:\\-(\w) ", " )?((?:\\-)+[\w\\-]+?)(?: " (?:\\fI)?(\S+?)(?:\\fR)?")?$')


def help_options(command):
    text = subprocess.run(command + ["--help"], capture_output=True, text=True, check=True).stdout
    listed = text.split("Options:\n", 1)[1] if "Options:\n" in text else text
    return [m.groups() for m in map(HELP_OPTION.match, listed.splitlines()) if m]


def page_options(section):
    lines = section.splitlines()
    found = []
    for tag, line in zip(lines, lines[1:]):
        if tag != ".TP":
            continue
        m = PAGE_OPTION.match(line)
        if not m:
            raise AssertionError("an option paragraph that names no option: " + line)
        short, name, value = m.groups()
        found.append((short, name.replace("\\-", "-"), value.replace("\\-", "-") if value else None))
    return found


def sections(page):
    """The page's option lists: OPTIONS, then each ".SS" under it."""
    options = page.split(".SH OPTIONS\n", 1)[1].split("\n.SH ", 1)[0]
    parts = re.split(r"^\.SS .*$", options, flags=re.M)
    return [part.split("\n.PP\n", 1)[0] for part in parts]


def main():
    pages, group, tables, serve = sys.argv[1:5]
    expected = {
        "krv-group.1": [[group], [group, "explain"], [group, "compare"], [group, "coverage"]],
        "krv-tables.1": [[tables]],
        "krv-serve.1": [[serve]],
    }
    failures = []
    for name, commands in expected.items():
        page = open(f"{pages}/{name}", encoding="utf-8").read()
        if "@OPTIONS" in page:
            failures.append(f"{name}: an option list was left ungenerated")
        found = sections(page)
        if len(found) != len(commands):
            failures.append(f"{name}: {len(found)} option lists, not {len(commands)}")
            continue
        for command, section in zip(commands, found):
            want = help_options(command)
            got = page_options(section)
            shown = " ".join(command[1:]) or "the command"
            if not want:
                failures.append(f"{name}: --help of {shown} lists no options")
            if got != want:
                failures.append(f"{name}, {shown}:\n  --help: {want}\n  page:   {got}")
        if shutil.which("groff"):
            checked = subprocess.run(["groff", "-man", "-ww", "-z", f"{pages}/{name}"], capture_output=True, text=True)
            if checked.returncode != 0 or checked.stderr:
                failures.append(f"{name}: groff warns: {checked.stderr}")
    for failure in failures:
        print("FAIL:", failure)
    print(f"{len(expected) - len({f.split(':')[0].split(',')[0] for f in failures})} passed, "
          f"{len({f.split(':')[0].split(',')[0] for f in failures})} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
