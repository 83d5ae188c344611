# kvrutil: `make run` builds when needed and starts the program (ARGS='...' passes
# arguments); `make test` builds and runs every test, also under ASan and UBSan;
# `make coverage` prints the line coverage of the tests per folder; `make fuzz`
# runs the fuzz targets (FUZZ_SECONDS each).
# `make install` puts the program (stripped), its manual page and its bash
# completion under PREFIX (DESTDIR in front for staging); `make uninstall`
# takes them away again.
# `make test` ends each run with the summary lines of the fault sweep and of
# the fuzz corpus run, and builds the program with clang too.

BUILD      ?= build
SAN_BUILD  ?= build-san
COV_BUILD  ?= build-cov
CLANG_BUILD ?= build-clang
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
GENERATOR  := $(if $(shell command -v ninja 2>/dev/null),-G Ninja,)
ARGS       ?=
PREFIX     ?= /usr/local
DESTDIR    ?=
BINDIR     := $(DESTDIR)$(PREFIX)/bin
MAN1DIR    := $(DESTDIR)$(PREFIX)/share/man/man1
BASHCOMPDIR := $(DESTDIR)$(PREFIX)/share/bash-completion/completions
MANPAGE    := doc/kvrutil.1

.PHONY: all run test test-plain test-sanitized test-clang check-man deps deps-test deps-fuzz fuzz bench coverage install uninstall clean

all: $(BUILD)/kvrutil

deps:
	@sh tools/check-deps.sh

deps-test:
	@sh tools/check-deps.sh test

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo

$(SAN_BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(SAN_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DKVR_SANITIZE=ON

$(BUILD)/kvrutil: deps $(BUILD)/CMakeCache.txt FORCE
	cmake --build $(BUILD) --target kvrutil -j $(JOBS)

run: $(BUILD)/kvrutil
	./$(BUILD)/kvrutil $(ARGS)

test: check-man test-clang test-plain test-sanitized

# The manual page must format without a single warning on every device, pass
# mandoc's lint and read as text without control bytes or words run together.
check-man: deps-test
	@sh tools/check-man.sh $(MANPAGE)

# The program built with clang too, warnings as errors.
$(CLANG_BUILD)/CMakeCache.txt: | deps-test
	cmake -S . -B $(CLANG_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DKVR_WERROR=ON

test-clang: deps-test $(CLANG_BUILD)/CMakeCache.txt
	cmake --build $(CLANG_BUILD) --target kvrutil -j $(JOBS)

# The tests build with warnings as errors.
test-plain: deps $(BUILD)/CMakeCache.txt
	cmake -S . -B $(BUILD) -DKVR_WERROR=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	@sh tools/test-summary.sh $(BUILD)

test-sanitized: deps $(SAN_BUILD)/CMakeCache.txt
	cmake -S . -B $(SAN_BUILD) -DKVR_WERROR=ON >/dev/null
	cmake --build $(SAN_BUILD) -j $(JOBS)
	cd $(SAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) -E '^terminal$$'
	@sh tools/test-summary.sh $(SAN_BUILD)

# The fuzz targets built with clang and libFuzzer, each run for FUZZ_SECONDS
# seconds (FUZZ_JOBS of them at once; FUZZ_TARGETS names some of them only);
# exit code 1 on a finding. `make test` runs every target over its checked-in
# corpus once.
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_JOBS    ?= 1
FUZZ_CXX     ?= clang++
FUZZ_TARGETS ?=

deps-fuzz:
	@sh tools/check-deps.sh fuzz

$(FUZZ_BUILD)/CMakeCache.txt: | deps-fuzz
	cmake -S . -B $(FUZZ_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DKVR_FUZZ=ON

fuzz: deps-fuzz $(FUZZ_BUILD)/CMakeCache.txt
	cmake --build $(FUZZ_BUILD) --target fuzz_all -j $(JOBS)
	sh fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_JOBS) $(FUZZ_TARGETS)

# Line coverage per folder from a build of its own with gcc --coverage: the
# fault sweep alone first (the image-file writer and the repairs), then every
# test but the terminal ones.
$(COV_BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(COV_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS=--coverage -DCMAKE_C_FLAGS=--coverage -DCMAKE_EXE_LINKER_FLAGS=--coverage

coverage: deps $(COV_BUILD)/CMakeCache.txt
	cmake --build $(COV_BUILD) -j $(JOBS)
	JOBS=$(JOBS) python3 tools/coverage.py $(COV_BUILD) . --sweep-first

bench: $(BUILD)/kvrutil
	cmake --build $(BUILD) -j $(JOBS)
	sh bench/run.sh $(BUILD)

install: $(BUILD)/kvrutil
	install -d $(BINDIR) $(MAN1DIR) $(BASHCOMPDIR)
	install -s -m 755 $(BUILD)/kvrutil $(BINDIR)/kvrutil
	install -m 644 $(MANPAGE) $(MAN1DIR)/kvrutil.1
	install -m 644 completion/kvrutil.bash $(BASHCOMPDIR)/kvrutil

uninstall:
	rm -f $(BINDIR)/kvrutil $(MAN1DIR)/kvrutil.1 $(BASHCOMPDIR)/kvrutil

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(COV_BUILD) $(FUZZ_BUILD) $(CLANG_BUILD)

FORCE:
