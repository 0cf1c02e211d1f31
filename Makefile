# The everyday commands; CMake does the building.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

BUILD_PACKAGES = cmake g++ make pkg-config libacl1-dev libattr1-dev libgtest-dev libvterm-dev
TEST_PACKAGES = $(BUILD_PACKAGES) faketime util-linux strace acl attr bash-completion patch

.PHONY: all build test demo clean

all: build

build:
	@tools/install-deps.sh $(BUILD_PACKAGES)
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

test:
	@tools/install-deps.sh $(TEST_PACKAGES)
	@$(MAKE) --no-print-directory build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

demo:
	@$(MAKE) --no-print-directory build
	tools/demo.sh $(BUILD)/dabrin

clean:
	rm -rf $(BUILD)

# Installing and packaging: `make install PREFIX=/usr/local` (DESTDIR is
# honoured for staged installs) and `make deb`, which leaves the Debian
# package in $(BUILD)/.
PREFIX ?= /usr/local
PACKAGE_PACKAGES = dpkg-dev file mandoc

.PHONY: install deb

install:
	@$(MAKE) --no-print-directory build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

deb:
	@tools/install-deps.sh $(BUILD_PACKAGES) $(PACKAGE_PACKAGES)
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) --target dabrin -j $(JOBS)
	cd $(BUILD) && cpack -G DEB

# Benchmarks, apart from the tests: the listing pass in process, then the
# whole program in a pseudo-terminal beside a durable copy and a plain cp.
BENCH_BUILD ?= build-bench
BENCH_PACKAGES = $(BUILD_PACKAGES) libbenchmark-dev time

.PHONY: bench

bench:
	@tools/install-deps.sh $(BENCH_PACKAGES)
	tools/bench.sh $(BENCH_BUILD)

# Fuzzing, apart from the tests: each fuzz target for five minutes (clang,
# libFuzzer); `tools/fuzz.sh smoke` is the 30-second run of CI.
.PHONY: fuzz

fuzz:
	tools/fuzz.sh long
