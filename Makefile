# Two entry points: `make run` builds the release program and checks the
# bundled example project (examples/fifo); `make test` builds the sanitized
# test configuration and runs every test.
JOBS ?= $(shell nproc)
RELEASE_DIR := build/release
TEST_DIR := build/test

.PHONY: setup run test release test-build bench clean

setup:
	@bash scripts/setup.sh

release: setup
	@cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(RELEASE_DIR) --target zandrel-server

run: release
	./$(RELEASE_DIR)/zandrel-server check examples/fifo

test-build: setup
	@cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZANDREL_SANITIZE=ON -DZANDREL_TESTS=ON >/dev/null
	@cmake --build $(TEST_DIR) -j $(JOBS)

test: test-build
	cd $(TEST_DIR) && ctest --output-on-failure --timeout 600 -j $(JOBS)

bench: setup
	@cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZANDREL_BENCH=ON >/dev/null
	@cmake --build build/bench

clean:
	rm -rf build
