# The two set-up commands: `make run` builds and runs the relay with its
# defaults, `make test` builds and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# Most tests wait on sockets and timers, not on the CPU: run more of them than
# there are cores, but a bounded number.
TEST_JOBS ?= 8
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps build run test bench clean

all: build

deps:
	@scripts/deps.sh build test gui

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/mervyx

test: build
	ctest --test-dir $(BUILD) -j $(TEST_JOBS) --output-on-failure --timeout 300

# The benchmarks against the direct path and other UDP relays, on loopback; a few
# minutes. Not part of `make test`.
bench:
	@scripts/deps.sh build test bench
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD)
