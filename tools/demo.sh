#!/bin/sh
# Runs Dabrin on a scratch copy of the sample board in sample/, which is never
# changed. Interactive on a terminal; otherwise the keys are piped in: any key
# for the splash screen, then 14 days.
# Usage: tools/demo.sh PATH-TO-DABRIN
set -eu

if [ $# -ne 1 ]; then
  echo "usage: $0 PATH-TO-DABRIN" >&2
  exit 2
fi
dabrin=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
sample=$(cd "$(dirname "$0")/../sample" && pwd)
if [ ! -x "$dabrin" ]; then
  echo "$0: $dabrin is not an executable; build it first (make build)" >&2
  exit 2
fi

board=$(mktemp -d "${TMPDIR:-/tmp}/dabrin-demo.XXXXXX")
cp -p "$sample/dabrin.cfg" "$sample/DIR1" "$board/"

status=0
if [ -t 0 ] && [ -t 1 ]; then
  (cd "$board" && "$dabrin") || status=$?
else
  (cd "$board" && printf 'x14\r' | "$dabrin") || status=$?
fi

echo
echo "Dabrin ended with exit status $status."
echo "The sample board's scratch copy is in $board:"
echo "  DIR1      the rewritten listing"
echo "  DIR1.BAK  the listing as it was"
echo "Compare them with:  diff $board/DIR1.BAK $board/DIR1"
exit "$status"
