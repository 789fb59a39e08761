# The two commands a newcomer runs: `make demo` and `make test`.
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
NO_NODE_BUILD ?= build-no-node
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
ifdef CI
CMAKE_FLAGS += -DZORVANE_WERROR=ON
# The window tests read it from their environment: there, no display is a failure, not a skip.
export CI
endif

.PHONY: deps configure build test test-cpp test-asan test-ui test-format test-no-node demo demo-release \
	bench art fuzz clean format

deps:
	@./tools/deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test-cpp: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The C++ tests once more under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps
	@cmake -S . -B $(ASAN_BUILD) -G Ninja $(CMAKE_FLAGS) -DZORVANE_SANITIZE=address,undefined \
	    -DZORVANE_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) -LE window

test-ui: build
	@cd ui && npm test

# The C++ sources as the committed .clang-format lays them out (Debian's clang-format-19).
CLANG_FORMAT ?= clang-format-19
FORMATTED = $(shell git ls-files '*.cpp' '*.hpp' '*.c' '*.h')
test-format: deps
	@$(CLANG_FORMAT) --dry-run -Werror $(FORMATTED)

# The launcher as a machine without Node builds it: the placeholder page, in a folder and cache of
# its own (the main build keeps the real page).
test-no-node: deps
	@CMAKE_FLAGS="$(CMAKE_FLAGS)" ./tools/no_node_build.sh $(NO_NODE_BUILD) $(JOBS)

test: test-format test-cpp test-ui test-no-node test-asan

demo: build
	@./tools/demo/demo.sh run

demo-release: build
	@./tools/demo/demo.sh release

bench: build
	@./bench/run.sh $(BUILD)

# Redraws the committed artwork (ui/src/assets) and the bundle and window icons (icons/).
art: deps
	@/usr/bin/python3 tools/art/draw_art.py
	@/usr/bin/python3 tools/icons/draw_icons.py

# libFuzzer targets for the notes, status and manifest readers, FUZZ_SECONDS each; not part of
# `make test`. Needs clang-19, which it installs when missing.
fuzz: deps
	@JOBS=$(JOBS) ./tools/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

format:
	@$(CLANG_FORMAT) -i $(FORMATTED)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(NO_NODE_BUILD)
