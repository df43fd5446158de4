# The whole interface a newcomer needs: `make run`, `make test`.
BUILD      ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: FORCE all deps configure programs build test run bench screenshots test-asan fuzz fuzz-build fuzz-long format format-check clean package firmware-size device

all: build

deps:
	@scripts/deps.sh

# Given CMAKE_ARGS, an existing build folder is configured again, so they always take effect.
$(BUILD)/build.ninja: $(if $(strip $(CMAKE_ARGS)),FORCE)
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_ARGS)

FORCE:

configure: deps $(BUILD)/build.ninja

# What `make run` runs: webup, webup-net and webup-gui, and nothing else.
programs: configure
	cmake --build $(BUILD) -j $(JOBS) --target webup_programs

# Every target: the programs, the tests, the benchmarks' programs, the man pages and the icons.
build: configure
	@scripts/deps.sh whole
	cmake --build $(BUILD) -j $(JOBS)

test: build
	@scripts/deps.sh test
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

run: programs
	@scripts/run.sh $(BUILD)

# The lwIP device (firmware/lwip) at 192.168.0.1 in a network namespace, with a shell in it; as
# root. DEVICE_ARGS passes options, such as "--loss 5 --delay 2". BOARD=m4 starts the Cortex-M4
# device (firmware/m4) in QEMU there instead.
DEVICE_ARGS ?=
BOARD ?= lwip
device: build
	@scripts/deps.sh iproute2 $(if $(filter m4,$(BOARD)),qemu-system-arm)
	@WEBUP_BOARD=$(BOARD) scripts/device.sh $(BUILD) $(DEVICE_ARGS)

# Debian packages webup (command line) and webup-gui (window) in $(BUILD), checked by lintian.
package: build
	@scripts/deps.sh package
	cd $(BUILD) && cpack -G DEB
	lintian --fail-on error $(BUILD)/webup_*.deb $(BUILD)/webup-gui_*.deb

bench: build firmware-size
	@scripts/deps.sh bench
	@bench/run.sh $(BUILD)

# The firmware kit built for a Cortex-M4 as a device build would, and what each piece takes.
firmware-size:
	@scripts/deps.sh gcc-arm-none-eabi libnewlib-arm-none-eabi
	@firmware/size.sh $(BUILD)/firmware-m4

# Every test again under AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer.
ASAN_BUILD ?= build-asan
SAN_ENV = ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1 \
          LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
          UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

test-asan: deps
	@scripts/deps.sh test
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DWEBUP_SANITIZE=ON $(CMAKE_ARGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	$(SAN_ENV) ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# Each fuzz target for FUZZ_SECONDS (60 by default) from its corpus in fuzz/corpus/, which the
# run then merges with what it found; fails on the first crash. `fuzz-long` runs each target to
# FUZZ_RUNS executions (10 million) or FUZZ_LONG_SECONDS (an hour), whichever comes first.
FUZZ_BUILD        ?= build-fuzz
FUZZ_SECONDS      ?= 60
FUZZ_RUNS         ?= 10000000
FUZZ_LONG_SECONDS ?= 3600

fuzz-build:
	@scripts/deps.sh clang libclang-rt-14-dev
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DWEBUP_FUZZ=ON -DBUILD_TESTING=OFF $(CMAKE_ARGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets webup

fuzz: fuzz-build
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

fuzz-long: fuzz-build
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_LONG_SECONDS) $(FUZZ_RUNS)

screenshots: build
	@scripts/deps.sh screenshots
	@scripts/screenshots.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)

# firmware/ has a .clang-format of its own, in the kit's C style.
# Every C and C++ file the tree keeps; firmware/ has its own .clang-format, in the kit's C style.
FORMATTED = $$(git ls-files '*.cc' '*.h' '*.c')

format:
	@scripts/deps.sh clang-format
	clang-format -i $(FORMATTED)

# What CI runs: a file that `make format` would change fails it, and the lines are named.
format-check:
	@scripts/deps.sh clang-format
	clang-format --dry-run -Werror $(FORMATTED)
