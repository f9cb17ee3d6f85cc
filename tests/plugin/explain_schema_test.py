#!/usr/bin/python3
"""Validates real explanations against docs/explain.schema.json.

Loads the plug-in through its C interface (ctypes), prepares the demo table
set, explains every example request (JSON Lines) with and without
"WhyNot": "all", and also the requests that are not grouped; every document
must validate and begin with the CS_Process response.

    explain_schema_test.py LIBRARY TABLE_DIR SCHEMA REQUESTS.jsonl...
"""
import ctypes
import json
import sys

import jsonschema


def main():
    library, tables, schema_path, *inputs = sys.argv[1:]
    lib = ctypes.CDLL(library)
    lib.CS_Prepare.argtypes = [ctypes.c_char_p]
    lib.CS_Prepare.restype = ctypes.c_bool
    for name in ("CS_Process", "CS_Explain"):
        function = getattr(lib, name)
        function.argtypes = [ctypes.c_int32, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int32]
        function.restype = ctypes.c_uint32
    if not tables.endswith("/"):
        tables += "/"
    if not lib.CS_Prepare(tables.encode()):
        sys.exit("cannot prepare " + tables)

    # The count rule of the hosts' one call of an export (tools/host's
    # ExportCall): a count at or above the capacity asks for count + 2 bytes,
    # after which the count is below the capacity.
    def call(function, request):
        size = 4096
        while True:
            buffer = ctypes.create_string_buffer(size)
            count = function(0, request, buffer, size)
            if count < size:
                return buffer.raw[: count - 1]
            size = count + 2

    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)

    requests = [b'{"Group":', b'{"Group":"XYZ","Spell":{}}', b'{"Group":"NAC","Spell":{}}',
                b'{"Group":"APC","Spell":{"Episodes":[]},"WhyNot":7}']
    for path in inputs:
        with open(path, "rb") as f:
            for line in f:
                line = line.strip()
                if not line:
                    continue
                requests.append(line)
                if line.endswith(b"}"):
                    requests.append(line[:-1] + b',"WhyNot":"all"}')
    failures = 0
    explained = 0
    for request in requests:
        document = call(lib.CS_Explain, request)
        response = call(lib.CS_Process, request)
        if not document.startswith(b'{"Response":' + response + b","):
            print("the explanation does not begin with the response:", request.decode(errors="replace"))
            failures += 1
            continue
        errors = sorted(validator.iter_errors(json.loads(document)), key=lambda e: list(e.path))
        for error in errors[:3]:
            print(request.decode(errors="replace"), "->", list(error.path), error.message[:300])
        failures += bool(errors)
        explained += json.loads(document)["Explained"]
    print(f"{len(requests)} explanations validated ({explained} explained), {failures} failures")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
