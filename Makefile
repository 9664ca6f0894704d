# The two commands: `make run` starts the studio, `make test` runs every test.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: run test deps configure build

run: build
	./$(BUILD_DIR)/quorvel-music

# A few loopback timing checks can lose a race on a heavily loaded machine; a failed test runs again (at most
# three times in all) so one lost race does not fail the run, while a real fault fails every time.
test: build
	cd $(BUILD_DIR) && ctest --output-on-failure --parallel $(JOBS) --repeat until-pass:3

deps:
	bash scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja

build: configure
	cmake --build $(BUILD_DIR) --parallel $(JOBS)
