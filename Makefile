# The two commands: `make run` starts the studio, `make test` runs every test.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: run test deps configure build

run: build
	./$(BUILD_DIR)/quorvel-music

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure --parallel $(JOBS)

deps:
	bash scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja

build: configure
	cmake --build $(BUILD_DIR) --parallel $(JOBS)
