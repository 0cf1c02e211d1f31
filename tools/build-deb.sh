#!/bin/sh
# Builds the Debian package of the program alone (no tests, no fuzz targets)
# in a build directory of its own, with the distribution's hardening flags.
# make deb runs it through tools/as-caller.sh, so that under sudo it builds as
# the calling user. Usage: tools/build-deb.sh BUILD_DIR JOBS [CMAKE_FLAG...]
set -eu
cd "$(dirname "$0")/.."
build=$1
jobs=$2
shift 2

# hardening=+all adds bindnow (and PIE, already the compiler's default) to
# the flags dpkg-buildflags gives by default (fortify, stack protector, relro).
flags() {
  DEB_BUILD_MAINT_OPTIONS=${DEB_BUILD_MAINT_OPTIONS:-hardening=+all} dpkg-buildflags --get "$1"
}
cmake -S . -B "$build" -DDABRIN_TESTS=OFF -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" "$@"
cmake --build "$build" -j "$jobs"
rm -f "$build"/dabrin_*.deb
cd "$build"
cpack -G DEB
