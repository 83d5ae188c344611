#!/bin/sh
# Checks the build dependencies (`test`: those of make test too); installs missing ones with apt-get when
# it can (root or sudo), otherwise prints the command to run.
missing=""
need() { # need <package> <test command...>
  pkg=$1; shift
  if ! "$@" >/dev/null 2>&1; then missing="$missing $pkg"; fi
}
have_header() { [ -f "$1" ]; }
need cmake        command -v cmake
need g++          command -v g++
need make         command -v make
need libgtest-dev have_header /usr/include/gtest/gtest.h
need libncurses-dev have_header /usr/include/ncursesw/curses.h
need tmux         command -v tmux
need python3      command -v python3
need groff-base   command -v groff
# The kill tests stop the program at chosen host calls through strace.
need strace       command -v strace
need fuse3        command -v fusermount3
need libfuse3-dev have_header /usr/include/fuse3/fuse.h
need pkg-config   command -v pkg-config
# `check-deps.sh test`: what make test needs as well: mandoc checks the manual
# page, clang builds the program a second time.
if [ "$1" = test ]; then
  need mandoc     command -v mandoc
  need clang      command -v clang++
  # The mount tests copy into an editable mount with rsync -a.
  need rsync      command -v rsync
fi
# `check-deps.sh fuzz`: what the fuzz targets need as well (make fuzz).
fuzzer_links() {
  dir=$(mktemp -d) || return 1
  printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' >"$dir/t.cpp"
  clang++ -fsanitize=fuzzer,address,undefined "$dir/t.cpp" -o "$dir/t" >/dev/null 2>&1
  ok=$?
  rm -rf "$dir"
  return $ok
}
if [ "$1" = fuzz ]; then
  need clang command -v clang++
  if command -v clang++ >/dev/null 2>&1; then
    version=$(clang++ -dumpversion | cut -d. -f1)
    need "libclang-rt-$version-dev" fuzzer_links
  fi
fi

[ -z "$missing" ] && exit 0

echo "kvrutil needs:$missing"
if [ "$(id -u)" = 0 ]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing && exit 0
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  sudo apt-get update -qq && sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing && exit 0
fi
echo "Install them with:  sudo apt-get install$missing" >&2
exit 1
