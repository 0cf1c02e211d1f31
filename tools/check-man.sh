#!/bin/sh
# Checks the manual page: mandoc's linter, then rendering as `man -l` does
# (mandoc, groff and man-db), also to plain ASCII in the C locale, where a
# character without an ASCII form is a warning; fails on any warning.
# Usage: tools/check-man.sh [PAGE...]   (default: doc/dabrin.1)
set -u
tools=$(dirname "$0")
"$tools/install-deps.sh" mandoc groff-base man-db || exit 1
[ "$#" -gt 0 ] || set -- "$tools/../doc/dabrin.1"

messages=$(mktemp) || exit 1
trap 'rm -f "$messages"' EXIT
failed=0

# Runs one check; a failure, or any message, counts. The linter writes its
# messages to standard output, the renderers theirs to standard error.
check() {
  what=$1
  shift
  case "$what" in
    lint*) "$@" >"$messages" 2>&1 ;;
    *) "$@" >/dev/null 2>"$messages" ;;
  esac
  status=$?
  if [ "$status" -ne 0 ] || [ -s "$messages" ]; then
    echo "check-man: $what reports:" >&2
    cat "$messages" >&2
    failed=1
  fi
}

for page in "$@"; do
  if [ ! -f "$page" ]; then
    echo "check-man: no such page: $page" >&2
    failed=1
    continue
  fi
  check "lint (mandoc -Tlint) on $page" mandoc -Tlint -W warning "$page"
  check "mandoc -Tutf8 on $page" mandoc -Tutf8 -W warning "$page"
  check "groff on $page" groff -mandoc -Tutf8 -ww -z "$page"
  check "man -l on $page" env MANWIDTH=80 MANPAGER=cat PAGER=cat \
    man --warnings=all -l "$page"
  check "groff -Tascii in the C locale on $page" env LC_ALL=C \
    groff -mandoc -Tascii -ww -z "$page"
  check "man -Tascii in the C locale on $page" env LC_ALL=C MANWIDTH=80 MANPAGER=cat PAGER=cat \
    man --warnings=all -Tascii -l "$page"
done

[ "$failed" -eq 0 ] && echo "check-man: $* clean"
exit "$failed"
