#!/usr/bin/env bash
# Measures Dabrin: first the listing pass in process (Google Benchmark, over
# listings in memory), then the whole program in a pseudo-terminal on
# generated listings, each run beside a durable copy of the same file
# (dd conv=fsync, since Dabrin syncs the new listing before it replaces the
# old one) and a plain cp, and prints a table of medians.
#
# Usage: tools/bench.sh [BUILD_DIR]
#   BENCH_SIZES   listing sizes in MB (10^6 bytes), default "10 200"
#   BENCH_RUNS    runs of each size, default "5 3"
#   BENCH_INPROCESS=0 skips the in-process benchmark
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-bench}
sizes=(${BENCH_SIZES:-10 200})
runs=(${BENCH_RUNS:-5 3})
jobs=$(nproc)

cmake -S . -B "$build" -DDABRIN_BENCH=ON -DDABRIN_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target dabrin make_listing listing_pass_bench pty_run -j "$jobs" >/dev/null

# Scratch files stay on the build's disk: /tmp may be a tmpfs, where a
# durable copy costs nothing.
scratch=$(cd "$build" && pwd)/bench-scratch
rm -rf "$scratch"
mkdir -p "$scratch"
trap 'rm -rf "$scratch"' EXIT

echo "Machine: $(nproc) cores, $(uname -srm)"
echo "CPU: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
echo "Scratch disk: $(df -h --output=source,fstype "$scratch" | tail -n 1)"
echo

if [ "${BENCH_INPROCESS:-1}" != 0 ]; then
  echo "== The listing pass in process (32 MB listings in memory; G/s and M/s are 2^30 and 2^20 bytes) =="
  "$build/bench/listing_pass_bench" --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true 2>&1 | grep -v -e '_mean' -e '_stddev' -e '_cv'
  echo
fi

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

now() { echo "$EPOCHREALTIME"; }

seconds_since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.4f\n", b - a }'; }

# The seconds one command takes, after a sync so that earlier writes do not
# weigh on it.
time_command() {
  sync
  local start
  start=$(now)
  "$@"
  seconds_since "$start"
}

# One whole-program run on a fresh copy of the listing; prints pty_run's line.
run_dabrin() {
  local master=$1 dir=$scratch/run
  rm -rf "$dir"
  mkdir "$dir"
  cp "$master" "$dir/FILES.DIR"
  printf 'FILES.DIR\r\n' >"$dir/dabrin.cfg"
  sync
  "$build/bench/pty_run" --days 14 "$build/dabrin" "$dir"
  rm -rf "$dir"
}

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
  report_size "$mb" "$count" "$bytes" "$lines"
}

column_median() { awk -v c="$1" '{ print $c }' "$scratch/dabrin.txt" | median; }

report_size() {
  local mb=$1 count=$2 bytes=$3 lines=$4
  local splash pass term rss frames dd cp last status
  splash=$(column_median 1)
  pass=$(column_median 2)
  term=$(column_median 3)
  rss=$(column_median 5)
  frames=$(column_median 6)
  dd=$(median <"$scratch/dd.txt")
  cp=$(median <"$scratch/cp.txt")
  status=$(awk '$9 != 0 || $10 != "final-screen" { bad++ } END { print bad + 0 }' "$scratch/dabrin.txt")
  last=$(awk '{ print $8 }' "$scratch/dabrin.txt" | tail -n 1)
  awk -v mb="$mb" -v n="$count" -v bytes="$bytes" -v lines="$lines" -v pass="$pass" \
    -v dd="$dd" -v cp="$cp" -v rss="$rss" -v term="$term" -v frames="$frames" \
    -v splash="$splash" -v last="$last" -v bad="$status" 'BEGIN {
      printf "| %4d MB | %9d | %d | %7.3f s | %6.0f MB/s | %6.3f s | %5.2fx | %6.3f s | %5.2fx | %5.1f MB | %7d B | %5d | %9s | %5.2f ms |\n",
        mb, lines, n, pass, bytes / 1e6 / pass, dd, pass / dd, cp, pass / cp, rss / 1024,
        term, frames, last, splash
      if (bad > 0) printf "  %d run(s) did not end on the final screen with status 0\n", bad
    }' >>"$scratch/table.txt"
}

echo "== The whole program in a pseudo-terminal (medians; MB = 10^6 bytes) =="
: >"$scratch/table.txt"
for i in "${!sizes[@]}"; do
  measure_size "${sizes[$i]}" "${runs[$i]:-3}"
done
echo "| listing | lines | runs | dabrin | dabrin speed | dd fsync | vs dd | cp | vs cp | peak RSS | terminal during pass | frames | last count shown | splash |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
cat "$scratch/table.txt"
echo
echo "dabrin: from the Enter that answers the days question to the program's exit (the pass, the"
echo "sync and replacement of the listing, the final screen); dd: dd bs=1M conv=fsync of the same"
echo "listing; cp: plain cp. Peak RSS: the program's maximum resident set (wait4). Terminal during"
echo "pass: bytes written to the terminal in dabrin's time; frames: how often the Lines read"
echo "counter changed on the emulated screen. Splash: from the spawn to the splash text on screen."
