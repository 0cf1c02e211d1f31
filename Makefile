# The everyday commands; CMake does the building.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

# The program's own build needs PROGRAM_PACKAGES; the tests need the rest.
PROGRAM_PACKAGES = cmake g++ make pkg-config libacl1-dev libattr1-dev libzip-dev
TEST_PACKAGES = $(PROGRAM_PACKAGES) libgtest-dev libvterm-dev faketime util-linux strace acl tzdata \
  attr bash-completion patch dosbox nasm

.PHONY: all build test demo clean

all: build

# build, demo and install make the program alone; test adds the tests in the
# same build directory. Switching between them only configures the build
# again: what either made stays made, and is not built a second time.
build:
	@tools/install-deps.sh $(PROGRAM_PACKAGES)
	cmake -S . -B $(BUILD) -DDABRIN_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

test:
	@tools/install-deps.sh $(TEST_PACKAGES)
	cmake -S . -B $(BUILD) -DDABRIN_TESTS=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

demo:
	@$(MAKE) --no-print-directory build
	tools/demo.sh $(BUILD)/dabrin

clean:
	rm -rf $(BUILD)

# Installing and packaging: `make install PREFIX=/usr/local` (DESTDIR is
# honoured for staged installs) installs a stripped program, `make uninstall`
# with the same PREFIX and DESTDIR removes what the last install from
# $(BUILD) put there, and `make deb` builds the Debian package, program only,
# in $(DEB_BUILD)/. Under sudo, install and deb install the tools they need as
# root and build as the calling user.
PREFIX ?= /usr/local
DEB_BUILD ?= build-deb
PACKAGE_PACKAGES = $(PROGRAM_PACKAGES) dpkg-dev file lintian

.PHONY: install uninstall deb

# Under sudo the build runs as the calling user (tools/as-caller.sh), and the
# lists of what was installed, which the install writes into the build
# directory, are created by that user first, so that they stay theirs.
install:
	@tools/install-deps.sh $(PROGRAM_PACKAGES)
	@tools/as-caller.sh $(MAKE) --no-print-directory build
	@tools/as-caller.sh touch $(BUILD)/install_manifest.txt $(BUILD)/install_directories.txt
	DESTDIR="$(DESTDIR)" tools/install.sh $(BUILD) "$(PREFIX)"

uninstall:
	DESTDIR="$(DESTDIR)" tools/uninstall.sh $(BUILD) "$(PREFIX)"

deb:
	@tools/install-deps.sh $(PACKAGE_PACKAGES)
	tools/as-caller.sh tools/build-deb.sh $(DEB_BUILD) $(JOBS) $(CMAKE_FLAGS)

# Benchmarks, apart from the tests: the listing pass in process, then the
# whole program in a pseudo-terminal beside a durable copy and a plain cp.
BENCH_BUILD ?= build-bench
BENCH_PACKAGES = $(PROGRAM_PACKAGES) libvterm-dev libbenchmark-dev time

.PHONY: bench bench-build

bench:
	@tools/install-deps.sh $(BENCH_PACKAGES)
	tools/bench.sh $(BENCH_BUILD)

# The benchmarks built and not run: CI builds them, so that they keep up with
# the interfaces they use.
bench-build:
	@tools/install-deps.sh $(BENCH_PACKAGES)
	cmake -S . -B $(BENCH_BUILD) -DDABRIN_BENCH=ON -DDABRIN_TESTS=OFF \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS)

# Fuzzing, apart from the tests: each fuzz target for five minutes (clang,
# libFuzzer); `tools/fuzz.sh smoke` is the 30-second run of CI.
.PHONY: fuzz

fuzz:
	tools/fuzz.sh long
