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
# replaced"), lost, duplicated, torn, fragment lines, and "timeout" when
# DOSBox did not finish. Status 0 when the round ran (whatever it found), 2
# on a usage error, 77 when DOSBox or the DOS program is missing.
#   PEER_KEEP=1       the scratch board is kept
#   PEER_WRAPPER=CMD  DOSBox runs under CMD (strace -f -tt -o FILE, say)
#   PEER_LOG=FILE     what each run said is appended to FILE
#   PEER_RUNS=FILE    one line a run appended to FILE: its status; "open"
#                     when DOSBox had DIR1 open through the whole run, else
#                     "-"; "kept" when DIR1 was then the same file after the
#                     run, every byte it had before still in place, else "-";
#                     and what the run said, its lines joined by "|"
#   PEER_AFTER_OPEN=1 the first run waits until DOSBox has DIR1 open (for a
#                     writer that keeps it open)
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
command -v dosbox >/dev/null || { echo "peer_round.sh: dosbox is not installed" >&2; exit 77; }
[ -f "$uploads_com" ] || { echo "peer_round.sh: no $uploads_com" >&2; exit 77; }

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

# DOSBox's descriptor of DIR1 by its number, if it has DIR1 open.
listing_handle() {
  local fd
  for fd in /proc/"$dosbox_pid"/fd/*; do
    [ "$(readlink "$fd" 2>/dev/null)" = "$board/DIR1" ] && { echo "${fd##*/}"; return; }
  done
}

# Before a run: DOSBox's handle on DIR1, DIR1's inode and a copy of it.
note_listing() {
  handle=$(listing_handle) inode=
  [ -z "$handle" ] && return
  inode=$(stat -c %i "$board/DIR1")
  cp "$board/DIR1" "$scratch/DIR1.before"
}

# After a run: "open" when the handle noted is still open on the file it
# was open on; "kept" when DIR1 is that file and begins with the copy.
listing_after_run() {
  local open=- kept=-
  if [ -n "$handle" ] && [ "$(stat -L -c %i "/proc/$dosbox_pid/fd/$handle" 2>/dev/null)" = "$inode" ]; then
    open=open
    [ "$(stat -c %i "$board/DIR1")" = "$inode" ] &&
      cmp -s -n "$(stat -c %s "$scratch/DIR1.before")" "$scratch/DIR1.before" "$board/DIR1" && kept=kept
  fi
  echo "$open $kept"
}

if [ -n "${PEER_AFTER_OPEN:-}" ]; then
  for ((i = 0; i < 600; i++)); do
    [ -n "$(listing_handle)" ] || ! kill -0 "$dosbox_pid" 2>/dev/null && break
    sleep 0.05
  done
fi

# The re-dating command, one run after the other, until DOSBox is done.
runs=0 replaced=0 held=0 timed_out= handle= inode=
deadline=$((SECONDS + seconds))
while kill -0 "$dosbox_pid" 2>/dev/null; do
  if [ "$SECONDS" -ge "$deadline" ]; then
    timed_out=timeout
    kill "$dosbox_pid" 2>/dev/null
    break
  fi
  [ -n "${PEER_RUNS:-}" ] && note_listing
  output=$(cd "$board" && "$@" 2>&1)
  status=$?
  [ -n "${PEER_RUNS:-}" ] &&
    printf '%s %s %s\n' "$status" "$(listing_after_run)" "$(printf '%s' "$output" | tr '\n' '|')" >> "$PEER_RUNS"
  [ -n "${PEER_LOG:-}" ] && printf '%s\n' "$output" >> "$PEER_LOG"
  runs=$((runs + 1))
  case "$output" in
    *"not replaced"*) held=$((held + 1)) ;;
    *replaced*) replaced=$((replaced + 1)) ;;
  esac
done
wait "$dosbox_pid" 2>/dev/null
dosbox_pid=

# The uploads counted; a listing that does not end with a line end ends in a
# fragment.
cut_line=0
[ -z "$(tail -c 1 "$board/DIR1" | tr -d '\n')" ] || cut_line=$(($(wc -l < "$board/DIR1") + 1))
found=$(awk -v way="$way" -v n="$appends" -v cut_line="$cut_line" \
  -f "$(dirname "$0")/count_uploads.awk" "$board/DIR1")
echo "$way $appends $runs $replaced $held $found $timed_out"
