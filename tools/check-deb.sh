#!/bin/sh
# CI check of the Debian package: builds it with `make deb`, lints it with
# lintian (no error or warning allowed), installs it with dpkg, runs the
# installed dabrin on a scratch copy of the installed sample board with its
# keys piped in, and removes the package again.
# Needs root (dpkg -i). Usage: tools/check-deb.sh   (DEB_BUILD as for make)
set -eu
cd "$(dirname "$0")/.."
build=${DEB_BUILD:-build-deb}
docdir=/usr/share/doc/dabrin
scratch=""
page_dir=""

fail() {
  echo "check-deb: $*" >&2
  exit 1
}

cleanup() {
  [ -n "$scratch" ] && rm -rf "$scratch"
  [ -n "$page_dir" ] && rm -rf "$page_dir"
  if dpkg-query -W -f='${Status}' dabrin 2>/dev/null | grep -q 'ok installed'; then
    dpkg -r dabrin >/dev/null || echo "check-deb: dpkg -r dabrin failed" >&2
  fi
}

[ "$(id -u)" -eq 0 ] || fail "must run as root, for dpkg -i"

rm -f "$build"/dabrin_*.deb
make deb DEB_BUILD="$build"
set -- "$build"/dabrin_*.deb
[ "$#" -eq 1 ] && [ -f "$1" ] || fail "make deb left no single package in $build/"
package=$1

field() { dpkg-deb -f "$package" "$1"; }
[ "$(field Package)" = dabrin ] || fail "package name is '$(field Package)'"
[ "$(field Section)" = utils ] || fail "section is '$(field Section)'"
# Name <address>, as configured with -DDABRIN_MAINTAINER.
field Maintainer | grep -Eqx '[^<>]*[^<> ] <[^<>@ ]+@[^<>@ ]+\.[^<>@ ]+>' ||
  fail "maintainer '$(field Maintainer)' is not of the form Name <address>"
case "$(field Depends)" in
  *libc6*) ;;
  *) fail "dependencies were not computed: Depends is '$(field Depends)'" ;;
esac
# --check reads archives with libzip, opened when the first is read.
case "$(field Depends)" in
  *libzip*) ;;
  *) fail "Depends lacks libzip, which --check needs: Depends is '$(field Depends)'" ;;
esac

lintian --info --fail-on error,warning "$package" ||
  fail "lintian finds errors or warnings in $package"
echo "check-deb: lintian finds no error or warning in $package"

trap cleanup EXIT
dpkg -i "$package"

[ -x /usr/bin/dabrin ] || fail "/usr/bin/dabrin is not installed"
[ -f /usr/share/man/man1/dabrin.1.gz ] || fail "the man page is not installed"
[ -f "$docdir/copyright" ] || fail "the copyright file is not installed"
[ -f "$docdir/README.md" ] || fail "the README is not installed"
[ -f "$docdir/sample/dabrin.cfg" ] ||
  fail "the sample board is not installed in $docdir/sample (dpkg path-exclude?)"
# The page keeps its name: mandoc takes the section from the file's name.
page_dir=$(mktemp -d)
gzip -dc /usr/share/man/man1/dabrin.1.gz > "$page_dir/dabrin.1"
tools/check-man.sh "$page_dir/dabrin.1"
rm -rf "$page_dir"
page_dir=""

scratch=$(mktemp -d)
cp -R "$docdir/sample/." "$scratch/"
cd "$scratch"
# The listing is named by the first line of dabrin.cfg, which ends at its
# carriage return.
listing=$(tr '\r' '\n' < dabrin.cfg | head -n 1)
[ -f "$listing" ] || fail "the sample's dabrin.cfg names '$listing', which is missing"
cp "$listing" original-listing

# The time limit only keeps a broken build from holding up CI.
status=0
printf 'x14\r' | timeout 120 /usr/bin/dabrin > out.txt || status=$?
if [ "$status" -ne 0 ]; then
  tail -n 25 out.txt >&2
  fail "dabrin ended with status $status, not 0"
fi
[ -f "$listing.BAK" ] || fail "no backup file $listing.BAK after the run"
cmp -s original-listing "$listing.BAK" || fail "$listing.BAK is not the previous listing"
[ ! -e "$listing.###" ] || fail "the work file $listing.### was left behind"
grep -q 'Date changes have been made and saved!' out.txt ||
  fail "the final screen is not in the output"

cd /
rm -rf "$scratch"
scratch=""
dpkg -r dabrin
[ ! -e /usr/bin/dabrin ] || fail "/usr/bin/dabrin is still there after dpkg -r"
trap - EXIT
echo "check-deb: $package installs, runs on the sample board and is removed cleanly"
