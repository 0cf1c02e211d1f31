# Sourced by tools/bench.sh: Dabrin measured from outside as whole processes,
# each beside its yardstick in the same rounds. Every round makes a fresh copy
# of what a run changes, syncs, fills the free memory with clean page cache
# (bench/fill_memory: on a virtual machine that hands freed pages back to its
# host, a run writing into them pays about 2 s of system time per GB), reads
# the inputs once so that every contender starts with them in the page cache,
# and runs the contenders one after the other, in the reverse order every
# other round. Each figure is the ratio of
# Dabrin's time to its yardstick's within a round, given as min, median and
# max over the rounds.
#
# Needs from bench.sh: $bin (the build), $scratch, verdict.
#   BENCH_PROGRAM        the dabrin binary measured (default: the one built)
#   BENCH_BASELINE       another dabrin binary (an earlier version, say), run as
#                        one more contender in the same rounds: its figures
#                        are given beside the first one's, as "before"
#   BENCH_QUICK=1        a short run: 3 rounds, listings of 20 and 156 MB,
#                        1 M tiny lines (the defaults below in brackets)
#   BENCH_ROUNDS         rounds of each figure, default 5 [3] (5 to 9 is meant)
#   BENCH_LISTING_SIZES  one listing's sizes in MB, default "20 156 1000" ["20 156"]
#   BENCH_BOARDS         board sizes in listings, default "1000"
#   BENCH_BOARD_BYTES    bytes of each board listing, default 5000
#   BENCH_TINY_LINES     lines of the tiny-line listing, default 10000000 [1000000]
#   BENCH_FILL=0         leaves the free memory as it is (to see what the fill
#                        takes away)

program=${BENCH_PROGRAM:-$bin/dabrin}
baseline=${BENCH_BASELINE:-}
if [ "${BENCH_QUICK:-0}" = 1 ]; then
  rounds=${BENCH_ROUNDS:-3}
  read -r -a listing_sizes <<<"${BENCH_LISTING_SIZES:-20 156}"
  tiny_lines=${BENCH_TINY_LINES:-1000000}
else
  rounds=${BENCH_ROUNDS:-5}
  read -r -a listing_sizes <<<"${BENCH_LISTING_SIZES:-20 156 1000}"
  tiny_lines=${BENCH_TINY_LINES:-10000000}
fi
read -r -a board_sizes <<<"${BENCH_BOARDS:-1000}"
board_bytes=${BENCH_BOARD_BYTES:-5000}

# The machine as a section starts and ends: other jobs share it.
machine_state() {
  echo "$(nproc) cores, load $(cut -d ' ' -f 1-3 /proc/loadavg)," \
    "$(awk '/^MemFree:/ { printf "%.0f", $2 / 1024 }' /proc/meminfo) MiB free"
}

# Fills the free memory with clean page cache, so that the next run's pages
# come from reclaim rather than from pages the host has taken back. Appends
# "MiB_read MiB_free_after" to fill.txt.
fill_memory() {
  [ "${BENCH_FILL:-1}" = 0 ] && return
  "$bin/bench/fill_memory" "$scratch/filler" "$scratch/filler.offset" >>"$scratch/fill.txt"
}

# "min median max" of the numbers on standard input.
spread() {
  sort -g | awk -v f="${1:-%.2f}" '{ v[NR] = $1 }
    END { printf f " " f " " f "\n", v[1], v[int((NR + 1) / 2)], v[NR] }'
}

# The dabrin contenders: "new", and "before" where a baseline is given.
programs() { if [ -n "$baseline" ]; then echo new before; else echo new; fi; }
program_of() { if [ "$1" = before ]; then echo "$baseline"; else echo "$program"; fi; }

# The contenders of round $1, reversed in every even round.
in_round_order() {
  local round=$1
  shift
  if ((round % 2 == 0)); then
    local reversed=() i
    for ((i = $#; i >= 1; i--)); do reversed+=("${!i}"); done
    printf '%s\n' "${reversed[@]}"
  else
    printf '%s\n' "$@"
  fi
}

# Runs a command timed; appends "name seconds rss_kb system_seconds" to
# $times and fails the bench when the command does not exit with status 0.
timed() {
  local name=$1 directory=$2 input=$3
  shift 3
  local seconds rss status system
  read -r seconds rss status system < <("$bin/bench/run_timed" --in "$input" --cd "$directory" -- "$@")
  if [ "$status" != 0 ]; then
    echo "bench: $name ended with status $status: $*" >&2
    exit 1
  fi
  echo "$name $seconds $rss $system" >>"$times"
}

# The ratios of contender $1 to contender $2, round by round.
ratios() {
  awk -v a="$1" -v b="$2" '
    $1 == a { t[a, ++na] = $2 } $1 == b { t[b, ++nb] = $2 }
    END { for (i = 1; i <= na; i++) print t[a, i] / t[b, i] }' "$times"
}

median_of() { awk -v c="$1" '$1 == c { print $2 }' "$times" | spread %.4f | awk '{ print $2 }'; }
system_of() { awk -v c="$1" '$1 == c { print $4 }' "$times" | spread %.3f; }
peak_rss_of() { awk -v c="$1" '$1 == c && $3 > m { m = $3 } END { printf "%.1f", m / 1024 }' "$times"; }

# Fills the memory, then reads the files once, so that each contender finds
# them in the page cache.
warm() {
  fill_memory
  cat "$@" >/dev/null
}

# One listing: a fresh copy in $scratch/one, with the dabrin.cfg that names it.
fresh_listing() {
  rm -rf "$scratch/one"
  mkdir "$scratch/one"
  cp "$1" "$scratch/one/DIR1"
  printf 'DIR1\r\n' >"$scratch/one/dabrin.cfg"
  sync
  warm "$scratch/one/DIR1"
}

run_listing_contender() {
  local contender=$1 master=$2
  case $contender in
    unattended-*)
      fresh_listing "$master"
      timed "$contender" "$scratch/one" /dev/null "$(program_of "${contender#*-}")" -q --days 14 DIR1
      ;;
    dialogue-*)
      fresh_listing "$master"
      timed "$contender" "$scratch/one" "$scratch/keys" "$(program_of "${contender#*-}")"
      ;;
    dd)
      rm -rf "$scratch/one"
      mkdir "$scratch/one"
      sync
      warm "$master"
      timed dd "$scratch/one" /dev/null dd if="$master" of=copy bs=1M conv=fsync status=none
      ;;
  esac
  rm -rf "$scratch/one"
}

# Appends "label program bytes dd_s unattended_s min med max dialogue_s min med
# max rss" to listing.txt for each program; without the dialogue when $3 is
# "no-dialogue".
measure_listing() {
  local label=$1 master=$2 forms=${3:-} which contenders=(dd)
  for which in $(programs); do
    contenders+=("unattended-$which")
    [ "$forms" = no-dialogue ] || contenders+=("dialogue-$which")
  done
  times=$scratch/times.txt
  : >"$times"
  for ((round = 1; round <= rounds; round++)); do
    while read -r contender; do
      run_listing_contender "$contender" "$master"
    done < <(in_round_order "$round" "${contenders[@]}")
  done
  local dialogue
  for which in $(programs); do
    dialogue="- - - -"
    if [ "$forms" != no-dialogue ]; then
      dialogue="$(median_of "dialogue-$which") $(ratios "dialogue-$which" dd | spread)"
    fi
    echo "$label $which $(stat -c %s "$master") $(median_of dd) $(median_of "unattended-$which")" \
      "$(ratios "unattended-$which" dd | spread) $dialogue" \
      "$(awk -v w="-$which" 'BEGIN { m = 0 } $1 ~ w "$" && $3 > m { m = $3 }
        END { printf "%.1f", m / 1024 }' "$times")" >>"$scratch/listing.txt"
  done
}

print_listing_table() {
  echo "| listing | dabrin | dd conv=fsync | unattended | vs dd (min median max) | dialogue, piped keys | vs dd (min median max) | peak RSS |"
  echo "|---|---|---|---|---|---|---|---|"
  awk '{
    printf "| %s (%d bytes) | %s | %.3f s | %.3f s | %.2fx %.2fx %.2fx |", $1, $3, $2, $4, $5, $6, $7, $8
    if ($9 == "-") printf " - | - |"
    else printf " %.3f s | %.2fx %.2fx %.2fx |", $9, $10, $11, $12
    printf " %.1f MB |\n", $13
  }' "$scratch/listing.txt"
  echo
  echo "unattended: dabrin -q --days 14 DIR1; dialogue: dabrin with the keys x, 1, 4, Enter piped in"
  echo "and the screen sent to /dev/null; dd: dd bs=1M conv=fsync of the same bytes. Whole"
  echo "processes, each on a fresh copy after a sync, the free memory filled with clean page cache"
  echo "and the input read once beforehand;"
  echo "$rounds rounds, the order reversed every other round; the times are medians, the"
  echo "ratios Dabrin's time over dd's within a round. MB = 10^6 bytes."
  echo
}

run_listings() {
  echo "== One listing as a whole process, beside dd conv=fsync ($rounds rounds; at the start $(machine_state)) =="
  : >"$scratch/listing.txt"
  printf 'x14\r' >"$scratch/keys"
  local mb
  for mb in "${listing_sizes[@]}"; do
    "$bin/bench/make_listing" --kind mix --seed 1 "${mb}M" "$scratch/master.dir"
    measure_listing "${mb}MB" "$scratch/master.dir"
    rm -f "$scratch/master.dir"
  done
  # Lines of one character: the cost of a line, not of a byte.
  awk -v n="$tiny_lines" 'BEGIN { for (i = 0; i < n; i++) printf "x\r\n" }' >"$scratch/master.dir"
  measure_listing "$((tiny_lines / 1000000))M-tiny-lines" "$scratch/master.dir" no-dialogue
  rm -f "$scratch/master.dir"
  print_listing_table
  echo "At the end: $(machine_state)."
  echo
}

# The board's listing: the first seed whose listing of $board_bytes has a date
# to change, so that every run replaces every listing (a small listing may
# have none, and a listing left unchanged is not written).
make_board_master() {
  local seed
  for seed in $(seq 1 50); do
    "$bin/bench/make_listing" --kind mix --seed "$seed" "$board_bytes" "$scratch/board-master"
    if (cd "$scratch" && "$program" -q --dry-run --days 14 board-master | grep -q .); then
      return
    fi
  done
  echo "bench: no listing of $board_bytes bytes with a date to change" >&2
  exit 1
}

# A board of $1 copies of the board master, L1 to L<n>, each with yesterday's
# backup L<i>.BAK beside it, as a nightly run finds them.
make_board() {
  local count=$1 dir=$scratch/board first last names
  rm -rf "$dir"
  mkdir "$dir"
  for ((first = 1; first <= count; first += 250)); do
    last=$((first + 249 < count ? first + 249 : count))
    mapfile -t names < <(seq -f "$dir/L%g" "$first" "$last"; seq -f "$dir/L%g.BAK" "$first" "$last")
    tee "${names[@]}" <"$scratch/board-master" >/dev/null
  done
  sync
}

# What a contender leaves beside the board's listings goes, so that the next
# one finds the board as it was; only dabrin changes the listings themselves.
tidy_board() { find "$scratch/board" -name '*.copy' -delete; }

run_board_contender() {
  local contender=$1 count=$2 names
  mapfile -t names < <(seq -f 'L%g' "$count")
  sync
  (cd "$scratch/board" && warm "${names[@]}")
  case $contender in
    dabrin-*) timed "$contender" "$scratch/board" /dev/null "$(program_of "${contender#*-}")" \
      -q --days 14 "${names[@]}" ;;
    durable-copy) timed durable-copy "$scratch/board" /dev/null "$bin/bench/durable_copy" "${names[@]}" ;;
    *) timed "$contender" "$scratch/board" /dev/null "$bin/bench/board_protocol" "$contender" "${names[@]}" ;;
  esac
  tidy_board
}

# Appends "count program dabrin_s [yardstick_s min med max]... rss" to
# board.txt for each program.
measure_board() {
  local count=$1 contender line which contenders=(durable-copy write-fdatasync protocol)
  for which in $(programs); do contenders+=("dabrin-$which"); done
  times=$scratch/times.txt
  : >"$times"
  for ((round = 1; round <= rounds; round++)); do
    make_board "$count"
    while read -r contender; do
      # Dabrin re-dates the listings; a contender after it gets the board anew.
      [ -e "$scratch/board/.redated" ] && make_board "$count"
      run_board_contender "$contender" "$count"
      [[ "$contender" == dabrin-* ]] && touch "$scratch/board/.redated"
    done < <(in_round_order "$round" "${contenders[@]}")
  done
  for which in $(programs); do
    line="$count $which $(median_of "dabrin-$which")"
    for contender in durable-copy write-fdatasync protocol; do
      line+=" $(median_of "$contender") $(ratios "dabrin-$which" "$contender" | spread)"
    done
    echo "$line $(peak_rss_of "dabrin-$which")" >>"$scratch/board.txt"
  done
  rm -rf "$scratch/board"
}

print_board_table() {
  echo "| board | dabrin | time | durable copy | vs it (min median max) | write+fdatasync | vs it | bare protocol | vs it | peak RSS |"
  echo "|---|---|---|---|---|---|---|---|---|---|"
  awk '{ printf "| %d listings | %s | %.3f s | %.3f s | %.2fx %.2fx %.2fx | %.3f s | %.2fx %.2fx %.2fx | %.3f s | %.2fx %.2fx %.2fx | %.1f MB |\n",
    $1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16 }' "$scratch/board.txt"
  echo
  echo "dabrin: dabrin -q --days 14 L1 ... Ln over n listings of $board_bytes bytes, each with"
  echo "yesterday's backup beside it, each replaced with its backup. Durable copy: bench/durable_copy,"
  echo "each file copied and fsynced one after the other. write+fdatasync: bench/board_protocol,"
  echo "in groups of 32 each file copied, then each copy fdatasynced (the least a durable write of the"
  echo "bytes costs). Bare protocol: bench/board_protocol in groups of 32: work files written and"
  echo "fsynced, link, rename, rename, one directory fsync per group. $rounds rounds, the order"
  echo "reversed every other round; the ratios are dabrin's time over the yardstick's within a round."
  echo
}

run_boards() {
  echo "== A board in one unattended run, beside its yardsticks ($rounds rounds; at the start $(machine_state)) =="
  make_board_master
  : >"$scratch/board.txt"
  local count
  for count in "${board_sizes[@]}"; do
    measure_board "$count"
  done
  print_board_table
  echo "At the end: $(machine_state)."
  echo
}

# The dry run of one listing, and of a board of small listings, beside
# reading the same files twice (a dry run reads each listing twice). Appends
# "what program dabrin_s cat_s min med max" to dry.txt.
measure_dry_run() {
  local what=$1 round contender which contenders=(read-twice)
  shift
  for which in $(programs); do contenders+=("dry-run-$which"); done
  times=$scratch/times.txt
  : >"$times"
  for ((round = 1; round <= rounds; round++)); do
    while read -r contender; do
      (cd "$scratch/dry" && warm "$@")
      case $contender in
        dry-run-*) timed "$contender" "$scratch/dry" /dev/null \
          "$(program_of "${contender#dry-run-}")" -q --dry-run --days 14 "$@" ;;
        read-twice) timed read-twice "$scratch/dry" /dev/null cat "$@" "$@" ;;
      esac
    done < <(in_round_order "$round" "${contenders[@]}")
  done
  for which in $(programs); do
    echo "$what $which $(median_of "dry-run-$which") $(median_of read-twice)" \
      "$(ratios "dry-run-$which" read-twice | spread)" >>"$scratch/dry.txt"
  done
}

run_dry_runs() {
  echo "== The dry run, beside reading its listings twice ($rounds rounds; at the start $(machine_state)) =="
  : >"$scratch/dry.txt"
  rm -rf "$scratch/dry"
  mkdir "$scratch/dry"
  "$bin/bench/make_listing" --kind mix --seed 1 156M "$scratch/dry/DIR1"
  measure_dry_run 156MB DIR1
  rm -f "$scratch/dry/DIR1"
  "$bin/bench/make_listing" --kind mix --seed 1 4000 "$scratch/small.dir"
  local first names
  for ((first = 1; first <= 10000; first += 250)); do
    mapfile -t names < <(seq -f "$scratch/dry/S%g" "$first" "$((first + 249))")
    tee "${names[@]}" <"$scratch/small.dir" >/dev/null
  done
  mapfile -t names < <(seq -f 'S%g' 10000)
  measure_dry_run 10000x4KB "${names[@]}"
  rm -rf "$scratch/dry" "$scratch/small.dir"
  echo "| dry run of | dabrin | time | reading twice | vs it (min median max) |"
  echo "|---|---|---|---|---|"
  awk '{ printf "| %s | %s | %.3f s | %.3f s | %.2fx %.2fx %.2fx |\n", $1, $2, $3, $4, $5, $6, $7 }' \
    "$scratch/dry.txt"
  echo
  echo "dabrin -q --dry-run --days 14, its diff to /dev/null; reading twice: cat of the listings"
  echo "twice to /dev/null. 156MB: one listing; 10000x4KB: 10,000 listings of 4 KB."
  echo "At the end: $(machine_state)."
  echo
}

# A group commit's syncs: the work files' fsyncs against one syncfs of the
# file system, on a quiet file system and beside a writer that keeps it busy.
run_group_commit() {
  echo "== A group commit: the group's fsyncs or one syncfs ($rounds rounds; at the start $(machine_state)) =="
  local count=1000 state contender writer ratios_of
  make_board_master
  : >"$scratch/group.txt"
  for state in quiet busy; do
    times=$scratch/times.txt
    : >"$times"
    writer=""
    if [ "$state" = busy ]; then
      # Another program writing without a pause, as a board's uploads and
      # its backups do, so that a syncfs has other dirty data to write.
      (while :; do dd if=/dev/zero of="$scratch/busy" bs=1M count=256 status=none; done) &
      writer=$!
    fi
    for ((round = 1; round <= rounds; round++)); do
      make_board "$count"
      while read -r contender; do
        run_board_contender "$contender" "$count"
      done < <(in_round_order "$round" protocol protocol-syncfs hinted-protocol \
        hinted-protocol-syncfs)
    done
    if [ -n "$writer" ]; then
      kill "$writer"
      wait "$writer" 2>/dev/null || true
      rm -f "$scratch/busy"
    fi
    echo "$state $(median_of protocol) $(median_of protocol-syncfs)" \
      "$(ratios protocol-syncfs protocol | spread) $(median_of hinted-protocol)" \
      "$(median_of hinted-protocol-syncfs) $(ratios hinted-protocol-syncfs hinted-protocol | spread)" \
      >>"$scratch/group.txt"
  done
  rm -rf "$scratch/board"
  echo "| file system | writeback | the group's fsyncs | one syncfs | syncfs vs fsyncs (min median max) |"
  echo "|---|---|---|---|---|"
  awk '{ printf "| %s | at the syncs | %.3f s | %.3f s | %.2fx %.2fx %.2fx |\n", $1, $2, $3, $4, $5, $6
         printf "| %s | started as written | %.3f s | %.3f s | %.2fx %.2fx %.2fx |\n", $1, $7, $8, $9, $10, $11 }' \
    "$scratch/group.txt"
  echo
  echo "bench/board_protocol [hinted-]protocol and [hinted-]protocol-syncfs over $count listings of"
  echo "$board_bytes bytes, in groups of 32; started as written: each work file's writeback started"
  echo "once it is written (sync_file_range), as Dabrin does; busy: beside a dd writing 256 MB at a"
  echo "time to the same file system."
  echo "At the end: $(machine_state)."
  echo
}

# 2 GB written and deleted, then the few seconds the kernel waits before it
# reports freed pages to the host.
free_pages() {
  dd if=/dev/zero of="$scratch/freed" bs=1M count=2000 status=none
  rm -f "$scratch/freed"
  sleep 5
}

# The fill into pages the host has taken back: appends "MiB_read
# system_seconds" to fill-cost.txt.
measure_fill() {
  local seconds rss status system mib
  read -r seconds rss status system < <("$bin/bench/run_timed" --out "$scratch/fill-out.txt" -- \
    "$bin/bench/fill_memory" "$scratch/filler" "$scratch/filler.offset")
  read -r mib _ <"$scratch/fill-out.txt"
  echo "$mib $system" >>"$scratch/fill-cost.txt"
}

# Why the memory is filled: dd conv=fsync of a 1 GB listing right after 2 GB
# were freed (a file written and deleted, then the few seconds the kernel
# waits before it reports freed pages to the host), and after the fill.
run_freed_pages() {
  echo "== Why the memory is filled: dd conv=fsync of 1 GB after freed pages or after the fill" \
    "($rounds rounds; at the start $(machine_state)) =="
  "$bin/bench/make_listing" --kind mix --seed 1 1000M "$scratch/master.dir"
  times=$scratch/times.txt
  : >"$times"
  : >"$scratch/fill-cost.txt"
  local contender
  for ((round = 1; round <= rounds; round++)); do
    while read -r contender; do
      rm -rf "$scratch/one"
      mkdir "$scratch/one"
      if [ "$contender" = after-delete ]; then
        free_pages
        cat "$scratch/master.dir" >/dev/null
      else
        warm "$scratch/master.dir"
        free_pages
        measure_fill
      fi
      sync
      timed "$contender" "$scratch/one" /dev/null dd if="$scratch/master.dir" of=copy bs=1M \
        conv=fsync status=none
    done < <(in_round_order "$round" after-delete after-fill)
  done
  rm -rf "$scratch/one" "$scratch/master.dir"
  echo "| dd conv=fsync of 1 GB | time | system time (min median max) | vs after the fill (min median max) |"
  echo "|---|---|---|---|"
  local name
  for name in after-delete after-fill; do
    echo "| $name | $(median_of "$name") s | $(system_of "$name") s |" \
      "$(ratios "$name" after-fill | spread)x |"
  done
  echo
  echo "after-delete: 2 GB written and deleted, 5 s for the kernel to report the freed pages to"
  echo "the host, the input read once; after-fill: bench/fill_memory, then the input read once."
  echo "The fill itself after 2 GB were freed this way (the cost of a first write into pages the"
  echo "host took back): $(awk '{ print $2 }' "$scratch/fill-cost.txt" | spread) s of system time" \
    "(min median max), $(awk '{ print $1 }' "$scratch/fill-cost.txt" | spread %.0f) MiB read."
  echo "At the end: $(machine_state)."
  echo
}

print_process_targets() {
  local label which bytes dd un umin umed umax dl dmin dmed dmax rss
  while read -r label which bytes dd un umin umed umax dl dmin dmed dmax rss; do
    echo "one listing, $label, unattended ($which): ${umed}x dd conv=fsync (min $umin, max $umax;" \
      "target <= 1.0x): $(verdict "$umed" 1.0 le); stretch <= 0.7x: $(verdict "$umed" 0.7 le)"
    if [ "$dl" != - ]; then
      echo "one listing, $label, dialogue ($which): ${dmed}x dd conv=fsync (min $dmin, max $dmax;" \
        "target <= 1.0x): $(verdict "$dmed" 1.0 le); stretch <= 0.7x: $(verdict "$dmed" 0.7 le)"
    fi
    echo "peak RSS, $label ($which): $rss MB (target < 16 MB): $(verdict "$rss" 16 le)"
  done < <(cat "$scratch/listing.txt" 2>/dev/null)
  local count d c cmin cmed cmax rest
  while read -r count which d c cmin cmed cmax rest; do
    echo "board of $count listings ($which): ${cmed}x a durable copy of its files" \
      "(min $cmin, max $cmax; target <= 0.5x): $(verdict "$cmed" 0.5 le)"
  done < <(cat "$scratch/board.txt" 2>/dev/null)
}
