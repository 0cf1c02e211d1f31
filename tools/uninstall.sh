#!/bin/sh
# Removes what the last `make install` from BUILD put under $DESTDIR PREFIX:
# each file of cmake's BUILD/install_manifest.txt (which names them without
# DESTDIR), then each directory of BUILD/install_directories.txt (those that
# the install made) that is empty by then. A directory that holds anything
# else stays, and so does everything that was there before the install.
# Usage: [DESTDIR=DIR] tools/uninstall.sh BUILD PREFIX
set -eu
build=$1
prefix=$(printf '%s\n' "$2" | sed 's:/*$::')
destdir=${DESTDIR:-}
manifest=$build/install_manifest.txt
directories=$build/install_directories.txt

if [ ! -s "$manifest" ]; then
  echo "uninstall: no install from $build to undo ($manifest is missing or empty)" >&2
  exit 1
fi
# A manifest of an install elsewhere is refused whole, before anything goes.
while IFS= read -r path || [ -n "$path" ]; do
  case "$path" in
    "$prefix"/*) ;;
    *)
      echo "uninstall: the last install from $build put $destdir$path there," \
        "outside $destdir$prefix; give its PREFIX (and DESTDIR)" >&2
      exit 1
      ;;
  esac
done <"$manifest"

# A path that has become a directory is left to the loop below, which
# removes only the empty directories that the install made.
while IFS= read -r path || [ -n "$path" ]; do
  installed=$destdir$path
  if [ -d "$installed" ] && [ ! -L "$installed" ]; then
    continue
  elif [ -e "$installed" ] || [ -L "$installed" ]; then
    rm -f -- "$installed"
    echo "removed $installed"
  fi
done <"$manifest"

if [ -f "$directories" ]; then
  while IFS= read -r directory || [ -n "$directory" ]; do
    if [ -d "$directory" ] && rmdir -- "$directory" 2>/dev/null; then
      echo "removed directory $directory"
    fi
  done <"$directories"
fi
rm -f -- "$manifest" "$directories"
