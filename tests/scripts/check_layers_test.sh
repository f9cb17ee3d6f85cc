#!/usr/bin/env bash
# scripts/check-layers.py on small trees in a temporary folder: includes that
# run down the layers pass, an upward or relative one fails naming the file
# and line, so does a rapidjson include anywhere but its wrapper, and the real
# tree passes.
#   check_layers_test.sh SCRIPT REPOSITORY
set -u
script=$1
repository=$2
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
status=0

# tree NAME FILE=INCLUDE...: a tree whose FILE holds the one include INCLUDE,
# written #include <INCLUDE> when it is given as <INCLUDE>, else in quotes.
tree() {
  local root=$work/$1
  shift
  mkdir -p "$root/src" "$root/tests"
  local entry file include
  for entry in "$@"; do
    file=${entry%%=*}
    include=${entry#*=}
    mkdir -p "$(dirname "$root/$file")"
    if [[ $include == \<* ]]; then
      printf '#include %s\n' "$include" >>"$root/$file"
    else
      printf '#include "%s"\n' "$include" >>"$root/$file"
    fi
  done
  echo "$root"
}

# expect NAME STATUS TEXT FILE=INCLUDE...
expect() {
  local name=$1 want=$2 text=$3
  shift 3
  local root output got
  root=$(tree "$name" "$@")
  output=$(/usr/bin/python3 "$script" "$root" 2>&1)
  got=$?
  if [[ $got -ne $want ]] || [[ "$output" != *"$text"* ]]; then
    echo "FAIL $name: status $got (wanted $want), output:" >&2
    echo "$output" >&2
    status=1
  else
    echo "ok $name"
  fi
}

expect downward 0 "rules -> tables" "src/rules/a.cpp=tables/b.h" "src/rules/a.h=util/c.h"
expect same-layer 0 "every include runs down" "src/grouping/a.cpp=grouping/a.h"
expect upward 1 'src/rules/a.cpp:1: upward include "grouping/b.h"' "src/rules/a.cpp=grouping/b.h"
expect upward-from-test 1 'tests/tables/a_test.cpp:1: upward include "rules/b.h"' \
  "tests/tables/a_test.cpp=rules/b.h"
expect relative 1 'relative include "../grouping/b.h"' "src/rules/a.cpp=../grouping/b.h"
expect no-layer 1 'names no layer folder' "src/rules/a.cpp=b.h"
expect public-header-below-plugin 1 'names no layer folder' "src/grouping/a.cpp=processor_krv.h"
expect public-header-in-plugin 0 "every include runs down" "src/plugin/a.cpp=processor_krv.h"
expect unknown-folder 1 'is not a layer' "src/modes/a.cpp=util/b.h"
# The tools' own two layers: platform below common.
expect tools-common-on-platform 0 "tools/common -> tools/platform" "tools/common/a.cpp=platform/b.h" \
  "tools/platform/b.h=platform/c.h" "tools/platform/c.h=platform/c.h"
expect tools-platform-on-common 1 'tools/platform/a.cpp:1: "common/b.h": tools/platform/ may include only platform/' \
  "tools/platform/a.cpp=common/b.h"
expect tools-common-on-a-tool 1 'tools/common/a.cpp:1: "krv-group/b.h": tools/common/ may include only' \
  "tools/common/a.cpp=krv-group/b.h"
expect tools-common-on-the-core 1 '"tables/b.h": tools/common/ may include only' "tools/common/a.cpp=tables/b.h"
expect tools-missing-own-header 1 '"b.h" is no header of tools/platform/' "tools/platform/a.cpp=b.h"
# The host layer over common, and the tests' clients of the exports on it.
expect tools-host-on-common 0 "tools/host -> tools/common" "tools/host/a.cpp=common/b.h" \
  "tools/host/b.h=processor_krv.h" "tools/common/b.h=platform/c.h" "tools/platform/c.h=platform/c.h"
expect tools-common-on-host 1 'tools/common/a.cpp:1: "host/b.h": tools/common/ may include only' \
  "tools/common/a.cpp=host/b.h"
expect test-client-on-host 0 "every include runs down" "tests/plugin/a_test.cpp=host/export_call.h"
# rapidjson only through its wrapper, util/json.h, in every folder of code.
expect rapidjson-in-the-wrapper 0 "every include runs down" "src/util/json.h=<rapidjson/document.h>"
expect rapidjson-in-a-layer 1 'src/plugin/a.cpp:1: rapidjson included directly (<rapidjson/writer.h>)' \
  "src/plugin/a.cpp=<rapidjson/writer.h>"
expect rapidjson-quoted 1 'src/util/a.h:1: rapidjson included directly ("rapidjson/document.h")' \
  "src/util/a.h=rapidjson/document.h"
expect rapidjson-in-a-test 1 'tests/tools/krv_group/a_test.cpp:1: rapidjson included directly' \
  "tests/tools/krv_group/a_test.cpp=<rapidjson/document.h>"
expect rapidjson-in-tools-common 1 'tools/common/a.h:1: rapidjson included directly' \
  "tools/common/a.h=<rapidjson/stringbuffer.h>"
expect rapidjson-in-a-tool 1 'tools/krv-serve/a.cpp:1: rapidjson included directly' \
  "tools/krv-serve/a.cpp=<rapidjson/prettywriter.h>"
expect rapidjson-in-bench 1 'bench/a.cpp:1: rapidjson included directly' "bench/a.cpp=<rapidjson/error/en.h>"
expect rapidjson-in-python-native 1 'python/native/a.cpp:1: rapidjson included directly' \
  "python/native/a.cpp=<rapidjson/document.h>"
expect tools-common-on-the-wrapper 0 "every include runs down" "tools/common/a.h=util/json.h"
expect tools-host-on-the-wrapper 0 "every include runs down" "tools/host/a.h=util/json.h"
expect tools-platform-on-the-wrapper 1 '"util/json.h": tools/platform/ may include only' \
  "tools/platform/a.h=util/json.h"
expect tools-common-on-util 1 '"util/text_store.h": tools/common/ may include only' \
  "tools/common/a.h=util/text_store.h"
# The surfaces: a host through the C interface may include only the
# interface headers of the plug-in's layers; the table tool links the core.
expect host-tool-on-the-interface 0 "every include runs down" \
  "tools/krv-group/a.cpp=grouping/response_member.h" "tools/krv-serve/a.cpp=plugin/version.h" \
  "tools/krv-group/b.cpp=host/c.h" "python/native/a.cpp=util/json.h"
expect host-tool-on-the-core 1 'tools/krv-group/a.cpp:1: "tables/reference_data.h": tools/krv-group/ reaches the plug-in through its C interface' \
  "tools/krv-group/a.cpp=tables/reference_data.h"
expect extension-on-the-core 1 'python/native/a.cpp:1: "rules/episode_view.h": python/native/ reaches the plug-in' \
  "python/native/a.cpp=rules/episode_view.h"
expect server-on-a-stranger 1 '"other/x.h" is in no folder that tools/krv-serve/ may include' \
  "tools/krv-serve/a.cpp=other/x.h"
expect table-tool-on-the-core 0 "every include runs down" "tools/krv-tables/a.cpp=tables/reference_data.h"
expect tool-on-an-unknown-flat-header 1 '"nowhere.h" is no header of tools/krv-group/' \
  "tools/krv-group/a.cpp=nowhere.h"

if ! output=$(/usr/bin/python3 "$script" "$repository" 2>&1); then
  echo "FAIL the repository itself:" >&2
  echo "$output" >&2
  status=1
else
  echo "ok the repository itself"
fi
exit $status
