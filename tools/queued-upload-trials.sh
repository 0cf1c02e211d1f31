#!/usr/bin/env bash
# Uploads queued behind dabrin's runs: a board writer opens the listing by
# name, waits for its flock (util-linux flock(1) on the open descriptor),
# appends one numbered upload and closes, every 0-4 ms, while dabrin
# re-dates the listing RUNS times in one of three ways; then every upload is
# counted in the listing: lost (in no listing) and duplicated.
#   wait0  runs with --wait=0, back to back
#   kill   a run killed with SIGKILL at a random moment (0-29 ms), then a
#          full run
#   term   the same with SIGTERM
# Usage: tools/queued-upload-trials.sh MODE [RUNS] [DABRIN]
#   (RUNS default 350; DABRIN default build/dabrin)
set -euo pipefail
cd "$(dirname "$0")/.."
mode=$1
runs=${2:-350}
dabrin=$(realpath "${3:-build/dabrin}")
board=$(mktemp -d)
trap 'touch "$board/STOP"; wait; rm -rf "$board"' EXIT
cp sample/DIR1 "$board/DIR1"
cd "$board"

# The writer: an old entry with a note, so that each run re-dates it.
writer() {
  local n=0
  while [[ ! -e STOP ]]; do
    n=$((n + 1))
    exec 3>>DIR1
    flock 3
    printf 'U%07d.ZIP        12 07-12-93 A caller'"'"'s upload. Last revision date in archive: 06-30-1993\r\n' "$n" >&3
    exec 3>&-
    sleep "0.00$((RANDOM % 5))"
  done
  echo "$n" >TALLY
}
writer &
writer_pid=$!

for ((i = 0; i < runs; i++)); do
  case $mode in
    wait0) "$dabrin" -q --days=14 --wait=0 DIR1 >/dev/null 2>&1 || true ;;
    kill | term)
      "$dabrin" -q --days=14 DIR1 >/dev/null 2>&1 &
      pid=$!
      sleep "0.0$((RANDOM % 30))"
      kill -s "$([[ $mode == kill ]] && echo KILL || echo TERM)" "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
      "$dabrin" -q --days=14 DIR1 >/dev/null 2>>ERRORS || true
      ;;
    *) echo "unknown mode $mode" >&2 && exit 2 ;;
  esac
done
touch STOP
wait "$writer_pid"
"$dabrin" -q --days=14 DIR1 >/dev/null 2>>ERRORS || true
awk -v n="$(cat TALLY)" -v mode="$mode" -v runs="$runs" '
  /^U[0-9][0-9][0-9][0-9][0-9][0-9][0-9][.]ZIP/ { seen[substr($0, 2, 7) + 0]++ }
  END {
    lost = 0; duplicated = 0
    for (i = 1; i <= n; i++) { if (!(i in seen)) lost++; else if (seen[i] > 1) duplicated++ }
    printf "%s, %d runs: %d uploads, %d lost, %d duplicated\n", mode, runs, n, lost, duplicated
  }' DIR1
if [[ -s ERRORS ]]; then sed 's/[0-9]\+/N/g' ERRORS | sort | uniq -c; fi
