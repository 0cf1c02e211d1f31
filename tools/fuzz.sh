#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UBSan) and runs
# them side by side, each from its seed corpus in fuzz/corpus/<target>.
# Seeds written at build time (archive_date's) come from $FUZZ_BUILD/fuzz/corpus/<target>.
# Usage: tools/fuzz.sh [smoke|long|SECONDS]
#   smoke: 30 seconds each (CI), long: 5 minutes each (make fuzz).
# New inputs and any crash go to $FUZZ_BUILD/fuzz-work (default build-fuzz), never
# into the repository; a crash input replays with: <fuzzer binary> <crash file>.
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-smoke}" in
  smoke) seconds=30 ;;
  long) seconds=300 ;;
  *[!0-9]* | "") echo "usage: $0 [smoke|long|SECONDS]" >&2; exit 2 ;;
  *) seconds=$1 ;;
esac

build=${FUZZ_BUILD:-build-fuzz}
targets="listing_pass calendar number_reader archive_date"

# libFuzzer and the sanitizers' runtime come with the compiler's own version
# of libclang-rt, so the compiler is named by version, never the unversioned
# clang++, which may be another release.
tools/install-deps.sh cmake make clang-14 libclang-rt-14-dev pkg-config libzip-dev
compiler=$(command -v clang++-14) || {
  echo "fuzz: clang++-14 is not on PATH (Debian package clang-14)" >&2
  exit 1
}
# CMAKE_FLAGS (as for make) is passed on, e.g. -DDABRIN_WERROR=ON in CI.
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER="$compiler" -DDABRIN_FUZZ=ON -DDABRIN_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo ${CMAKE_FLAGS:-} >/dev/null
cmake --build "$build" --target fuzzers -j "$(nproc)"

work=$build/fuzz-work
run_target() {
  local target=$1 options=() seeds=()
  mkdir -p "$work/$target"
  [ -f "fuzz/$target.dict" ] && options+=("-dict=fuzz/$target.dict")
  for folder in "fuzz/corpus/$target" "$build/fuzz/corpus/$target"; do
    [ -d "$folder" ] && seeds+=("$folder")
  done
  "$build/fuzz/${target}_fuzzer" -max_total_time="$seconds" -max_len=4096 -timeout=20 \
    -print_final_stats=1 -artifact_prefix="$work/$target-" "${options[@]}" \
    "$work/$target" "${seeds[@]}" >"$work/$target.log" 2>&1
}

pids=()
for target in $targets; do
  run_target "$target" &
  pids+=($!)
done

failed=0
set -- $targets
for pid in "${pids[@]}"; do
  target=$1
  shift
  if wait "$pid"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target.log")
    echo "fuzz $target: ${runs:-?} inputs in ${seconds}s, no property broken"
  else
    failed=1
    echo "fuzz $target: FAILED, see $work/$target.log" >&2
    grep -E '^(listing pass|calendar|number reader|archive date):|^SUMMARY|^artifact_prefix|Test unit written' \
      "$work/$target.log" >&2 || tail -n 30 "$work/$target.log" >&2
  fi
done
exit "$failed"
