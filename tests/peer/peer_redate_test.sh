#!/usr/bin/env bash
# One round of the real program against DOSBox appending to the listing
# (peer_round.sh): `dabrin --days 14 --wait 1 DIR1` run again and again while
# DOSBox appends APPENDS numbered uploads in one way. Passes when every upload
# is in DIR1 exactly once and whole, no line belongs to no entry, and every
# run ended with a status of its own (0 or 1). For the writer that keeps DIR1
# open, each run made while its handle was open fails with the cause, status
# 1, and leaves DIR1 as it was; at least one run must have been such a run.
# The echo and four-line ways must have replaced the listing at least once.
# With "restore", the runs take turns: a re-dating, then a restore of it
# (`dabrin --restore --wait 1 DIR1`), which must have put a backup back at
# least once; every upload must then be in DIR1 all the same.
# Status 77 (skipped) where DOSBox or the DOS program is missing.
# Usage: peer_redate_test.sh echo|four|open APPENDS UPLOADS.COM DABRIN [restore]
set -u
way=$1 appends=$2 uploads_com=$3 dabrin=$4 turns=${5:-}
here=$(dirname "$0")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/dabrin-peer-test.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
runs_file=$scratch/runs
command=("$dabrin" --days 14 --wait 1 DIR1)
if [ "$turns" = restore ]; then
  # The command peer_round.sh runs again and again: a re-dating on odd
  # calls, a restore on even ones.
  cat >"$scratch/turns.sh" <<TURNS
#!/usr/bin/env bash
calls=\$(cat "$scratch/calls" 2>/dev/null || echo 0)
echo \$((calls + 1)) >"$scratch/calls"
if [ \$((calls % 2)) = 0 ]; then exec "$dabrin" --days 14 --wait 1 DIR1; fi
exec "$dabrin" --restore --wait 1 DIR1
TURNS
  chmod +x "$scratch/turns.sh"
  command=("$scratch/turns.sh")
fi

# A restore needs a backup, which a first re-dating before DOSBox opens DIR1
# makes.
after_open=
[ "$way" = open ] && [ "$turns" != restore ] && after_open=1
# The round's limit only guards against a DOSBox that hangs: the round ends
# when DOSBox has written every upload.
summary=$(PEER_RUNS=$runs_file PEER_AFTER_OPEN=$after_open \
  "$here/peer_round.sh" "$way" "$appends" 150 "$uploads_com" "${command[@]}")
status=$?
[ "$status" -eq 77 ] && exit 77
[ "$status" -eq 0 ] || { echo "FAIL: the round did not run (status $status)"; exit 1; }
echo "way appends runs replaced held lost duplicated torn fragments: $summary"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

read -r _ _ runs replaced held lost duplicated torn fragments timed_out <<<"$summary"
[ -z "${timed_out:-}" ] || fail "DOSBox did not finish its uploads"
[ "$lost $duplicated $torn $fragments" = "0 0 0 0" ] ||
  fail "$lost lost, $duplicated duplicated, $torn torn, $fragments fragment lines"
[ "$way" = open ] || [ "$replaced" -ge 1 ] || fail "no run replaced the listing"

cause="dabrin: DIR1: open for writing by another program; not replaced"
held_open=0 run=0
while read -r run_status open kept said; do
  run=$((run + 1))
  case "$run_status" in 0 | 1) ;; *) fail "run $run ended with status $run_status: $said" ;; esac
  [ "$way" = open ] && [ "$open" = open ] || continue
  held_open=$((held_open + 1))
  [ "$run_status" = 1 ] || fail "run $run, DIR1 open throughout, ended with status $run_status"
  # A restore before any re-dating has made a backup has none to put back.
  case "|$said|" in
    *"|$cause|"*) ;;
    *"|dabrin: DIR1: no backup DIR1.BAK to put back|"*) [ "$turns" = restore ] ||
      fail "run $run, DIR1 open throughout, said: $said" ;;
    *) fail "run $run, DIR1 open throughout, said: $said" ;;
  esac
  [ "$kept" = kept ] || fail "run $run, DIR1 open throughout, changed DIR1"
done <"$runs_file"
[ "$way" != open ] || [ -z "$after_open" ] || [ "$held_open" -ge 1 ] ||
  fail "no run was made while DOSBox had DIR1 open"
[ "$turns" != restore ] || grep -q "restored the listing" "$runs_file" ||
  fail "no restore put a backup back"
[ "$way" != open ] || echo "runs made while DOSBox had DIR1 open: $held_open"
exit $((failures > 0))
