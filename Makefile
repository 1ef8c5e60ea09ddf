# The whole set-up on a fresh Debian 12 machine:
#   make run   - install dependencies, build the release binaries, run the service
#   make test  - install dependencies, build with sanitizers, run every test
.PHONY: run test deps build-dev build-release bench clean

JOBS ?= $(shell nproc)

deps:
	./scripts/install-deps.sh
	./scripts/install-npm.sh

build-release: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

build-dev: deps
	cmake --preset dev
	cmake --build --preset dev -j $(JOBS)

run: build-release
	./build/release/corvantis-sidecar

test: build-dev
	cd build/dev && ctest --output-on-failure -j $(JOBS) --timeout 600

bench: deps
	cmake --preset release -DCORVANTIS_BENCH=ON
	cmake --build --preset release -j $(JOBS)
	./build/release/bench/json_bench
	./build/release/bench/normalize_bench
	./build/release/bench/games_bench

clean:
	rm -rf build
