#!/usr/bin/env bash
# One round against the board's real writer: a scratch board whose DIR1 holds
# 3,000 older ZIP entries with revision notes (and one entry with a long run
# of notes, so that every re-dating pass changes the listing), DOSBox
# appending numbered upload entries to C:\DIR1 in one way, and the re-dating
# command run in the board's directory again and again until DOSBox is done.
# Then every upload is looked for in DIR1: whole exactly once, lost,
# duplicated or torn, and the lines that belong to no entry counted.
#
# Usage: peer_round.sh WAY APPENDS SECONDS UPLOADS.COM COMMAND [ARG...]
#   WAY      echo (COMMAND.COM's echo >> from a batch file, one line each),
#            four (open, seek to the end, four lines, commit, close per entry)
#            or open (one handle kept open for every entry)
#   APPENDS  entries appended this round (at most 65535)
#   SECONDS  the round's limit: DOSBox is stopped after it
# Prints one line: way, appends, runs, replaced, held (runs that said "not
# replaced"), lost, duplicated, torn, fragment lines, and "timeout" when DOSBox did not finish. PEER_KEEP=1
# keeps the scratch board; PEER_WRAPPER runs DOSBox under a command (strace
# -f -tt -o FILE, say); PEER_LOG=FILE appends what each run said. Status 0 when the
# round ran (whatever it found), 2 on a usage error or a missing tool.
set -u

usage() {
  echo "usage: peer_round.sh echo|four|open APPENDS SECONDS UPLOADS.COM COMMAND [ARG...]" >&2
  exit 2
}
[ $# -ge 5 ] || usage
way=$1 appends=$2 seconds=$3 uploads_com=$4
shift 4
case "$way" in echo | four | open) ;; *) usage ;; esac
case "$appends" in '' | *[!0-9]*) usage ;; esac
case "$seconds" in '' | *[!0-9]*) usage ;; esac
[ "$appends" -ge 1 ] && [ "$appends" -le 65535 ] || usage
command -v dosbox >/dev/null || { echo "peer_round.sh: dosbox is not installed" >&2; exit 2; }
[ -f "$uploads_com" ] || { echo "peer_round.sh: no $uploads_com" >&2; exit 2; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/dabrin-peer.XXXXXX") || exit 2
board=$scratch/board
dosbox_pid=
cleanup() {
  [ -n "$dosbox_pid" ] && kill "$dosbox_pid" 2>/dev/null
  [ -n "${PEER_KEEP:-}" ] && echo "peer_round.sh: board kept in $scratch" >&2 || rm -rf "$scratch"
}
trap cleanup EXIT
mkdir "$board"
cp "$uploads_com" "$board/UPLOADS.COM"

# The older entries: dated 1993, each with a note on its continuation line;
# entry 1 carries 1,200 notes, the last of which each pass cuts.
awk 'BEGIN {
  printf "                     THE PEER BOARD - uploads under DOSBox\r\n\r\n"
  printf "O0000000.ZIP     99999 03-01-93 Notes of every revision, the last\r\n"
  for (i = 0; i < 1200; i++)
    printf "                               | (last revised: 02/%02d/93)\r\n", 1 + i % 28
  for (i = 1; i <= 3000; i++) {
    printf "O%07d.ZIP %9d 03-01-93 An older upload, number %07d, kept\r\n", i, 1000 + i, i
    printf "                               | since the board began. (last revised: 02/27/93)\r\n"
  }
}' > "$board/DIR1"

# The writer's side: a batch file of echo lines, or the DOS program.
case "$way" in
  echo)
    awk -v n="$appends" 'BEGIN {
      for (i = 1; i <= n; i++)
        printf "echo U%07d.ZIP      4096 01-01-80 Upload %07d line 1 of 1: by echo>> C:\\DIR1\r\n", i, i
    }' > "$board/UPLOADS.BAT" ;;
  four) printf 'UPLOADS W %d\r\n' "$appends" > "$board/UPLOADS.BAT" ;;
  open) printf 'UPLOADS K %d\r\n' "$appends" > "$board/UPLOADS.BAT" ;;
esac
# echo has no date of its own: the entries get today's, so that no pass
# re-dates them.
sed -i "s/01-01-80/$(date +%m-%d-%y)/" "$board/UPLOADS.BAT"

. "$(dirname "$0")/dosbox_board.sh"
start_dosbox "$scratch" "$board" UPLOADS.BAT ${PEER_WRAPPER:-}

# The re-dating command, one run after the other, until DOSBox is done.
runs=0 replaced=0 held=0 timed_out=
deadline=$((SECONDS + seconds))
while kill -0 "$dosbox_pid" 2>/dev/null; do
  if [ "$SECONDS" -ge "$deadline" ]; then
    timed_out=timeout
    kill "$dosbox_pid" 2>/dev/null
    break
  fi
  output=$(cd "$board" && "$@" 2>&1)
  [ -n "${PEER_LOG:-}" ] && printf '%s\n' "$output" >> "$PEER_LOG"
  runs=$((runs + 1))
  case "$output" in
    *"not replaced"*) held=$((held + 1)) ;;
    *replaced*) replaced=$((replaced + 1)) ;;
  esac
done
wait "$dosbox_pid" 2>/dev/null
dosbox_pid=

# Each line of DIR1 after the first upload is an upload's line in its place
# or a fragment; an entry with a line missing, out of order or damaged is
# torn. An upload line also matches with a date column re-dated.
awk -v way="$way" -v n="$appends" -v runs="$runs" -v replaced="$replaced" -v held="$held" \
  -v timed_out="$timed_out" '
  function text(k) {
    if (way == "echo") return "by echo"
    if (k == 1) return "a numbered upload from the"
    if (k == 2) return "board\047s own writer"
    if (k == 3) return "under DOSBox, while"
    return "the listing is re-dated."
  }
  function upload_line(line, number, k,   prefix) {
    prefix = k == 1 ? "U" number ".ZIP      4096 ..-..-.. " : "                               \\| "
    return line ~ ("^" prefix "Upload " number " line " k " of " lines ": ") &&
      substr(line, index(line, ": ") + 2) == text(k) "\r"
  }
  function give_up_entry() {
    if (current != "") torn_seen[current + 0] = 1
    current = ""
  }
  BEGIN { lines = way == "echo" ? 1 : 4; current = "" }
  {
    if (!match($0, /Upload [0-9][0-9][0-9][0-9][0-9][0-9][0-9] line /)) {
      if (uploads_begun) { fragments++; give_up_entry() }
      next
    }
    uploads_begun = 1
    number = substr($0, RSTART + 7, 7)
    k = substr($0, RSTART + 20, 1) + 0
    if (k == 1 && upload_line($0, number, 1)) {
      give_up_entry()
      current = number; part = 1
    } else if (current == number && k == part + 1 && upload_line($0, number, k)) {
      part = k
    } else {
      fragments++; give_up_entry(); torn_seen[number + 0] = 1
      next
    }
    if (part == lines) { whole[number + 0]++; current = "" }
  }
  END {
    give_up_entry()
    for (i = 1; i <= n; i++) {
      if (whole[i] > 1) duplicated++
      else if (whole[i] == 1) continue
      else if (i in torn_seen) torn++
      else lost++
    }
    printf "%s %d %d %d %d %d %d %d %d %s\n", way, n, runs, replaced, held, lost + 0,
      duplicated + 0, torn + 0, fragments + 0, timed_out
  }' "$board/DIR1"
# A listing that does not end with CR LF ends in a fragment.
[ -z "$(tail -c 1 "$board/DIR1" | tr -d '\n')" ] || echo "peer_round.sh: DIR1 does not end with a line end" >&2
