# Entry points: make example, make test, make bench.
JOBS ?= $(shell nproc)
CHECK_DIR ?= build/check
RELEASE_DIR ?= build/release
BENCH_DIR ?= build/bench
# Threads of the test runs (OMP_NUM_THREADS and OPENBLAS_NUM_THREADS); extra CMake settings (CI: -Werror).
THREADS ?= 2
CMAKE_FLAGS ?=

.PHONY: deps test release example bench clean

deps:
	@bash scripts/install-deps

# Tests: bounds checks and sanitizers (build type Check).
test: deps
	cmake -S . -B $(CHECK_DIR) -DCMAKE_BUILD_TYPE=Check -DSUITE_TESTS=ON $(CMAKE_FLAGS) >/dev/null
	cmake --build $(CHECK_DIR) -j $(JOBS)
	cd $(CHECK_DIR) && OMP_NUM_THREADS=$(THREADS) OPENBLAS_NUM_THREADS=$(THREADS) ctest --output-on-failure -j $(JOBS)

# Programs in Release.
release: deps
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DSUITE_TESTS=OFF $(CMAKE_FLAGS) >/dev/null
	cmake --build $(RELEASE_DIR) -j $(JOBS)

example: release
	@bash scripts/run-example $(RELEASE_DIR)

bench:
	@bash scripts/install-deps --bench
	cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release -DSUITE_TESTS=OFF -DSUITE_BENCH=ON >/dev/null
	cmake --build $(BENCH_DIR) -j $(JOBS)
	@bash bench/run $(BENCH_DIR)

clean:
	rm -rf build
