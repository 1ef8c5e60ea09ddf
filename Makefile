# The whole set-up on a fresh Debian 12 machine:
#   make run   - install dependencies, build the release binaries, run the service
#   make test  - install dependencies, build with sanitizers, run every test,
#                then the WebSocket and socket.io tests under ThreadSanitizer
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

# What crosses threads runs once more under ThreadSanitizer, in a build of
# only what it needs: the runtime's strands and task groups, the host link's
# reader and writer threads, the game host and its hand-off to the net
# strand, WebSocket writes from both runtime threads, socket.io over them,
# the cloud link's client and the relay link.
TSAN_TARGETS = runtime_tests app_tests overlay_tests net_tests socketio_tests relay_tests sio-echo-server cloud-socket-client forwarder-client
# Reports ThreadSanitizer cannot judge rightly (tests/tsan.supp says which).
TSAN_ENV = TSAN_OPTIONS=suppressions=$(CURDIR)/tests/tsan.supp

test: build-dev
	cd build/dev && ctest --output-on-failure -j $(JOBS) --timeout 600
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS) --target $(TSAN_TARGETS)
	$(TSAN_ENV) ./build/tsan/tests/runtime/runtime_tests
	$(TSAN_ENV) ./build/tsan/tests/app/app_tests
	$(TSAN_ENV) ./build/tsan/tests/overlay/overlay_tests
	$(TSAN_ENV) ./build/tsan/tests/net/net_tests
	$(TSAN_ENV) ./build/tsan/tests/socketio/socketio_tests
	$(TSAN_ENV) ./build/tsan/tests/relay/relay_tests
	cd build/tsan && $(TSAN_ENV) ctest --output-on-failure -j $(JOBS) --timeout 600 -R '^(socketio_e2e_|e2e\.cloud_)'

bench: deps
	cmake --preset release -DCORVANTIS_BENCH=ON
	cmake --build --preset release -j $(JOBS)
	./build/release/bench/json_bench
	./build/release/bench/normalize_bench
	./build/release/bench/games_bench

clean:
	rm -rf build
