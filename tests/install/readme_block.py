"""Prints a fenced code block of the README, so that tests build exactly what
the README shows.

Usage: readme_block.py README ANCHOR LANGUAGE

The block is the first one fenced as ```LANGUAGE that follows the first line
containing ANCHOR. Exits 1 with a message when there is no such block.
"""
import sys


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: readme_block.py README ANCHOR LANGUAGE")
    path, anchor, language = sys.argv[1:]
    with open(path, encoding="utf-8") as readme:
        lines = readme.read().split("\n")
    start = next((i for i, line in enumerate(lines) if anchor in line), None)
    if start is None:
        sys.exit(f"readme_block.py: {path} has no line containing {anchor!r}")
    opening = next((i for i in range(start, len(lines))
                    if lines[i].strip() == "```" + language), None)
    if opening is None:
        sys.exit(f"readme_block.py: no ```{language} block after {anchor!r} in {path}")
    closing = next((i for i in range(opening + 1, len(lines))
                    if lines[i].strip() == "```"), None)
    if closing is None:
        sys.exit(f"readme_block.py: the ```{language} block after {anchor!r} is not closed")
    sys.stdout.write("\n".join(lines[opening + 1:closing]) + "\n")


if __name__ == "__main__":
    main()
