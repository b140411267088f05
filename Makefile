# Entry points: `make test` (what CI runs), `make demo`.
BUILD ?= build
JOBS ?= $(shell nproc)
CLANG_FORMAT ?= clang-format-14

.PHONY: all bootstrap build build-asan test test-release test-asan format-check demo bench fuzz \
	sweep fidelity clean

all: build

bootstrap:
	@scripts/bootstrap

build: bootstrap
	cmake -S . -B $(BUILD)/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(BUILD)/release -j $(JOBS)

build-asan: bootstrap
	cmake -S . -B $(BUILD)/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPDF_WORKER_SANITIZE=ON >/dev/null
	cmake --build $(BUILD)/asan -j $(JOBS)

test-release: build
	ctest --test-dir $(BUILD)/release --output-on-failure -j $(JOBS)

test-asan: build-asan
	ASAN_OPTIONS=detect_leaks=1 ctest --test-dir $(BUILD)/asan --output-on-failure -j $(JOBS)

test: format-check test-release test-asan

# The project's own C++ sources must be as clang-format leaves them.
format-check: bootstrap
	find src tests tools fuzz bench \( -name '*.cc' -o -name '*.h' \) -print0 | \
	  xargs -0 $(CLANG_FORMAT) --dry-run -Werror

demo: build
	scripts/demo $(BUILD)/release

bench: bootstrap
	cmake -S . -B $(BUILD)/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DPDF_WORKER_BENCH=ON >/dev/null
	cmake --build $(BUILD)/bench -j $(JOBS) --target pdf-worker floor_render make_bench_pdfs bench_host micro_bench
	bench/run_bench $(BUILD)/bench

fuzz: bootstrap
	scripts/fuzz

sweep: bootstrap
	scripts/sweep

fidelity: bootstrap
	scripts/fidelity

clean:
	rm -rf $(BUILD)
