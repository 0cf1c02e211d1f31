#!/bin/sh
# Runs Dabrin on a scratch copy of the sample board in sample/, which is never
# changed. Interactive on a terminal; otherwise the keys are piped in: any key
# for the splash screen, then 14 days. Shows what changed, and removes the
# scratch copy however it ends.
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
trap 'rm -rf "$board"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
cp -p "$sample/dabrin.cfg" "$sample/DIR1" "$board/"

status=0
if [ -t 0 ] && [ -t 1 ]; then
  (cd "$board" && "$dabrin") || status=$?
else
  (cd "$board" && printf 'x14\r' | "$dabrin") || status=$?
fi

echo
echo "Dabrin ended with exit status $status. What it changed in the sample"
echo "listing (DIR1.BAK is the listing as it was):"
(cd "$board" && diff DIR1.BAK DIR1) || true
echo "The scratch copy is removed. Try the nightly run on your own copy:"
echo "  cp -r sample /tmp/board && cd /tmp/board && dabrin --days=14 -v DIR1"
exit "$status"
