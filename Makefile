# The everyday commands; CMake does the building.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

BUILD_PACKAGES = cmake g++ make pkg-config libgtest-dev libvterm-dev
TEST_PACKAGES = $(BUILD_PACKAGES) faketime util-linux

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
