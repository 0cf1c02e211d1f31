#!/usr/bin/env bash
# The table of uploads lost to a re-dating run while the board's own writer,
# DOSBox, appends to the listing: for each way of appending, ROUNDS rounds of
# APPENDS uploads each (tests/peer/peer_round.sh), once with dabrin and once
# with sed -i doing the same re-dating (cutting a line's trailing revision
# note) as the yardstick, and once with tests/peer/lease_redater (the sed's
# re-dating, the replacement under read and write leases). Builds the
# program, the DOS program and the lease re-dater first.
# Usage: tools/peer-table.sh [BUILD]   (default build/)
#   PEER_ROUNDS   rounds per way and command, default 5
#   PEER_APPENDS  uploads per round, default 4000
#   PEER_SECONDS  a round's limit, default 120
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${PEER_ROUNDS:-5}
appends=${PEER_APPENDS:-4000}
seconds=${PEER_SECONDS:-120}

# The tests' packages, as the Makefile names them.
read -r -a packages <<<"$(make -s --no-print-directory --eval 'print-test-packages: ; @echo $(TEST_PACKAGES)' print-test-packages)"
tools/install-deps.sh "${packages[@]}"
cmake -S . -B "$build" -DDABRIN_TESTS=ON >/dev/null
cmake --build "$build" -j6 --target dabrin peer_uploads_com lease_redater >/dev/null
dabrin=$(cd "$build" && pwd)/dabrin
uploads_com=$(cd "$build" && pwd)/tests/peer/UPLOADS.COM
lease_redater=$(cd "$build" && pwd)/tests/peer/lease_redater
round=tests/peer/peer_round.sh

# Each way's rounds summed into one row.
rows() {
  local name=$1
  shift
  for way in echo four open; do
    for ((i = 0; i < rounds; i++)); do
      "$round" "$way" "$appends" "$seconds" "$uploads_com" "$@"
    done | awk -v name="$name" -v way="$way" '
      { for (c = 2; c <= 9; c++) sum[c] += $c; if ($10 != "") late++ }
      END {
        replaced = name == "sed-i" ? sum[3] : sum[4]
        printf "| %-6s | %-4s | %7d | %5d | %8d | %4d | %5d | %10d | %4d | %9d |%s\n", name, way,
          sum[2], sum[3], replaced, sum[5], sum[6], sum[7], sum[8], sum[9],
          late ? " " late " timed out" : ""
      }'
  done
}

echo "| run    | way  | appends | runs  | replaced | held | lost  | duplicated | torn | fragments |"
echo "|--------|------|---------|-------|----------|------|-------|------------|------|-----------|"
rows dabrin "$dabrin" --days 14 --wait 1 DIR1
rows leases "$lease_redater" DIR1
rows sed-i sed -i 's| (last revised: [0-9][0-9]/[0-9][0-9]/[0-9][0-9])\r$|\r|' DIR1
