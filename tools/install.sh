#!/bin/sh
# Installs what cmake --install installs from BUILD under $DESTDIR PREFIX,
# stripped, and writes down in BUILD/install_directories.txt the directories
# that this install makes, deepest first, beside cmake's list of the files,
# BUILD/install_manifest.txt: tools/uninstall.sh removes both again.
# Usage: [DESTDIR=DIR] tools/install.sh BUILD PREFIX
set -eu
build=$1
prefix=$(printf '%s\n' "$2" | sed 's:/*$::')
destdir=${DESTDIR:-}
case "$prefix" in
  /*) ;;
  *) echo "install: PREFIX must be an absolute directory, not '$2'" >&2; exit 2 ;;
esac
case "$destdir$prefix" in
  *'
'*) echo "install: DESTDIR and PREFIX must not hold a line feed" >&2; exit 2 ;;
esac

directories=$build/install_directories.txt
stage=$(mktemp -d "${TMPDIR:-/tmp}/dabrin-install.XXXXXX")
trap 'rm -rf "$stage"' EXIT

# A trial install into a scratch directory shows every directory the real
# one puts files in, and the ancestors it may have to make.
DESTDIR=$stage cmake --install "$build" --prefix "$prefix" >/dev/null

# Those missing now are this install's; those an earlier install from this
# build made and wrote down stay this install's too.
made=$stage/made.txt
: >"$made"
(cd "$stage" && find . -depth -type d) | sed -e 's:^\.::' | while IFS= read -r directory; do
  [ -n "$directory" ] || continue
  real=$destdir$directory
  if [ ! -e "$real" ] || grep -qxF -- "$real" "$directories" 2>/dev/null; then
    printf '%s\n' "$real" >>"$made"
  fi
done
# A staged install makes DESTDIR too.
directory=$destdir
while [ -n "$directory" ] && [ "$directory" != / ] && [ "$directory" != . ]; do
  if [ ! -e "$directory" ] || grep -qxF -- "$directory" "$directories" 2>/dev/null; then
    printf '%s\n' "$directory" >>"$made"
  fi
  directory=$(dirname -- "$directory")
done
cat "$made" >"$directories"

cmake --install "$build" --prefix "$prefix" --strip
