# The two commands of the README.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
export JOBS BUILD ASAN_BUILD TSAN_BUILD

.PHONY: run test test-vm deps build build-asan build-tsan fuzz

deps:
	@scripts/install-deps.sh

# The station's program folder, its tools and benchmarks; the test programs build in the
# sanitised trees of `make test` (or here with `cmake --build build --target qv_tests`).
build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_TESTS_IN_ALL=OFF >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

build-asan: deps
	@CC=clang CXX=clang++ cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=address,undefined >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)

# ThreadSanitizer: only the test programs labelled "threaded" are built and run.
build-tsan: deps
	@CC=clang CXX=clang++ cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=thread >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS) --target qv_tests_threaded

# The station's trace lines (the engines' scan, sort and Init-2 per port) go to
# build/bin/DebugOutput.txt, written anew each run, unless QV_DEBUG_OUTPUT names
# another place; the terminal keeps the station's own lines.
run: build
	@if [ -z "$$QV_DEBUG_OUTPUT" ]; then QV_DEBUG_OUTPUT="$(abspath $(BUILD))/bin/DebugOutput.txt"; \
	  : > "$$QV_DEBUG_OUTPUT"; export QV_DEBUG_OUTPUT; echo "trace lines: $$QV_DEBUG_OUTPUT"; fi; \
	$(BUILD)/bin/qv520didero

# The three builds and their test runs; the wall time of each phase is printed at the end.
test: deps
	@scripts/test.sh

# The Linux device backends against a real kernel: a Debian kernel booted under qemu with
# qemu's hubs and disks and a simulated drive served to it over USB/IP (tests/vm/run.py).
test-vm: build
	@cmake --build $(BUILD) -j $(JOBS) --target qv_vm_guest_tests qv_vm_attach
	@python3 tests/vm/run.py $(BUILD)

# libFuzzer (clang): every fuzz target for FUZZ_SECONDS each, or only those named in
# FUZZ_TARGETS, e.g. `make fuzz FUZZ_SECONDS=300 FUZZ_TARGETS="ecc_decode"`.
fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DQV_FUZZ=ON -DQV_SANITIZE=address,undefined >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target qv_fuzzers
	@scripts/run-fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)
