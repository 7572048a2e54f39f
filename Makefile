# Entry points: `make test` and `make run` set up everything on a fresh Debian machine.
PREFIX ?= /usr/local
BUILD := build
TEST_BUILD := build-asan
# The unit and integration tests once more, optimised and without sanitizers: a race the
# slow sanitizer build hides shows up here. The tmux end-to-end tests (label e2e) run in the
# sanitizer pass only: they take most of a pass's time, waiting on the terminal, and the
# optimised binary is still started for real by test_cli_binary.
OPT_TEST_BUILD := build-release-tests
PACKAGE_BUILD := build-package
# The libFuzzer targets (clang, coverage, AddressSanitizer and UBSan), a build of their own.
FUZZ_BUILD := build-fuzz
# make fuzz: seconds per fuzz target, and the random run sequences it adds.
FUZZ_SECONDS ?= 180
FUZZ_SEQUENCES ?= 1000
# make test: each fuzz target briefly from its seed corpus (12 targets: about 3 minutes, to
# keep the whole of make test within about half an hour on a two-core machine).
CI_FUZZ_SECONDS ?= 15
JOBS ?= $(shell nproc)

.PHONY: all deps deps-run deps-test deps-package deps-bench build build-asan build-release-tests build-fuzz run test fuzz install package bench clean format update-frames

all: build

# Each kind of work installs only its own packages (scripts/install-deps lists the groups).
deps:
	@scripts/install-deps build

deps-run:
	@scripts/install-deps build run

deps-test:
	@scripts/install-deps build run test

deps-package:
	@scripts/install-deps build package

deps-bench:
	@scripts/install-deps build bench

# Where the project builds itself, warnings are errors (VELMORA_WERROR); a plain cmake
# build, as a packager or user runs it, only reports them. A changed Makefile reconfigures.
$(BUILD)/build.ninja: Makefile
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_TESTS=OFF -DVELMORA_WERROR=ON -DCMAKE_INSTALL_PREFIX=$(PREFIX)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

$(TEST_BUILD)/build.ninja: Makefile
	cmake -S . -B $(TEST_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON -DVELMORA_WERROR=ON

build-asan: deps-test $(TEST_BUILD)/build.ninja
	cmake --build $(TEST_BUILD) -j $(JOBS)

$(OPT_TEST_BUILD)/build.ninja: Makefile
	cmake -S . -B $(OPT_TEST_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" -DVELMORA_WERROR=ON

build-release-tests: deps-test $(OPT_TEST_BUILD)/build.ninja
	cmake --build $(OPT_TEST_BUILD) -j $(JOBS)

$(FUZZ_BUILD)/build.ninja: Makefile
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g" -DCMAKE_CXX_COMPILER=clang++-14 -DVELMORA_FUZZ=ON -DVELMORA_TESTS=OFF -DVELMORA_WERROR=ON

build-fuzz: deps-test $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets

run: deps-run build
	@VELMORA_DEMO_FRESH=$(FRESH) scripts/run-demo $(BUILD)/velmora_tui $(ARGS)

test: build-asan build-release-tests build-fuzz
	cd $(TEST_BUILD) && ctest --output-on-failure -j $(JOBS)
	cd $(OPT_TEST_BUILD) && ctest --output-on-failure -j $(JOBS) -LE e2e
	scripts/fuzz $(FUZZ_BUILD) $(CI_FUZZ_SECONDS)

# Every fuzz target for FUZZ_SECONDS, keeping what it learns in build-fuzz/corpus (findings
# under build-fuzz/findings), then FUZZ_SEQUENCES random run sequences.
fuzz: build-asan build-fuzz
	scripts/fuzz $(FUZZ_BUILD) $(FUZZ_SECONDS) --keep
	cd $(TEST_BUILD) && VELMORA_RUN_SEQUENCES=$(FUZZ_SEQUENCES) ctest --output-on-failure --timeout 7200 -R run_sequences

# Rewrites the expected whole-screen frames under tests/frames after a deliberate change of
# the look; review the diff before committing it.
update-frames: build-asan
	cd $(TEST_BUILD) && VELMORA_UPDATE_FRAMES=1 tests/test_screens_frames

install: build
	cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --install $(BUILD) --strip

# The Debian package, built as a packager would (installed under /usr, warnings reported only),
# the program linked as for make install: one static-pie executable.
package: deps-package
	cmake -S . -B $(PACKAGE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF -DVELMORA_STATIC_LINK=OFF -DCMAKE_INSTALL_PREFIX=/usr
	cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	cd $(PACKAGE_BUILD) && cpack -G DEB

# The start-up rows measure the program exactly as `make install` installs it (this build,
# installed into build-bench/installed); the engine's rows use the benchmark build.
bench: deps-bench build
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF -DVELMORA_BENCH=ON
	cmake --build build-bench -j $(JOBS)
	rm -rf build-bench/installed
	cmake --install $(BUILD) --prefix $(CURDIR)/build-bench/installed --strip
	bench/run-all build-bench

format:
	clang-format -i $$(git ls-files '*.cpp' '*.hpp')

clean:
	rm -rf $(BUILD) $(TEST_BUILD) $(OPT_TEST_BUILD) $(PACKAGE_BUILD) $(FUZZ_BUILD) build-bench
