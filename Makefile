# Entry points: `make test` and `make run` set up everything on a fresh Debian machine.
PREFIX ?= /usr/local
BUILD := build
TEST_BUILD := build-asan
JOBS ?= $(shell nproc)

.PHONY: all deps build build-asan run test install bench clean format update-frames

all: build

deps:
	@scripts/install-deps

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_TESTS=OFF -DCMAKE_INSTALL_PREFIX=$(PREFIX)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

$(TEST_BUILD)/build.ninja:
	cmake -S . -B $(TEST_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON

build-asan: deps $(TEST_BUILD)/build.ninja
	cmake --build $(TEST_BUILD) -j $(JOBS)

run: build
	@scripts/run-demo $(BUILD)/velmora_tui $(ARGS)

test: build-asan
	cd $(TEST_BUILD) && ctest --output-on-failure -j $(JOBS)

# Rewrites the expected whole-screen frames under tests/frames after a deliberate change of
# the look; review the diff before committing it.
update-frames: build-asan
	cd $(TEST_BUILD) && VELMORA_UPDATE_FRAMES=1 tests/test_screens_frames

install: build
	cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --install $(BUILD) --strip

bench: deps
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF -DVELMORA_BENCH=ON
	cmake --build build-bench -j $(JOBS)
	bench/run-all build-bench

format:
	clang-format -i $$(git ls-files '*.cpp' '*.hpp')

clean:
	rm -rf $(BUILD) $(TEST_BUILD) build-bench
