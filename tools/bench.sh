#!/usr/bin/env bash
# Measures Dabrin: first the listing pass in process (Google Benchmark, over
# listings in memory), then the whole program in a pseudo-terminal on a
# generated listing (the terminal's figures), then the whole program as a
# process beside its yardsticks in the same rounds (tools/bench_processes.sh):
# one listing against dd conv=fsync, boards against a durable copy of their
# files, the write+fdatasync limit and the bare protocol in groups, the dry
# run, and a group commit's fsyncs against one syncfs; then the check of a
# board of 10,000 ZIP entries in process (bench/check_bench). Prints tables
# and the figures against the targets, with the machine's core count and
# load. Before every timed run the free memory is filled with clean page
# cache (bench/fill_memory; see doc/performance.md for why).
#
# Usage: tools/bench.sh [BUILD_DIR]
#   BENCH_SIZES   listing sizes in MB (10^6 bytes) in the terminal, default "20"
#   BENCH_RUNS    runs of each size in the terminal, default "3"
#   BENCH_INPROCESS=0 skips the in-process benchmarks
#   BENCH_SECTIONS  the whole-program sections run, default
#                   "terminal freed listings boards dry group" (freed: dd
#                   after freed pages and after the fill, the reason for it)
#   BENCH_QUICK=1   a short run (a few minutes): no in-process benchmarks,
#                   the sections "listings boards", fewer rounds and sizes
#   BENCH_PROGRAM, BENCH_ROUNDS, BENCH_LISTING_SIZES, BENCH_BOARDS,
#   BENCH_BOARD_BYTES, BENCH_TINY_LINES, BENCH_FILL: see tools/bench_processes.sh
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${EPOCHREALTIME:-}" ]; then
  echo "bench.sh needs bash 5 or later (EPOCHREALTIME)" >&2
  exit 1
fi

build=${1:-build-bench}
read -r -a sizes <<<"${BENCH_SIZES:-20}"
read -r -a runs <<<"${BENCH_RUNS:-3}"
jobs=${JOBS:-6}
sections=${BENCH_SECTIONS:-terminal freed listings boards dry group}
inprocess=${BENCH_INPROCESS:-1}
if [ "${BENCH_QUICK:-0}" = 1 ]; then
  sections=${BENCH_SECTIONS:-listings boards}
  inprocess=${BENCH_INPROCESS:-0}
fi

cmake -S . -B "$build" -DDABRIN_BENCH=ON -DDABRIN_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  >/dev/null
cmake --build "$build" --target dabrin make_listing listing_pass_bench pty_run durable_copy \
  check_bench run_timed board_protocol fill_memory -j "$jobs" >/dev/null

bin=$(cd "$build" && pwd)

# Scratch files stay on the build's disk: /tmp may be a tmpfs, where a
# durable copy costs nothing.
scratch=$(cd "$build" && pwd)/bench-scratch
rm -rf "$scratch"
mkdir -p "$scratch"
trap 'rm -rf "$scratch"' EXIT

echo "Machine: $(nproc) cores, $(uname -srm), load $(cut -d ' ' -f 1-3 /proc/loadavg)"
echo "CPU: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
echo "Scratch disk: $(df -h --output=source,fstype "$scratch" | tail -n 1)"
echo

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

now() { echo "$EPOCHREALTIME"; }

seconds_since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.4f\n", b - a }'; }

# The seconds one command takes, after the memory is filled and a sync so
# that earlier writes do not weigh on it.
time_command() {
  fill_memory
  sync
  local start
  start=$(now)
  "$@"
  seconds_since "$start"
}

# The median of one figure of an in-process benchmark (bytes_per_second by
# default), from its JSON.
inprocess_rate() {
  awk -v want="\"$1_median\"," -v key="\"${2:-bytes_per_second}\":" '
    $1 == "\"name\":" { found = ($2 == want) }
    found && $1 == key { sub(",", "", $2); print $2 + 0; exit }
  ' "$scratch/inprocess.json"
}

run_inprocess() {
  echo "== The listing pass in process (32 MB listings in memory; G/s and M/s are 2^30 and 2^20 bytes) =="
  "$build/bench/listing_pass_bench" --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true --benchmark_out="$scratch/inprocess.json" \
    --benchmark_out_format=json 2>&1 | grep -v -e '_mean' -e '_stddev' -e '_cv'
  echo
}

# The median seconds of one check benchmark, from its JSON.
check_seconds() {
  awk -v want="\"$1_median\"," '
    $1 == "\"name\":" { found = ($2 == want) }
    found && $1 == "\"real_time\":" { sub(",", "", $2); printf "%.3f\n", $2 / 1000; exit }
  ' "$scratch/check.json"
}

run_check() {
  echo "== The check of a board in process (10,000 ZIP entries in 10 listings, 4 download directories; the last row is the program's own run) =="
  DABRIN_BENCH_SCRATCH=$scratch "$build/bench/check_bench" --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true --benchmark_out="$scratch/check.json" \
    --benchmark_out_format=json 2>&1 | grep -v -e '_mean' -e '_stddev' -e '_cv'
  rm -rf "$scratch/check-board"
  echo
}

# One whole-program run on a fresh copy of the listing; prints pty_run's line.
run_dabrin() {
  local master=$1 dir=$scratch/run
  rm -rf "$dir"
  mkdir "$dir"
  cp "$master" "$dir/FILES.DIR"
  printf 'FILES.DIR\r\n' >"$dir/dabrin.cfg"
  fill_memory
  sync
  "$build/bench/pty_run" --days 14 "$program" "$dir"
  rm -rf "$dir"
}

# Runs one size and appends its medians to results.txt:
#   mb runs bytes lines pass_s dd_s cp_s rss_kb term_bytes frames last_count splash_ms failures
measure_size() {
  local mb=$1 count=$2 master=$scratch/mix-$1.dir
  "$build/bench/make_listing" --kind mix --seed 1 "${mb}M" "$master"
  local bytes lines
  bytes=$(stat -c %s "$master")
  lines=$(tr -cd '\r' <"$master" | wc -c)
  : >"$scratch/dabrin.txt"
  : >"$scratch/dd.txt"
  : >"$scratch/cp.txt"
  for _ in $(seq "$count"); do
    run_dabrin "$master" >>"$scratch/dabrin.txt"
    time_command dd if="$master" of="$scratch/copy" bs=1M conv=fsync status=none >>"$scratch/dd.txt"
    rm -f "$scratch/copy"
    time_command cp "$master" "$scratch/copy" >>"$scratch/cp.txt"
    rm -f "$scratch/copy"
  done
  local failures
  failures=$(awk '$9 != 0 || $10 != "final-screen" { n++ } END { print n + 0 }' "$scratch/dabrin.txt")
  echo "$mb $count $bytes $lines $(column_median 2) $(median <"$scratch/dd.txt")" \
    "$(median <"$scratch/cp.txt") $(column_median 5) $(column_median 3) $(column_median 6)" \
    "$(awk 'END { print $8 }' "$scratch/dabrin.txt") $(column_median 1) $failures" \
    "$(paired_ratio dd.txt) $(paired_ratio cp.txt)" >>"$scratch/results.txt"
  rm -f "$master"
}

column_median() { awk -v c="$1" '{ print $c }' "$scratch/dabrin.txt" | median; }

# The median of dabrin's time over the copy's in the same round: the load of
# the machine then weighs on both alike.
paired_ratio() {
  awk '{ print $2 }' "$scratch/dabrin.txt" | paste - "$scratch/$1" | awk '{ print $1 / $2 }' | median
}

print_table() {
  echo "| listing | lines | runs | dabrin | dabrin speed | dd conv=fsync | vs dd | cp | vs cp | peak RSS | terminal during pass | frames seen | splash |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|"
  awk '{
    printf "| %d MB | %d | %d | %.3f s | %.0f MB/s | %.3f s | %.2fx | %.3f s | %.2fx | %.1f MB | %d B | %d | %.1f ms |\n",
      $1, $4, $2, $5, $3 / 1e6 / $5, $6, $14, $7, $15, $8 / 1024, $9, $10, $12
    if ($13 > 0) printf "  (%d run(s) of %d MB did not end on the final screen with status 0)\n", $13, $1
  }' "$scratch/results.txt"
  echo
  echo "dabrin: from the Enter that answers the days question to the program's exit (status panel,"
  echo "the pass, the sync and replacement of the listing, the final screen). dd: dd bs=1M"
  echo "conv=fsync of the same listing; cp: plain cp; both in the same round as each dabrin run,"
  echo "after a sync; vs dd and vs cp are medians of the ratios within a round. Peak RSS:"
  echo "the program's maximum resident set (wait4). Terminal during pass: bytes the terminal got in"
  echo "dabrin's time; frames seen: how often Lines read changed on the emulated screen. Splash:"
  echo "from the spawn to the splash text on the emulated screen. MB = 10^6 bytes."
  echo
}

verdict() { awk -v v="$1" -v limit="$2" -v op="$3" 'BEGIN {
  ok = (op == "ge") ? v >= limit : v <= limit; print ok ? "met" : "MISSED" }'; }

print_targets() {
  echo "== Against the targets ($(nproc) cores) =="
  if [ -s "$scratch/inprocess.json" ]; then
    local name target rate
    # copy-only: 2.5 GB/s; mix and all-examined: as fast as before the pass
    # was first tuned (1181 and 839 MB/s on the machine of the README).
    for pair in copy_only:2500 mix:1181 all_examined:839; do
      name=${pair%%:*}
      target=${pair##*:}
      rate=$(awk -v r="$(inprocess_rate "BM_PassNullDisplay/$name")" 'BEGIN { printf "%.0f", r / 1e6 }')
      echo "in-process $name: $rate MB/s (target >= $target MB/s): $(verdict "$rate" "$target" ge)"
    done
    echo "in-process 10 M tiny lines: $(awk -v r="$(inprocess_rate BM_PassNullDisplay/tiny_lines lines/s)" \
      'BEGIN { printf "%.1f", 1e9 / r }') ns a line"
    for name in mix all_examined; do
      echo "in-process $name with every date change told: $(awk \
        -v told="$(inprocess_rate "BM_PassDateChanges/$name")" \
        -v quiet="$(inprocess_rate "BM_PassNullDisplay/$name")" \
        'BEGIN { printf "%.0f MB/s, %.2fx the time without", told / 1e6, quiet / told }')"
    done
  fi
  if [ -s "$scratch/results.txt" ]; then
    read -r big_mb _ _ big_lines _ _ _ _ big_term big_frames _ big_splash _ \
      < <(tail -n 1 "$scratch/results.txt")
    local per_million
    per_million=$(awk -v t="$big_term" -v l="$big_lines" 'BEGIN { printf "%.1f", t / 1024 / (l / 1e6) }')
    echo "terminal output at $big_mb MB: $big_term B over $big_lines lines, $per_million KB per million lines" \
      "(target <= 100 KB): $(verdict "$per_million" 100 le); Lines read changed $big_frames times on screen"
    echo "start to splash drawn: $big_splash ms (target < 20 ms): $(verdict "$big_splash" 20 le)"
  fi
  print_process_targets
  if [ -s "$scratch/check.json" ]; then
    local check_disk
    check_disk=$(check_seconds BM_CheckRunOnDisk)
    echo "check of 10,000 entries with their archives on disk, as --check --cnames runs it:" \
      "$check_disk s (the findings alone on disk $(check_seconds BM_CheckOnDisk) s," \
      "in memory $(check_seconds BM_CheckInMemory) s; target <= 3 s): $(verdict "$check_disk" 3 le)"
  fi
}

source tools/bench_processes.sh

if [ "$inprocess" != 0 ]; then
  run_inprocess
  run_check
fi

wanted() { [[ " $sections " == *" $1 "* ]]; }

if wanted terminal; then
  echo "== The whole program in a pseudo-terminal (medians) =="
  : >"$scratch/results.txt"
  for i in "${!sizes[@]}"; do
    measure_size "${sizes[$i]}" "${runs[$i]:-3}"
  done
  print_table
fi

wanted freed && run_freed_pages
wanted listings && run_listings
wanted boards && run_boards
wanted dry && run_dry_runs
wanted group && run_group_commit
print_targets
