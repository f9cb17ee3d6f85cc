#!/usr/bin/python3
"""Lists the includes that cross folders of the layered tree and fails on an
upward one.

The layers of src/, lowest first: util, record, tables, rules, grouping,
plugin. A file in src/<layer>/ or tests/<layer>/ may include "<other>/..."
only for a layer at or below its own. The public header "processor_krv.h" is
for the plug-in layer (and for the tests, tools and benchmarks, which are
outside the layers). A relative include ("../x.h") is refused everywhere in
src/, because it would go around the include directories that enforce the
order in the build.

The tools have three shared layers of their own under every tool: platform
(what differs between Linux and Windows) below common (what the tools
share) below host (what every surface above the C interface shares: the
case source, the call of an export, the ordered executor, the prepare
report). A file in tools/platform/ includes only its own folder's headers
("platform/x.h"); one in tools/common/ or tools/host/ its own, the lower
layers' and the public header, never a tool's folder or the plug-in's
layers, which the tools reach through the public interface or their own
libraries. The tests' clients of the exports call them through the host
layer, so a test folder may include "host/...". The one header of the
plug-in's layers that tools/common/ and tools/host/ may include is the JSON
wrapper "util/json.h", which they reach through the krv_json target, whose
include folder holds nothing else; tools/host/ may also include the response's member names,
"grouping/response_member.h", which it writes a refused response with.

The surfaces above them hold to the same order. Those that reach the
plug-in only through its exported C interface (tools/krv-group/,
tools/krv-serve/, tools/win-host/ and the Python extension python/native/)
include their own folder's headers, the tools' layers and the public header,
and of the plug-in's layers only the three headers that describe the
interface rather than implement it: "grouping/response_member.h" (the
member names of a response), "plugin/version.h" (the version numbers) and
the JSON wrapper. The extension and the workbench server also share
krv-group's result rows and summary (their results are krv-group's), by
their own names; the server reads the validation lists with the tables' own
reader ("tables/reference_data.h", "grouping/mode_requirements.h"). The table
tool and the generator (tools/krv-tables/, tools/krv-synth/) link the core
and may include any of its layers, besides the tools' layers.
tools/manual/ reads the tools' option declarations ("krv-group/x.h").

rapidjson is configured in one place, the wrapper src/util/json.h: no other
file of src/, tools/, tests/, bench/ or python/native/ includes a rapidjson
header itself (<rapidjson/...> or "rapidjson/..."), since a file that did
would compile rapidjson's inline functions some other way.

    scripts/check-layers.py [ROOT]     ROOT defaults to the repository

Prints one line per pair of folders with the number of includes between
them, then every violation with its file and line. Exit status 0 when there
is none, 1 otherwise.
"""

import collections
import pathlib
import re
import sys

LAYERS = ["util", "record", "tables", "rules", "grouping", "plugin"]
RANK = {name: rank for rank, name in enumerate(LAYERS)}
# Test folders that are not a layer of their own, and the layer whose
# libraries they link.
TEST_FOLDERS = {"support": "tables"}
PUBLIC_HEADER = "processor_krv.h"
JSON_WRAPPER = "util/json.h"
RESPONSE_MEMBERS = "grouping/response_member.h"
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_SUFFIXES = {".h", ".cpp", ".c", ".in"}
RAPIDJSON_INCLUDE = re.compile(r'^\s*#\s*include\s*([<"]rapidjson/[^>"]*[>"])')
RAPIDJSON_FOLDERS = ["src", "tools", "tests", "bench", "python/native"]
RAPIDJSON_WRAPPER = "src/util/json.h"


def source_files(root, folder):
    """(path relative to root, lines) of every source file under `folder`,
    in name order."""
    for file in sorted((root / folder).rglob("*")):
        if file.suffix in SOURCE_SUFFIXES and file.is_file():
            yield file.relative_to(root), file.read_text(encoding="utf-8", errors="replace").splitlines()


def folder_layer(path):
    """The layer a file's rules come from, or None outside the layers."""
    top, folder = path.parts[0], path.parts[1] if len(path.parts) > 2 else None
    if top == "src":
        return folder
    if top == "tests" and folder is not None:
        if folder in RANK:
            return folder
        return TEST_FOLDERS.get(folder)
    return None


TOOL_LAYERS = ["platform", "common", "host"]


def tool_include_violation(root, relative, target):
    """Why the include `target` of tools/<layer>/FILE breaks the tools'
    layering, or None."""
    layer = relative.parts[1]
    head = target.split("/", 1)[0]
    if ".." in pathlib.PurePosixPath(target).parts:
        return f'relative include "{target}"'
    if head == target:
        if (root / relative.parent / target).is_file():
            return None
        if layer != "platform" and target == PUBLIC_HEADER:
            return None
        return f'"{target}" is no header of tools/{layer}/'
    allowed = TOOL_LAYERS[: TOOL_LAYERS.index(layer) + 1]
    if head in allowed:
        return None
    if layer != "platform" and target == JSON_WRAPPER:
        return None  # the one rapidjson configuration, through the krv_json target
    if layer == "host" and target == RESPONSE_MEMBERS:
        return None  # the response's member names, through the krv_response_member target
    return f'"{target}": tools/{layer}/ may include only {", ".join(f"{name}/" for name in allowed)}'


def check_tools(root, edges, violations):
    for layer in TOOL_LAYERS:
        for relative, lines in source_files(root, pathlib.Path("tools") / layer):
            for number, line in enumerate(lines, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                if match.group(1).startswith("rapidjson/"):
                    continue  # check_rapidjson's
                head = match.group(1).split("/", 1)[0]
                if head in TOOL_LAYERS and head != layer:
                    edges[(layer, head)] += 1
                violation = tool_include_violation(root, relative, match.group(1))
                if violation:
                    violations.append(f"{relative}:{number}: {violation}")


# The interface headers of the plug-in's layers that a host through the C
# interface may include.
INTERFACE_HEADERS = {RESPONSE_MEMBERS, "plugin/version.h", JSON_WRAPPER}
# The table reading that krv-serve's code catalog uses (the tables' own
# reader, and the modes' validation rules that match lists to items): it
# reads the validation lists, it does not group.
TABLE_READING_HEADERS = {"tools/krv-serve": {"tables/reference_data.h", "grouping/mode_requirements.h"}}
# What each surface folder may include beyond its own headers: the heads of
# "<head>/x.h" includes, and (None: none) another folder whose headers it
# may name without a folder.
SURFACES = {
    "tools/krv-group": (set(TOOL_LAYERS), None),
    "tools/krv-serve": (set(TOOL_LAYERS), "tools/krv-group"),
    "tools/win-host": (set(TOOL_LAYERS), None),
    "python/native": (set(TOOL_LAYERS), "tools/krv-group"),
    "tools/krv-tables": (set(TOOL_LAYERS) | set(LAYERS), None),
    "tools/krv-synth": (set(TOOL_LAYERS) | set(LAYERS), None),
    "tools/manual": ({"krv-group", "krv-tables", "krv-serve"}, None),
}


def surface_include_violation(root, relative, folder, target):
    """Why the include `target` of a file of the surface `folder` breaks the
    order, or None."""
    heads, shared = SURFACES[folder]
    if ".." in pathlib.PurePosixPath(target).parts:
        return f'relative include "{target}"'
    head = target.split("/", 1)[0]
    if head == target:
        if (root / relative.parent / target).is_file() or target == PUBLIC_HEADER:
            return None
        if shared is not None and (root / shared / target).is_file():
            return None
        return f'"{target}" is no header of {folder}/'
    if head in heads or target in INTERFACE_HEADERS or target in TABLE_READING_HEADERS.get(folder, ()):
        return None
    if head in RANK:
        return (f'"{target}": {folder}/ reaches the plug-in through its C interface; of its layers it may '
                f'include only {", ".join(sorted(INTERFACE_HEADERS))}')
    return f'"{target}" is in no folder that {folder}/ may include'


def check_surfaces(root, edges, violations):
    for folder in SURFACES:
        for relative, lines in source_files(root, folder):
            for number, line in enumerate(lines, 1):
                match = INCLUDE.match(line)
                if not match or match.group(1).startswith("rapidjson/"):
                    continue
                target = match.group(1)
                head = target.split("/", 1)[0]
                if head != target:
                    edges[(folder, head)] += 1
                violation = surface_include_violation(root, relative, folder, target)
                if violation:
                    violations.append(f"{relative}:{number}: {violation}")


def check_rapidjson(root, violations):
    """Refuses every rapidjson include outside the wrapper."""
    for top in RAPIDJSON_FOLDERS:
        for relative, lines in source_files(root, top):
            if relative.as_posix() == RAPIDJSON_WRAPPER:
                continue
            for number, line in enumerate(lines, 1):
                match = RAPIDJSON_INCLUDE.match(line)
                if match:
                    violations.append(f"{relative}:{number}: rapidjson included directly ({match.group(1)}): "
                                      f'include "{JSON_WRAPPER}", its one configuration')


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent)
    edges = collections.Counter()
    violations = []
    for top in ("src", "tests"):
        for relative, lines in source_files(root, top):
            layer = folder_layer(relative)
            if layer is None:
                continue
            if layer not in RANK:
                violations.append(f"{relative}: the folder {layer}/ is not a layer ({', '.join(LAYERS)})")
                continue
            for number, line in enumerate(lines, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = match.group(1)
                where = f"{relative}:{number}"
                if target.startswith("rapidjson/"):
                    continue  # check_rapidjson's
                if ".." in pathlib.PurePosixPath(target).parts:
                    violations.append(f'{where}: relative include "{target}"')
                    continue
                head = target.split("/", 1)[0]
                if head == target:
                    if target == PUBLIC_HEADER and (layer == "plugin" or top == "tests"):
                        continue
                    if top == "tests" and (root / relative.parent / target).is_file():
                        continue  # a test folder's own helper
                    violations.append(f'{where}: "{target}" names no layer folder')
                    continue
                if head not in RANK:
                    if top == "tests" and head in ("support", "host"):
                        continue
                    violations.append(f'{where}: "{target}" is in no layer ({", ".join(LAYERS)})')
                    continue
                if head != layer:
                    edges[(layer, head)] += 1
                if RANK[head] > RANK[layer]:
                    violations.append(f'{where}: upward include "{target}" ({layer} may use only '
                                      f'{", ".join(LAYERS[:RANK[layer] + 1])})')
    for (source, target), count in sorted(edges.items(), key=lambda e: (RANK[e[0][0]], RANK[e[0][1]])):
        print(f"{source:>8} -> {target:<8} {count:4d} includes")
    tool_edges = collections.Counter()
    check_tools(root, tool_edges, violations)
    check_rapidjson(root, violations)
    for (source, target), count in sorted(tool_edges.items()):
        print(f"{'tools/' + source:>14} -> tools/{target:<8} {count:4d} includes")
    surface_edges = collections.Counter()
    check_surfaces(root, surface_edges, violations)
    for (source, target), count in sorted(surface_edges.items()):
        print(f"{source:>16} -> {target + '/':<10} {count:4d} includes")
    for violation in violations:
        print(f"check-layers: {violation}", file=sys.stderr)
    if violations:
        print(f"check-layers: {len(violations)} include(s) against the layer order", file=sys.stderr)
        return 1
    print("check-layers: every include runs down the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
