#!/usr/bin/env bash
# The kernel's leases against DOSBox as the writer, each trial on a fresh
# board (one older entry in DIR1), DOSBox under strace so that its open's
# wait and the offset it writes at are seen:
#   refused   DOSBox keeps DIR1 open (UPLOADS K): a read lease is refused
#   read      a read lease on DIR1, DOSBox appends one entry (UPLOADS W 1):
#             the lease's break is signalled, given up HOLD_MS later
#   swap      the same, the listing swapped while DOSBox's open waits
#   write     a write lease on DIR1; on its break a caught line is appended
#             HOLD_MS later, then DOSBox's entry must follow it whole
#   echo      a read lease, COMMAND.COM's echo >> C:\DIR1 as the writer
# Usage: lease_trials.sh LEASE_PROBE UPLOADS.COM [HOLD_MS] [TRIAL...]
set -u
probe=$1 uploads_com=$2 hold=${3:-1000}
shift 2
[ $# -gt 0 ] && shift
trials=${*:-refused read swap write echo}
. "$(dirname "$0")/dosbox_board.sh"
traced="openat,fstat,newfstatat,lseek,read,write,pwrite64,ftruncate,close,flock,fcntl"

board_for() {
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/dabrin-lease.XXXXXX")
  board=$scratch/board
  mkdir "$board"
  cp "$uploads_com" "$board/UPLOADS.COM"
  printf 'OLDER.ZIP       1234 03-01-93 An older upload\r\n' > "$board/DIR1"
  printf '%s\r\n' "$1" > "$board/RUN.BAT"
}

# DOSBox's calls on DIR1, with the time each took.
dosbox_calls() {
  wait "$dosbox_pid"
  grep -E 'DIR1|^[0-9]+ +[0-9:.]+ (lseek|write|newfstatat|read|close)\(' "$scratch/strace" |
    grep -v -E 'close\([0-2]\)|write\([12],|localtime|BAT' | tail -n 16
}

for trial in $trials; do
  echo "== $trial (hold ${hold} ms)"
  case "$trial" in
    refused)
      board_for "UPLOADS K 20000"
      start_dosbox "$scratch" "$board" RUN.BAT
      for ((i = 0; i < 100; i++)); do
        ls -l "/proc/$dosbox_pid/fd" 2>/dev/null | grep -q '/DIR1$' && break
        sleep 0.1
      done
      "$probe" read "$board/DIR1" 0
      wait "$dosbox_pid" ;;
    read | swap | write | echo)
      [ "$trial" = echo ] && board_for 'echo UPLOAD.ZIP 4096 by echo>> C:\DIR1' || board_for "UPLOADS W 1"
      cp "$board/DIR1" "$board/DIR1.###"
      case "$trial" in
        read | echo) "$probe" read "$board/DIR1" "$hold" > "$scratch/probe" & ;;
        swap) "$probe" read "$board/DIR1" "$hold" "$board/DIR1.###" "$board/DIR1.BAK" > "$scratch/probe" & ;;
        write) "$probe" write "$board/DIR1" "$hold" "CAUGHT.ZIP      4096 bytes caught from the backup" > "$scratch/probe" & ;;
      esac
      probe_pid=$!
      sleep 0.3
      start_dosbox "$scratch" "$board" RUN.BAT strace -f -tt -T -e trace="$traced" -o "$scratch/strace"
      wait "$probe_pid"
      cat "$scratch/probe"
      dosbox_calls
      for name in DIR1 DIR1.BAK; do
        [ -f "$board/$name" ] && { echo "-- $name:"; cat -A "$board/$name" | cut -c1-90; }
      done ;;
  esac
  rm -rf "$scratch"
done
