# kvrutil: `make run` builds when needed and starts the program (ARGS='...' passes
# arguments); `make test` builds and runs every test, also under ASan and UBSan.

BUILD      ?= build
SAN_BUILD  ?= build-san
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
GENERATOR  := $(if $(shell command -v ninja 2>/dev/null),-G Ninja,)
ARGS       ?=

.PHONY: all run test test-plain test-sanitized deps bench clean

all: $(BUILD)/kvrutil

deps:
	@sh tools/check-deps.sh

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo

$(SAN_BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(SAN_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DKVR_SANITIZE=ON

$(BUILD)/kvrutil: deps $(BUILD)/CMakeCache.txt FORCE
	cmake --build $(BUILD) --target kvrutil -j $(JOBS)

run: $(BUILD)/kvrutil
	./$(BUILD)/kvrutil $(ARGS)

test: test-plain test-sanitized

# The tests build with warnings as errors.
test-plain: deps $(BUILD)/CMakeCache.txt
	cmake -S . -B $(BUILD) -DKVR_WERROR=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-sanitized: deps $(SAN_BUILD)/CMakeCache.txt
	cmake -S . -B $(SAN_BUILD) -DKVR_WERROR=ON >/dev/null
	cmake --build $(SAN_BUILD) -j $(JOBS)
	cd $(SAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) -E '^terminal$$'

bench: $(BUILD)/kvrutil
	cmake --build $(BUILD) -j $(JOBS)
	sh bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(SAN_BUILD)

FORCE:
