#!/usr/bin/env bash
# Runs every benchmark of the plug-in on the synthetic workload and prints one
# table of all figures.
#
#   scripts/bench.sh            the full workload (100,000 APC spells and
#                               100,000 NAC consultations on a table set of
#                               realistic size); takes a few minutes
#   scripts/bench.sh --smoke    everything once on a tiny workload, for CI:
#                               checks that it all builds and runs, and
#                               asserts no timing
#
# It builds Release in build-bench/, generates the workloads with krv-synth
# into build-bench/workload*/ (kept while their parameters and the
# generator's sources are unchanged): the three rule shapes (standard, broad,
# national) at scale 1, and the standard shape at scale 10. Then it runs on
# each shape: the Google Benchmark cases (krv-bench), the two rule engines
# over every request, the memory probe (krv-bench-memory, fresh processes)
# and one pass over each workload file through the exported interface
# (krv-bench-replay, which also gives the share of episodes with a service
# line); a callgrind profile of CS_Process split into its stages (standard
# and national); the APC cost per output service line at scale 10 against
# scale 1; and krv-group at 1, 2, 4, ... threads up to the core count, output
# to a file, each run timed whole as a user sees it (with the output's final
# sync and rename). The raw results stay in build-bench/results/.
#
# Environment: KRV_BENCH_BUILD (build directory, default build-bench),
# KRV_BENCH_THREADS (thread counts for krv-group, default 1 2 4 ... nproc),
# KRV_BENCH_JOBS (parallel build jobs, default ninja's).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

smoke=0
for argument in "$@"; do
  case "$argument" in
    --smoke) smoke=1 ;;
    -h|--help) sed -n '2,28p' "$0"; exit 0 ;;
    *) echo "bench.sh: unknown argument $argument" >&2; exit 2 ;;
  esac
done

build=${KRV_BENCH_BUILD:-build-bench}
seed=1
if [ "$smoke" = 1 ]; then
  scale=0.02 large_scale=0.2 large_count=300 apc_count=300 nac_count=300 requests=300
  min_time=0.01 repetitions=1 profile_apc=30 profile_nac=60 memory_runs=1 passes_apc=1 passes_nac=1
  workload="$build/workload-smoke" results="$build/results-smoke"
else
  scale=1 large_scale=10 large_count=20000 apc_count=100000 nac_count=100000 requests=20000
  min_time=1 repetitions=3 profile_apc=2000 profile_nac=10000 memory_runs=5
  # krv-group reads each file this many times in one run, so that even the
  # fastest run lasts long enough to time.
  passes_apc=2 passes_nac=8
  workload="$build/workload" results="$build/results"
fi

log() { echo "bench.sh: $*" >&2; }

# --- Build -------------------------------------------------------------------
log "building Release in $build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKRV_BUILD_WINDOWS=OFF >/dev/null
targets="ProcessorKRV_2021 krv-synth krv-bench krv-bench-memory krv-bench-replay krv-bench-engines"
have_group=0
if ninja -C "$build" -t targets all 2>/dev/null | grep '^krv-group:' >/dev/null; then
  targets="$targets krv-group"
  have_group=1
fi
have_serve=0
if ninja -C "$build" -t targets all 2>/dev/null | grep '^krv-serve:' >/dev/null; then
  targets="$targets krv-serve"
  have_serve=1
fi
# shellcheck disable=SC2086
ninja -C "$build" ${KRV_BENCH_JOBS:+-j "$KRV_BENCH_JOBS"} $targets >/dev/null

# --- Workload ----------------------------------------------------------------
# Three table sets with their requests: the standard rule shape (seed 1), the
# broad one (seed 2: smaller and more lists, twice the group keys, more
# conditions over positions 2 to 20 and of the nested and sum kinds) and the
# national one (seed 3: lists drawn across the code universe, a mix of first
# conditions, trigger rows in runs; longer spells with more codes). And the
# standard shape at ten times the size (APC requests only), for how the cost
# grows with the tables.
generate() {  # DIR SEED SHAPE [SCALE APC_COUNT NAC_COUNT]
  local dir=$1 seed=$2 shape=$3 synth="$build/tools/krv-synth/krv-synth" stamp
  local scale=${4:-$scale} apc_count=${5:-$apc_count} nac_count=${6:-$nac_count}
  stamp="seed=$seed shape=$shape scale=$scale apc=$apc_count nac=$nac_count generator=$(cat tools/krv-synth/*.h tools/krv-synth/*.cpp | sha256sum | cut -c1-16)"
  if [ -f "$dir/stamp" ] && [ "$(cat "$dir/stamp")" = "$stamp" ]; then
    log "using the workload in $dir"
    return
  fi
  log "generating the workload in $dir"
  rm -rf "$dir"
  mkdir -p "$dir"
  "$synth" tables "$dir/tables" --seed "$seed" --scale "$scale" --shape "$shape" 2>"$dir/tables.log"
  "$synth" requests "$dir/apc.jsonl" --mode APC --count "$apc_count" --seed "$seed" --scale "$scale" --shape "$shape" 2>/dev/null
  "$synth" requests "$dir/nac.jsonl" --mode NAC --count "$nac_count" --seed "$seed" --scale "$scale" --shape "$shape" 2>/dev/null
  echo "$stamp" >"$dir/stamp"
}
generate "$workload" "$seed" standard
broad="$workload-broad"
generate "$broad" 2 broad
national="$workload-national"
generate "$national" 3 national
large="$workload-scale10"
generate "$large" "$seed" standard "$large_scale" "$large_count" 0
rm -rf "$results"
mkdir -p "$results"

# --- Google Benchmark cases --------------------------------------------------
log "running krv-bench"
"$build/bench/krv-bench" --workload="$workload" --requests="$requests" \
  --benchmark_min_time="$min_time" --benchmark_repetitions="$repetitions" \
  --benchmark_report_aggregates_only=true \
  --benchmark_out="$results/bench.json" --benchmark_out_format=json >"$results/bench.txt" 2>&1

for shape in broad national; do
  dir="$workload-$shape"
  log "running krv-bench on the $shape table set"
  "$build/bench/krv-bench" --workload="$dir" --requests="$requests" \
    --benchmark_filter='^(Tables_.*|(Process|Explain)_(Apc|Nac)_Case|JsonFloor_.*|Rules_.*)$' \
    --benchmark_min_time="$min_time" --benchmark_repetitions="$repetitions" \
    --benchmark_report_aggregates_only=true \
    --benchmark_out="$results/bench-$shape.json" --benchmark_out_format=json >"$results/bench-$shape.txt" 2>&1
done

log "running krv-bench on the standard shape at scale $large_scale"
"$build/bench/krv-bench" --workload="$large" --requests="$requests" \
  --benchmark_filter='^(Tables_(Read|Prepare)_Large|Process_Apc_Case|JsonFloor_Apc_Case)$' \
  --benchmark_min_time="$min_time" --benchmark_repetitions="$repetitions" \
  --benchmark_report_aggregates_only=true \
  --benchmark_out="$results/bench-scale10.json" --benchmark_out_format=json >"$results/bench-scale10.txt" 2>&1

# --- The two rule engines over every request ------------------------------------
log "comparing the plain rule walk and the indexed engine over the three workloads"
"$build/bench/krv-bench-engines" "$workload/tables/" "$workload/apc.jsonl" "$workload/nac.jsonl" >"$results/engines.json"
for shape in broad national; do
  dir="$workload-$shape"
  "$build/bench/krv-bench-engines" "$dir/tables/" "$dir/apc.jsonl" "$dir/nac.jsonl" >"$results/engines-$shape.json"
done

# --- Memory of the loaded tables, first preparation --------------------------
log "measuring memory"
for run in $(seq "$memory_runs"); do
  "$build/bench/krv-bench-memory" "$workload/tables" >"$results/memory.$run.json"
  "$build/bench/krv-bench-memory" "$broad/tables" >"$results/memory-broad.$run.json"
  "$build/bench/krv-bench-memory" "$national/tables" >"$results/memory-national.$run.json"
done

# --- One pass over each workload file ----------------------------------------
log "grouping the whole workload"
"$build/bench/krv-bench-replay" "$workload/tables" "$workload/apc.jsonl" -o "$results/apc.out" >"$results/replay.apc.json"
"$build/bench/krv-bench-replay" "$workload/tables" "$workload/nac.jsonl" --nac -o "$results/nac.out" >"$results/replay.nac.json"
for shape in broad national; do
  dir="$workload-$shape"
  "$build/bench/krv-bench-replay" "$dir/tables" "$dir/apc.jsonl" -o "$results/$shape.apc.out" >"$results/replay-$shape.apc.json"
  "$build/bench/krv-bench-replay" "$dir/tables" "$dir/nac.jsonl" --nac -o "$results/$shape.nac.out" >"$results/replay-$shape.nac.json"
done
# The requests that krv-bench measured per case, at both scales, for the
# service lines they output.
"$build/bench/krv-bench-replay" "$workload/tables" "$workload/apc.jsonl" --limit "$requests" \
  -o "$results/scale1.apc.out" >/dev/null 2>&1
"$build/bench/krv-bench-replay" "$large/tables" "$large/apc.jsonl" --limit "$requests" \
  -o "$results/scale10.apc.out" >/dev/null 2>&1

# --- Profile -----------------------------------------------------------------
if command -v valgrind >/dev/null && command -v callgrind_annotate >/dev/null; then
  log "profiling CS_Process with callgrind"
  for shape in standard national; do
    dir=$workload suffix=
    if [ "$shape" = national ]; then dir=$national suffix=-national; fi
    for mode in apc nac; do
      limit=$profile_apc flag=
      if [ "$mode" = nac ]; then limit=$profile_nac flag=--nac; fi
      # shellcheck disable=SC2086
      valgrind --tool=callgrind --callgrind-out-file="$results/callgrind$suffix.$mode.out" \
        "$build/bench/krv-bench-replay" "$dir/tables" "$dir/$mode.jsonl" --limit "$limit" $flag \
        >/dev/null 2>"$results/callgrind$suffix.$mode.log"
      callgrind_annotate --inclusive=yes --threshold=100 "$results/callgrind$suffix.$mode.out" \
        >"$results/callgrind$suffix.$mode.txt" 2>/dev/null
    done
  done
else
  log "valgrind not found: no profile"
fi

# --- krv-group scaling -------------------------------------------------------
cores=$(nproc)
if [ -n "${KRV_BENCH_THREADS:-}" ]; then
  thread_counts=$KRV_BENCH_THREADS
elif [ "$smoke" = 1 ]; then
  thread_counts="1 2"
else
  thread_counts=""
  for ((n = 1; n < cores; n *= 2)); do thread_counts="$thread_counts $n"; done
  thread_counts="$thread_counts $cores"
fi
: >"$results/scaling.txt"
if [ "$have_group" = 1 ]; then
  group="$build/tools/krv-group/krv-group"
  now() { date +%s.%N; }
  # Starting up and preparing the tables, timed on an empty input, is taken
  # off every run so that the rate is that of grouping alone.
  : >"$results/empty.jsonl"
  start=$(now)
  "$group" --tables "$workload/tables" "$results/empty.jsonl" -o "$results/empty.out" --threads 1 --quiet 2>/dev/null
  echo "startup 0 $start $(now) 0" >>"$results/scaling.txt"
  for mode in apc nac; do
    passes=$passes_apc
    if [ "$mode" = nac ]; then passes=$passes_nac; fi
    inputs=() expected=()
    for ((pass = 0; pass < passes; ++pass)); do
      inputs+=("$workload/$mode.jsonl")
      expected+=("$results/$mode.out")
    done
    cat "${expected[@]}" >"$results/expected.$mode.out"
    for threads in $thread_counts; do
      log "krv-group $mode, $threads threads"
      start=$(now)
      "$group" --tables "$workload/tables" "${inputs[@]}" -o "$results/group.$mode.$threads.out" \
        --threads "$threads" --quiet 2>/dev/null
      end=$(now)
      if ! cmp -s "$results/group.$mode.$threads.out" "$results/expected.$mode.out"; then
        log "krv-group's output with $threads threads differs from the reference pass"
        exit 1
      fi
      rm -f "$results/group.$mode.$threads.out"
      echo "$mode $threads $start $end $passes" >>"$results/scaling.txt"
    done
    rm -f "$results/expected.$mode.out"
  done
else
  log "krv-group is not built yet: no scaling figures"
fi

# --- krv-serve beside krv-group -------------------------------------------------
# The same APC cases posted to krv-serve on one kept-alive connection, then on
# eight at once (client processes on this machine, so the figures are a floor),
# and grouped by krv-group with as many threads as the server has workers.
: >"$results/serve.txt"
if [ "$have_group" = 1 ] && [ "$have_serve" = 1 ]; then
  log "krv-serve: one kept-alive connection, then eight"
  serve_requests=20000
  if [ "$smoke" = 1 ]; then serve_requests=200; fi
  head -n 2000 "$workload/apc.jsonl" >"$results/serve-cases.jsonl"
  /usr/bin/python3 bench/serve/serve_bench.py --serve "$build/tools/krv-serve/krv-serve" \
    --group "$build/tools/krv-group/krv-group" --tables "$workload/tables" \
    --cases "$results/serve-cases.jsonl" --requests "$serve_requests" --connections 8 --threads 4 \
    >"$results/serve.txt"
fi

# --- The table -----------------------------------------------------------------
/usr/bin/python3 - "$results" "$cores" "$smoke" <<'PYTHON'
import glob, json, os, re, statistics, sys

results, cores, smoke = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "1"
rows = []
def row(section, figure, value, target=""):
    rows.append((section, figure, value, target))

def load_runs(name):
    path = os.path.join(results, name)
    if not os.path.exists(path):
        return {}
    with open(path) as f:
        bench = json.load(f)
    found = {}
    for b in bench["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        found[b["run_name"]] = b
    return found
runs = load_runs("bench.json")
shapes = {"standard": runs, "broad": load_runs("bench-broad.json"), "national": load_runs("bench-national.json")}
runs_large = load_runs("bench-scale10.json")

def ns(name, source=None):
    b = (runs if source is None else source).get(name)
    if b is None:
        return None
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]]
    return b["real_time"] * scale

def fmt_time(value):
    if value is None:
        return "n/a"
    for unit, div in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if value >= div:
            return f"{value / div:.3g} {unit}"
    return f"{value:.3g} ns"

def ratio(a, b):
    return f"{a / b:.2f}" if a and b else "n/a"

def check(ok):
    if smoke:
        return "not judged (smoke run)"
    return "met" if ok else "NOT met"

ours, ossl_ecb, ossl_block = ns("Blowfish_DecryptChunk_Ours"), ns("Blowfish_DecryptChunk_OpenSSLEcb"), ns("Blowfish_DecryptChunk_OpenSSLBlock")
mb = lambda t: f"{4096 / t * 1e3:.0f} MB/s" if t else "n/a"
row("Blowfish", "ours, 4096-byte chunk", f"{fmt_time(ours)} ({mb(ours)})")
row("Blowfish", "OpenSSL BF_ecb_encrypt per block", f"{fmt_time(ossl_ecb)} ({mb(ossl_ecb)})")
row("Blowfish", "OpenSSL BF_decrypt on the halves", f"{fmt_time(ossl_block)} ({mb(ossl_block)})")
fastest = min([t for t in (ossl_ecb, ossl_block) if t] or [0])
if ours and fastest:
    speed = fastest / ours
    row("Blowfish", "speed ours / fastest OpenSSL", f"{speed:.2f}", f">= 1.0: {check(speed >= 1.0)}")

read, load, prepare = ns("Tables_Read_Large"), ns("Tables_Load_Large"), ns("Tables_Prepare_Large")
memory = []
for path in sorted(glob.glob(os.path.join(results, "memory.*.json"))):
    with open(path) as f:
        memory.append(json.load(f))
row("Tables", "read only (decrypt and split six files)", fmt_time(read))
row("Tables", "ReferenceData::Load", f"{fmt_time(load)} ({ratio(load, read)} x read)")
row("Tables", "CS_Prepare, repeated", f"{fmt_time(prepare)} ({ratio(prepare, read)} x read)",
    f"<= 1.5 x read: {check(bool(prepare and read) and prepare / read <= 1.5)}")
if memory:
    first = statistics.median(m["first_prepare_seconds"] for m in memory) * 1e9
    r = first / read if read else None
    row("Tables", "CS_Prepare, first in a fresh process", f"{fmt_time(first)} ({ratio(first, read)} x read)",
        f"<= 1.5 x read: {check(r is not None and r <= 1.5)}")
    m = memory[0]
    resident = statistics.median(x["resident_bytes"] for x in memory)
    plain = m["plain_bytes"]
    row("Tables", "plain text of the six files", f"{plain / 1e6:.2f} MB")
    row("Tables", "resident memory of the loaded tables", f"{resident / 1e6:.2f} MB ({resident / plain:.2f} x plain)",
        f"<= 3 x plain: {check(resident / plain <= 3)}")
    row("Tables", "heap in use by the loaded tables", f"{m['heap_bytes'] / 1e6:.2f} MB ({m['heap_bytes'] / plain:.2f} x plain)")
for shape in ("broad", "national"):
    source, section = shapes[shape], f"Tables ({shape})"
    read_b, prepare_b = ns("Tables_Read_Large", source), ns("Tables_Prepare_Large", source)
    row(section, "read only", fmt_time(read_b))
    row(section, "CS_Prepare, repeated", f"{fmt_time(prepare_b)} ({ratio(prepare_b, read_b)} x read)",
        f"<= 1.5 x read: {check(bool(prepare_b and read_b) and prepare_b / read_b <= 1.5)}")
    memory_b = []
    for path in sorted(glob.glob(os.path.join(results, f"memory-{shape}.*.json"))):
        with open(path) as f:
            memory_b.append(json.load(f))
    if memory_b:
        resident = statistics.median(x["resident_bytes"] for x in memory_b)
        plain = memory_b[0]["plain_bytes"]
        row(section, "resident memory of the loaded tables", f"{resident / 1e6:.2f} MB ({resident / plain:.2f} x plain)",
            f"<= 3 x plain: {check(resident / plain <= 3)}")
read_l, prepare_l = ns("Tables_Read_Large", runs_large), ns("Tables_Prepare_Large", runs_large)
row("Tables (scale 10)", "CS_Prepare, repeated", f"{fmt_time(prepare_l)} ({ratio(prepare_l, read_l)} x read {fmt_time(read_l)})")

def per(name, counter):
    b = runs.get(name)
    if b is None or counter not in b:
        return None
    return 1e9 / b[counter]

for shape, source in shapes.items():
    section = "Process" if shape == "standard" else f"Process ({shape})"
    for mode, label, limit in (("Apc", "APC", 3.0), ("Nac", "NAC", 1.6)):
        process, floor = ns(f"Process_{mode}_Case", source), ns(f"JsonFloor_{mode}_Case", source)
        row(section, f"CS_Process per {label} case", fmt_time(process))
        row(section, f"JSON floor per {label} case", f"{fmt_time(floor)} (ratio {ratio(process, floor)})",
            f"<= {limit}: {check(bool(process and floor) and process / floor <= limit)}")
    plain_rules, indexed_rules = ns("Rules_AssignServiceLines_Plain", source), ns("Rules_AssignServiceLines_Indexed", source)
    row(section, "rule evaluation per valid APC episode, plain walk", fmt_time(plain_rules))
    row(section, "rule evaluation per valid APC episode, indexed", f"{fmt_time(indexed_rules)} ({ratio(plain_rules, indexed_rules)} x faster)")

# The APC cost per case at ten times the tables, per service line that the
# responses carry (larger tables give each case more lines to output).
def lines_per_case(name):
    path = os.path.join(results, name)
    if not os.path.exists(path):
        return None
    cases = lines = 0
    with open(path) as f:
        for text in f:
            cases += 1
            for found in re.finditer(r'"ServiceLine":\[([^\]]*)\]', text):
                lines += found.group(1).count('"') // 2
    return lines / cases if cases else None
small_lines, large_lines = lines_per_case("scale1.apc.out"), lines_per_case("scale10.apc.out")
small_case, large_case = ns("Process_Apc_Case"), ns("Process_Apc_Case", runs_large)
if small_lines and large_lines and small_case and large_case:
    row("Scale", "output service lines per APC case, scale 1 / 10", f"{small_lines:.2f} / {large_lines:.2f}")
    row("Scale", "CS_Process per APC case, scale 10", f"{fmt_time(large_case)} ({ratio(large_case, small_case)} x scale 1)")
    grow = (large_case / large_lines) / (small_case / small_lines)
    row("Scale", "per output service line, scale 10 / scale 1", f"{grow:.2f}", f"<= 3: {check(grow <= 3)}")

for name, label in (("engines.json", "standard"), ("engines-broad.json", "broad"), ("engines-national.json", "national")):
    path = os.path.join(results, name)
    if os.path.exists(path):
        with open(path) as f:
            e = json.load(f)
        row("Engines", f"responses, plain walk vs indexed ({label})", f"{e['requests'] - e['different']} of {e['requests']} identical",
            "all: " + check(e["different"] == 0) if not smoke else "")

# The explain/process ratio on both rule shapes: the cost of an explanation
# beside the grouping it explains.
for source, section in ((runs, "Explain"), (shapes["broad"], "Explain (broad)"), (shapes["national"], "Explain (national)")):
    for mode, label in (("Apc", "APC"), ("Nac", "NAC")):
        explain, process = ns(f"Explain_{mode}_Case", source), ns(f"Process_{mode}_Case", source)
        row(section, f"CS_Explain per {label} case", f"{fmt_time(explain)} ({ratio(explain, process)} x CS_Process)")

plugin_rate = {}
for mode, label in (("Apc", "APC"), ("Nac", "NAC")):
    base = None
    for name, b in sorted(runs.items(), key=lambda kv: int(kv[0].rsplit(":", 1)[-1]) if kv[0].startswith(f"Process_{mode}_Threads") else 0):
        if not name.startswith(f"Process_{mode}_Threads"):
            continue
        threads = int(name.rsplit(":", 1)[-1])
        rate = b.get("items_per_second", 0)
        base = base if base is not None else (rate if threads == 1 else None)
        plugin_rate[(label.lower(), threads)] = rate
        efficiency = rate / (threads * base) if base else 0
        row("Plug-in alone", f"{label}, {threads} thread{'s' if threads > 1 else ''}",
            f"{rate:,.0f} cases/s, efficiency {100 * efficiency:.0f} %")

for shape in ("broad", "national"):
    for mode in ("apc", "nac"):
        path = os.path.join(results, f"replay-{shape}.{mode}.json")
        if not os.path.exists(path):
            continue
        with open(path) as f:
            r = json.load(f)
        row(f"Workload ({shape})", f"{mode.upper()} episodes passing / with >= 1 service line",
            f"{100 * r['valid_episode_share']:.1f} % / {100 * r['service_line_share']:.1f} %")
for mode in ("apc", "nac"):
    path = os.path.join(results, f"replay.{mode}.json")
    with open(path) as f:
        r = json.load(f)
    row("Workload", f"{mode.upper()} cases / episodes grouped", f"{r['cases']} / {r['episodes']}")
    row("Workload", f"{mode.upper()} episodes passing their checks", f"{100 * r['valid_episode_share']:.1f} %")
    row("Workload", f"{mode.upper()} episodes with >= 1 service line",
        f"{100 * r['service_line_share']:.1f} % ({100 * r['service_line_share_of_successful']:.1f} % of the successful)")
    row("Workload", f"{mode.upper()} episodes with a missing-item error",
        f"{r['episodes_with_missing_item_errors']}")

# The profile: inclusive instruction counts of the stages under CS_Process.
stages = [
    ("parse", [r"krv::ReadRequest\("]),
    ("validation", [r"krv::EpisodeValidator::Validate\(", r"krv::ApcProcessor::ValidateSpell\(",
                    r"krv::ApcProcessor::ValidateEpisode\(", r"krv::NacProcessor::ValidateEpisode\("]),
    ("DGVP", [r"krv::ProcedureHierarchy::DeriveDgvp\("]),
    ("rules", [r"krv::ServiceLineRuleSet::AssignServiceLines\("]),
    ("dominance", [r"krv::ChooseEpisodeDominant\(", r"krv::ChooseSpellDominant\(", r"krv::SetDominantNpoc\(",
                   r"krv::MapDominantServiceLine\(", r"krv::MapServiceLines\("]),
    ("writing", [r"krv::WriteResponse\(", r"krv::WriteEmptyResponse\("]),
]
for suffix, mode in (("", "apc"), ("", "nac"), ("-national", "apc"), ("-national", "nac")):
    path = os.path.join(results, f"callgrind{suffix}.{mode}.txt")
    if not os.path.exists(path):
        continue
    inclusive = {}
    with open(path) as f:
        for line in f:
            # A build with line information lists a function once per source
            # file of its inlined code, and once whole: the largest entry.
            m = re.match(r"\s*([\d,]+) \([\s\d.]+%\)\s+\S*?:(.*?)(?: \[\S*\])?$", line)
            if m:
                name = m.group(2)
                inclusive[name] = max(inclusive.get(name, 0), int(m.group(1).replace(",", "")))
    total = next((v for k, v in inclusive.items() if k.startswith("CS_Process")), None)
    if not total:
        continue
    parts, used = [], 0
    for name, patterns in stages:
        costs = {k: v for k, v in inclusive.items() if any(re.match(p, k) for p in patterns)}
        if name == "validation":
            # ValidateEpisode calls Validate when it is not inlined.
            outer = [v for k, v in costs.items() if "ValidateEpisode" in k]
            inner = [v for k, v in costs.items() if "EpisodeValidator::Validate" in k]
            spell = [v for k, v in costs.items() if "ValidateSpell" in k]
            cost = (sum(outer) if outer else sum(inner)) + sum(spell)
        else:
            cost = sum(costs.values())
        used += cost
        parts.append(f"{name} {100 * cost / total:.0f} %")
    parts.append(f"other {100 * (total - used) / total:.0f} %")
    row("Profile" + (" (national)" if suffix else ""), f"{mode.upper()} CS_Process, instructions", ", ".join(parts))

scaling, startup = {}, 0.0
with open(os.path.join(results, "scaling.txt")) as f:
    for line in f:
        mode, threads, start, end, passes = line.split()
        if mode == "startup":
            startup = float(end) - float(start)
        else:
            scaling.setdefault(mode, []).append((int(threads), float(end) - float(start) - startup, int(passes)))
for mode in ("apc", "nac"):
    with open(os.path.join(results, f"replay.{mode}.json")) as f:
        cases = json.load(f)["cases"]
    series = scaling.get(mode, [])
    base = next((s for t, s, _ in series if t == 1), None)
    for threads, seconds, passes in series:
        rate = passes * cases / seconds if seconds > 0 else 0
        efficiency = base / (threads * seconds) if base and seconds > 0 else 0
        alone = plugin_rate.get((mode, threads))
        versus = f", {100 * rate / alone:.0f} % of the plug-in alone" if alone else ""
        target = ""
        if threads == 8:
            target = f"efficiency >= 85 %: {check(efficiency >= 0.85)}"
        elif threads == cores and alone:
            target = f">= 70 % of the plug-in alone: {check(rate / alone >= 0.70)}"
        row("krv-group", f"{mode.upper()}, {threads} thread{'s' if threads > 1 else ''}",
            f"{rate:,.0f} cases/s, efficiency {100 * efficiency:.0f} %{versus}", target)

serve_path = os.path.join(results, "serve.txt")
if os.path.exists(serve_path):
    labels = {"serve_keepalive_rps": "APC, one kept-alive connection",
              "serve_parallel_rps": "APC, eight connections at once",
              "group_lines_per_s": "krv-group on the same cases"}
    with open(serve_path) as f:
        for line in f:
            name, _, value = line.strip().partition(" ")
            if name in labels:
                row("krv-serve", labels[name], value)

width = [max(len(r[i]) for r in rows) for i in range(4)]
print()
print("Machine: %s, %d cores reported by nproc%s" % (
    re.sub(r"\s+", " ", next((l.split(":", 1)[1] for l in open("/proc/cpuinfo") if l.startswith("model name")), "?")).strip(),
    cores, "  (smoke run: tiny workload, figures mean nothing)" if smoke else ""))
print()
for section, figure, value, target in rows:
    print(f"{section:<{width[0]}}  {figure:<{width[1]}}  {value:<{width[2]}}  {target}")
PYTHON
