# The two set-up commands: `make run` builds and runs the relay with its
# defaults, `make test` builds and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# Most tests wait on sockets and timers, not on the CPU: run more of them than
# there are cores, but a bounded number.
TEST_JOBS ?= 8
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

# The sanitizer suites and the fuzzers, each in a build folder of its own.
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
SAN_CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
FUZZ_SECONDS ?= 60

.PHONY: all deps build run test test-asan test-tsan fuzz clean

all: build

deps:
	@scripts/deps.sh build test

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/mervyx

test: build
	ctest --test-dir $(BUILD) -j $(TEST_JOBS) --output-on-failure --timeout 300

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer; the
# end-to-end tests start this build's sanitized program.
test-asan: deps
	cmake -S . -B $(ASAN_BUILD) $(SAN_CMAKE_FLAGS) -DMERVYX_SANITIZE=address,undefined
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	scripts/sanitized_ctest.sh $(ASAN_BUILD) -j $(TEST_JOBS)

# What runs two threads under ThreadSanitizer: the in-process tests that drive
# a running relay thread from the window's side, and the program itself.
test-tsan: deps
	cmake -S . -B $(TSAN_BUILD) $(SAN_CMAKE_FLAGS) -DMERVYX_SANITIZE=thread
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	scripts/sanitized_ctest.sh $(TSAN_BUILD) -j $(TEST_JOBS) -L threads

# Every fuzzer for FUZZ_SECONDS from its seed corpus (tests/fuzz/<name>/).
fuzz: deps
	@scripts/deps.sh harden
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DBUILD_TESTING=OFF -DMERVYX_FUZZ=ON -DMERVYX_SANITIZE=address,undefined
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	scripts/run_fuzzers.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
