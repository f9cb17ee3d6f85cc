#!/usr/bin/python3
"""Checks compiled objects for rapidjson code compiled without util/json.h.

util/json.h puts every rapidjson name into the inline namespace
rapidjson::krv_json, so a symbol of rapidjson:: outside it comes from a file
that included rapidjson some other way: its inline functions have other
bodies (a plain assert, compiled out, instead of the throwing one), and a
program that links both runs whichever copy its link order picks.

    json_configuration_check.py [--expect-raw] FILE...

FILE is an object file or a static archive, or several joined by ";" (a
CMake list). Prints one line per file that
holds such a symbol, with the first one, and a summary. Exit status 0 when
no file holds one (with --expect-raw: when every file does), 1 otherwise.
"""

import re
import subprocess
import sys

RAW = re.compile(r"rapidjson::(?!krv_json::)")
CONFIGURED = "rapidjson::krv_json::"


def symbols(path):
    result = subprocess.run(["nm", "-C", path], capture_output=True, text=True)
    if result.returncode != 0:
        raise SystemExit(f"json_configuration_check: nm {path}: {result.stderr.strip()}")
    return result.stdout.splitlines()


def main(argv):
    expect_raw = argv[:1] == ["--expect-raw"]
    files = [path for arg in (argv[1:] if expect_raw else argv) for path in arg.split(";") if path]
    raw_files = 0
    configured = 0
    failures = []
    for path in files:
        lines = symbols(path)
        configured += sum(CONFIGURED in line for line in lines)
        raw = next((line for line in lines if RAW.search(line)), None)
        if raw is not None:
            raw_files += 1
            if not expect_raw:
                failures.append(f"{path}: rapidjson compiled without util/json.h: {raw.strip()}")
        elif expect_raw:
            failures.append(f"{path}: no rapidjson symbol outside rapidjson::krv_json")
    if not expect_raw and configured == 0:
        failures.append("no rapidjson::krv_json symbol in any file: the check looked at the wrong files")
    for failure in failures:
        print(f"json_configuration_check: {failure}", file=sys.stderr)
    print(f"json_configuration_check: {len(files)} file(s), {configured} configured rapidjson symbol(s), "
          f"{raw_files} file(s) with rapidjson compiled otherwise")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
