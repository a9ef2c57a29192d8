#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. With --sanitize, the
# same in build-asan/ with AddressSanitizer and UndefinedBehaviorSanitizer:
# the tests, the programs they run and the fuzz corpora, where any report
# fails the test. VEXUL_WERROR=ON (as CI sets it) makes every compiler
# warning an error in either build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
if [ "${1:-}" != --sanitize ]; then
  scripts/build.sh
  ctest --test-dir build --output-on-failure -j "$(nproc)" --no-tests=error
  exit
fi
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXUL_SANITIZE=ON \
  -DVEXUL_WERROR="${VEXUL_WERROR:-OFF}" >/dev/null
cmake --build build-asan -j "$(nproc)"
# A report aborts (status 134), so a test that expects the program to fail
# with status 1 cannot take a sanitizer's exit for it.
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_stack_use_after_return=1:strict_string_checks=1}"
# simavr's own allocations live as long as the process (tests/lsan.supp).
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:abort_on_error=1}"
ctest --test-dir build-asan --output-on-failure -j "$(nproc)" --no-tests=error
