#!/usr/bin/env bash
# The round's counter on small listings damaged in the ways a replacement
# under a writer damages them: each case names the way of appending, a damage
# done to ten uploads written whole after an older entry (a shell command on
# DIR1, in the listing's directory) and the count expected: lost, duplicated,
# torn, fragment lines.
set -u
counter=$(dirname "$0")/count_uploads.awk
scratch=$(mktemp -d "${TMPDIR:-/tmp}/dabrin-count.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT

# Ten uploads as UPLOADS.COM (four lines) or the batch file's echo (one) writes them.
uploads() {
  awk -v way="$1" 'BEGIN {
    printf "OLDER.ZIP       1234 03-01-93 An older upload\r\n"
    for (i = 1; i <= 10; i++) {
      if (way == "echo") {
        printf "U%07d.ZIP      4096 01-04-27 Upload %07d line 1 of 1: by echo\r\n", i, i
        continue
      }
      printf "U%07d.ZIP      4096 01-04-27 Upload %07d line 1 of 4: a numbered upload from the\r\n", i, i
      printf "                               | Upload %07d line 2 of 4: board\047s own writer\r\n", i
      printf "                               | Upload %07d line 3 of 4: under DOSBox, while\r\n", i
      printf "                               | Upload %07d line 4 of 4: the listing is re-dated.\r\n", i
    }
  }'
}

failures=0
while IFS='@' read -r name way damage expected; do
  [ -z "$name" ] && continue
  uploads "$way" > "$scratch/DIR1"
  (cd "$scratch" && eval "$damage")
  cut_line=0
  [ -z "$(tail -c 1 "$scratch/DIR1" | tr -d '\n')" ] || cut_line=$(($(wc -l < "$scratch/DIR1") + 1))
  found=$(awk -v way="$way" -v n=10 -v cut_line="$cut_line" -f "$counter" "$scratch/DIR1")
  if [ "$found" != "$expected" ]; then
    echo "FAIL $name: lost duplicated torn fragments $found, expected $expected"
    failures=$((failures + 1))
  fi
done <<'CASES'
whole@four@true@0 0 0 0
one lost@four@sed -i '/Upload 0000003 /d' DIR1@1 0 0 0
one written twice@four@grep -a 'Upload 0000004 ' DIR1 > twice; cat twice >> DIR1@0 1 0 0
a line of one lost@four@sed -i '/Upload 0000005 line 3/d' DIR1@0 0 1 3
two lines swapped@four@sed -i '/Upload 0000006 line 2/{h;d};/Upload 0000006 line 3/G' DIR1@0 0 1 4
one written over another@four@sed -i 's/^\(                               | Upload 0000007 li\)ne 2 of 4.*/\1U0000008.ZIP      4096 01-04-27 Upload 0000008 line 1 of 4: a numbered upload from the\r/; /Upload 0000007 line [34]/d; /Upload 0000008 line 1/{/^U/d}' DIR1@0 0 2 5
a stray line@four@sed -i '/Upload 0000002 line 4/a\ the listing is re-dated.\r' DIR1@0 0 0 1
last line cut@four@truncate -s -10 DIR1@0 0 1 4
echo re-dated, one lost@echo@sed -i 's/01-04-27 \(Upload 0000001\)/02-27-93 \1/; /Upload 0000009 /d' DIR1@1 0 0 0
CASES
exit $((failures > 0))
