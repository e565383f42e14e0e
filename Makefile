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

# $(call configure_folder,FOLDER,CMAKE OPTIONS[,ENVIRONMENT]): configures a new build folder, and an
# existing one again whenever CMAKE_ARGS is given, so that a setting given later takes effect (the
# folder keeps every setting it was given until it is given anew).
configure_folder = $(if $(strip $(CMAKE_ARGS)),,[ -f $(1)/build.ninja ] ||) \
  $(3) cmake -S . -B $(1) -G Ninja $(2) $(CMAKE_ARGS)

configure: deps
	@$(call configure_folder,$(BUILD))

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure --timeout 300 -j $(JOBS)

# Only what the demo round runs: the demo variant, with the modules it loads from beside it.
run: configure
	cmake --build $(BUILD) -j $(JOBS) --target brimvale-demo
	scripts/run-demo $(BUILD)

bench: build
	scripts/run-bench $(BUILD)

# The whole suite built with AddressSanitizer and UndefinedBehaviorSanitizer. Not part of make test.
test-asan: deps
	@$(call configure_folder,$(BUILD_ASAN),-DBRIMVALE_SANITIZE=ON -DBRIMVALE_BUILD_BENCH=OFF)
	cmake --build $(BUILD_ASAN) -j $(JOBS)
	cd $(BUILD_ASAN) && $(SANITIZER_ENV) ctest --output-on-failure --timeout 600 -j $(JOBS)

# Every fuzz target for FUZZ_SECONDS each (libFuzzer, clang, with both sanitizers).
fuzz:
	@scripts/install-deps --fuzz
	@$(call configure_folder,$(BUILD_FUZZ),-DBRIMVALE_FUZZ=ON -DBRIMVALE_BUILD_BENCH=OFF,CC=$(FUZZ_CC) CXX=$(FUZZ_CXX))
	cmake --build $(BUILD_FUZZ) --target fuzz_targets -j $(JOBS)
	FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_PARALLEL=$(FUZZ_PARALLEL) scripts/run-fuzz $(BUILD_FUZZ) $(FUZZ_TARGETS)

clean:
	rm -rf $(BUILD)
