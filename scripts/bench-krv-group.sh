#!/usr/bin/env bash
# krv-group's thread sweep against the plug-in alone, interleaved: for each
# thread count, the plug-in alone (krv-bench's Process_{Apc,Nac}_Threads, when
# the build has them) and krv-group on the APC and NAC workload files run one
# right after the other, in several rounds, so that the ratios are taken
# under the same load. Prints the medians: cases per second, per-thread
# efficiency (rate at N threads over N times the rate at 1), and the share
# of the plug-in alone's rate on as many threads.
#
#   scripts/bench-krv-group.sh            1, 2, 4, 8 threads and the core count, 3 rounds
#
# Environment: KRV_BENCH_BUILD (default build-bench), KRV_BENCH_THREADS,
# KRV_BENCH_ROUNDS (default 3), KRV_BENCH_BASELINE (another krv-group binary
# to sweep beside this one, e.g. an older build). Every run's output is
# compared with the first 1-thread run of its mode; a difference fails the
# script. It uses the workload of scripts/bench.sh (seed 1, scale 1),
# generating it when missing.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${KRV_BENCH_BUILD:-build-bench}
rounds=${KRV_BENCH_ROUNDS:-3}
cores=$(nproc)
if [ -n "${KRV_BENCH_THREADS:-}" ]; then
  thread_counts=$KRV_BENCH_THREADS
else
  thread_counts=""
  for ((n = 1; n < cores; n *= 2)); do thread_counts="$thread_counts $n"; done
  thread_counts="$thread_counts $cores"
fi
log() { echo "bench-krv-group.sh: $*" >&2; }

log "building Release in $build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKRV_BUILD_WINDOWS=OFF >/dev/null
ninja -C "$build" ProcessorKRV_2021 krv-synth krv-bench krv-group >/dev/null

workload=$build/workload
stamp="seed=1 scale=1 apc=100000 nac=100000 generator=$(cat tools/krv-synth/*.h tools/krv-synth/*.cpp | sha256sum | cut -c1-16)"
if [ ! -f "$workload/stamp" ] || [ "$(cat "$workload/stamp")" != "$stamp" ]; then
  log "generating the workload in $workload"
  rm -rf "$workload"
  mkdir -p "$workload"
  synth="$build/tools/krv-synth/krv-synth"
  "$synth" tables "$workload/tables" --seed 1 --scale 1 2>"$workload/tables.log"
  "$synth" requests "$workload/apc.jsonl" --mode APC --count 100000 --seed 1 --scale 1 2>/dev/null
  "$synth" requests "$workload/nac.jsonl" --mode NAC --count 100000 --seed 1 --scale 1 2>/dev/null
  echo "$stamp" >"$workload/stamp"
fi

results=$build/results-krv-group
rm -rf "$results"
mkdir -p "$results"
bench=$build/bench/krv-bench
have_alone=0
if "$bench" --workload="$workload" --benchmark_list_tests 2>/dev/null | grep -q '^Process_Apc_Threads'; then have_alone=1; fi
[ "$have_alone" = 1 ] || log "krv-bench has no Process_*_Threads: no figures of the plug-in alone"

programs=("new=$build/tools/krv-group/krv-group")
if [ -n "${KRV_BENCH_BASELINE:-}" ]; then programs+=("baseline=$KRV_BENCH_BASELINE"); fi
now() { date +%s.%N; }
: >"$results/empty.jsonl"
# The APC file twice and the NAC file eight times per run (as scripts/bench.sh
# does), so that the fastest runs last about a second.
apc_inputs=("$workload/apc.jsonl" "$workload/apc.jsonl")
nac_inputs=()
for _ in 1 2 3 4 5 6 7 8; do nac_inputs+=("$workload/nac.jsonl"); done

for ((round = 1; round <= rounds; ++round)); do
  echo "load $round $(cut -d' ' -f1 /proc/loadavg)" >>"$results/runs.txt"
  for threads in $thread_counts; do
    log "round $round, $threads threads"
    if [ "$have_alone" = 1 ]; then
      "$bench" --workload="$workload" --benchmark_filter="Process_(Apc|Nac)_Threads/real_time/threads:$threads\$" \
        --benchmark_min_time=1 --benchmark_format=json >"$results/alone.$round.$threads.json" 2>/dev/null
    fi
    for entry in "${programs[@]}"; do
      name=${entry%%=*} program=${entry#*=}
      start=$(now)
      "$program" --tables "$workload/tables" "$results/empty.jsonl" -o "$results/empty.out" --threads "$threads" -q
      echo "startup $round $name $threads $start $(now)" >>"$results/runs.txt"
      for mode in apc nac; do
        if [ "$mode" = apc ]; then inputs=("${apc_inputs[@]}"); else inputs=("${nac_inputs[@]}"); fi
        out="$results/out.$mode"
        [ -f "$out.reference" ] || out="$out.reference"
        start=$(now)
        "$program" --tables "$workload/tables" "${inputs[@]}" -o "$out" --threads "$threads" -q 2>/dev/null
        echo "$mode $round $name $threads $start $(now) ${#inputs[@]}" >>"$results/runs.txt"
        if [ "$out" = "$results/out.$mode" ]; then
          if ! cmp -s "$out" "$results/out.$mode.reference"; then
            log "$name's output on $threads threads differs from the first run"
            exit 1
          fi
          rm -f "$out"
        fi
      done
    done
  done
done
rm -f "$results"/out.*.reference

/usr/bin/python3 - "$results" "$workload" <<'PYTHON'
import collections, glob, json, os, statistics, sys

results, workload = sys.argv[1], sys.argv[2]
cases = {}
for mode in ("apc", "nac"):
    with open(os.path.join(workload, f"{mode}.jsonl"), "rb") as f:
        cases[mode] = sum(1 for line in f if line.strip())
startup, runs, loads = {}, collections.defaultdict(list), []
with open(os.path.join(results, "runs.txt")) as f:
    for line in f:
        p = line.split()
        if p[0] == "load":
            loads.append(p[2])
        elif p[0] == "startup":
            startup[(p[1], p[2], int(p[3]))] = float(p[5]) - float(p[4])
        else:
            mode, rnd, name, threads = p[0], p[1], p[2], int(p[3])
            seconds = float(p[5]) - float(p[4]) - startup[(rnd, name, threads)]
            runs[(name, mode, threads)].append((rnd, int(p[6]) * cases[mode] / seconds))
alone = collections.defaultdict(list)
for path in glob.glob(os.path.join(results, "alone.*.json")):
    rnd = path.split(".")[-3]
    with open(path) as f:
        for b in json.load(f)["benchmarks"]:
            mode = "apc" if "Apc" in b["name"] else "nac"
            alone[(mode, int(b["name"].rsplit(":", 1)[1]))].append((rnd, b["items_per_second"]))

def by_round(series):
    return dict(series)

print(f"\nload average (1 min) before each round: {', '.join(loads)}; {os.cpu_count()} cores")
print("medians over the rounds; efficiency = rate(N) / (N x rate(1)), each ratio taken within one round\n")
names = sorted({k[0] for k in runs})
for mode in ("apc", "nac"):
    threads_list = sorted({k[2] for k in runs if k[1] == mode})
    print(f"{mode.upper()}:")
    print(f"  {'threads':>7}  {'plug-in alone':>24}" + "".join(f"  {n + ' krv-group':>46}" for n in names))
    base_alone = by_round(alone.get((mode, 1), []))
    for t in threads_list:
        a = by_round(alone.get((mode, t), []))
        cells = []
        if a:
            eff = [a[r] / (t * base_alone[r]) for r in a if r in base_alone]
            cells.append(f"{statistics.median(a.values()):>12,.0f}/s {100 * statistics.median(eff):>5.0f} %")
        else:
            cells.append(f"{'n/a':>24}")
        for n in names:
            g = by_round(runs[(n, mode, t)])
            g1 = by_round(runs[(n, mode, 1)])
            eff = [g[r] / (t * g1[r]) for r in g if r in g1]
            share = [g[r] / a[r] for r in g if r in a]
            text = f"{statistics.median(g.values()):>12,.0f}/s {100 * statistics.median(eff):>5.0f} %"
            text += f", {100 * statistics.median(share):>4.0f} % of alone" if share else " " * 16
            cells.append(f"{text:>46}")
        print(f"  {t:>7}  " + "  ".join(cells))
    print()
PYTHON
