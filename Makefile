# The two entry points. Both run the set-up first, so a fresh Debian 12 machine needs nothing else.
JOBS ?= $(shell nproc)

.PHONY: run test setup build-release build-dev build-bench bench asan clean

run: setup build-release
	@scripts/run-main.sh build/release

test: setup build-dev
	ctest --preset dev -j $(JOBS)

setup:
	@scripts/setup.sh

build-release:
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

build-dev:
	cmake --preset dev
	cmake --build --preset dev -j $(JOBS)

build-bench:
	cmake --preset bench
	cmake --build --preset bench -j $(JOBS)

bench: setup build-bench
	@for b in build/bench/bench/*-bench; do echo "== $$b"; $$b || exit 1; done

asan: setup
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

clean:
	rm -rf build
