# Thin wrapper: install what is missing, configure with CMake + Ninja, build, then run or test.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_ARGS ?=
# The sanitizer build (make test-asan) and the fuzz build (make fuzz) have build folders of their own.
BUILD_ASAN ?= build-asan
BUILD_FUZZ ?= build-fuzz
FUZZ_CC ?= clang-16
FUZZ_CXX ?= clang++-16
# make fuzz: seconds per target, targets at once, and which targets (empty: all of them).
FUZZ_SECONDS ?= 180
FUZZ_PARALLEL ?= 4
FUZZ_TARGETS ?=
# Any report ends the test; leaks of the system libraries themselves are suppressed in lsan.supp.
SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=1:halt_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizers/lsan.supp:print_suppressions=0

.PHONY: all deps configure build test run bench clean test-asan fuzz

all: build

deps:
	@scripts/install-deps

configure: deps
	@if [ ! -f $(BUILD)/build.ninja ]; then cmake -S . -B $(BUILD) -G Ninja $(CMAKE_ARGS); fi

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure --timeout 300 -j $(JOBS)

run: build
	scripts/run-demo $(BUILD)

bench: build
	scripts/run-bench $(BUILD)

# The whole suite built with AddressSanitizer and UndefinedBehaviorSanitizer. Not part of make test.
test-asan: deps
	@if [ ! -f $(BUILD_ASAN)/build.ninja ]; then \
	  cmake -S . -B $(BUILD_ASAN) -G Ninja -DBRIMVALE_SANITIZE=ON -DBRIMVALE_BUILD_BENCH=OFF $(CMAKE_ARGS); fi
	cmake --build $(BUILD_ASAN) -j $(JOBS)
	cd $(BUILD_ASAN) && $(SANITIZER_ENV) ctest --output-on-failure --timeout 600 -j $(JOBS)

# Every fuzz target for FUZZ_SECONDS each (libFuzzer, clang, with both sanitizers).
fuzz:
	@scripts/install-deps --fuzz
	@if [ ! -f $(BUILD_FUZZ)/build.ninja ]; then \
	  CC=$(FUZZ_CC) CXX=$(FUZZ_CXX) cmake -S . -B $(BUILD_FUZZ) -G Ninja -DBRIMVALE_FUZZ=ON \
	    -DBRIMVALE_BUILD_BENCH=OFF $(CMAKE_ARGS); fi
	cmake --build $(BUILD_FUZZ) --target fuzz_targets -j $(JOBS)
	FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_PARALLEL=$(FUZZ_PARALLEL) scripts/run-fuzz $(BUILD_FUZZ) $(FUZZ_TARGETS)

clean:
	rm -rf $(BUILD)
