# The two commands: `make run` starts the studio, `make test` runs every test.
# `make test-sanitized` runs every test again under AddressSanitizer and UBSan (CI runs both).
BUILD_DIR ?= build
SANITIZE_DIR ?= build-sanitize
JOBS ?= $(shell nproc)
# Another checkout of the same sources (CI clones into a folder of its own) shares the compiler cache.
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1
# Qt's test library names each test's folders in a definition; no test reads them, so another checkout's tests
# hit the cache too.
export CCACHE_IGNOREOPTIONS ?= -DQT_TESTCASE_BUILDDIR=* -DQT_TESTCASE_SOURCEDIR=*
# Leak checking stays off: see README.md.
SANITIZER_OPTIONS = ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1

.PHONY: run test test-sanitized deps configure build

run: build
	./$(BUILD_DIR)/quorvel-music

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure --parallel $(JOBS)

test-sanitized: deps
	cmake -S . -B $(SANITIZE_DIR) -G Ninja -DQUORVEL_SANITIZE=ON
	cmake --build $(SANITIZE_DIR) --parallel $(JOBS)
	cd $(SANITIZE_DIR) && $(SANITIZER_OPTIONS) ctest --output-on-failure --parallel $(JOBS)

deps:
	bash scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja

build: configure
	cmake --build $(BUILD_DIR) --parallel $(JOBS)
