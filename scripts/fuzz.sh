#!/usr/bin/env bash
# Fuzz campaigns with libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer:
#   scripts/fuzz.sh [TARGET] [SECONDS]
# TARGET is a reader, one of the fuzz/fuzz_<TARGET>.cpp there are, or "all"
# (the default); SECONDS per target, 60 by default. Builds with clang in
# build-fuzz/, runs every target named at once (one process each; at most
# FUZZ_AT_ONCE=N targets at a time on a shared machine), and copies
# any input that crashed or broke a check into fuzz/corpus/TARGET/, where the
# normal build's ctest runs it from then on. New coverage goes to
# build-fuzz/corpus/TARGET/, not into the repository. Ends with status 1 when
# a campaign found a crash. FUZZ_JOBS=N runs N processes per target
# (libFuzzer's fork mode) for N times the executions.
set -euo pipefail
cd "$(dirname "$0")/.."
target="${1:-all}"
seconds="${2:-60}"
scripts/install-deps.sh fuzz
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVEXUL_FUZZ=ON -DVEXUL_TESTS=OFF >/dev/null
if [ "$target" = all ]; then
  targets=()
  for f in fuzz/fuzz_*.cpp; do t="${f#fuzz/fuzz_}"; targets+=("${t%.cpp}"); done
else
  [ -f "fuzz/fuzz_$target.cpp" ] || { echo "fuzz.sh: no target $target (fuzz/fuzz_$target.cpp)" >&2; exit 1; }
  targets=("$target")
fi
cmake --build build-fuzz -j 6 --target "${targets[@]/#/fuzz_}"

# Every byte of a hole file costs three passes of the instrumented readers:
# shorter inputs, many more of them. The limit of 10000 holes is the seed
# corpus's to check, in ctest.
max_len() { case "$1" in holes) echo 4096 ;; *) echo 8192 ;; esac; }
# simavr's own allocations live as long as the process (tests/lsan.supp):
# no leak of the board's target.
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp}"
jobs="${FUZZ_JOBS:-1}"
fork=()
[ "$jobs" -gt 1 ] && fork=(-fork="$jobs")

run() {
  local t="$1" work="build-fuzz/corpus/$1" artifacts="build-fuzz/crashes/$1/"
  mkdir -p "$work" "$artifacts"
  local start=$SECONDS
  build-fuzz/fuzz/fuzz_"$t" "$work" "fuzz/corpus/$t" -max_total_time="$seconds" -max_len="$(max_len "$t")" \
    -timeout=10 -rss_limit_mb=4096 "${fork[@]}" -artifact_prefix="$artifacts" \
    >"build-fuzz/$t.log" 2>&1 || true
  echo $((SECONDS - start)) >"build-fuzz/$t.seconds"
}
at_once="${FUZZ_AT_ONCE:-${#targets[@]}}"
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$at_once" ]; do wait -n; done
  run "$t" &
done
wait

status=0
printf '%-14s %12s %8s %8s %8s\n' target executions seconds edges crashes
for t in "${targets[@]}"; do
  log="build-fuzz/$t.log"
  execs=$(grep -oE '^#[0-9]+' "$log" | tail -1 | tr -d '#')
  secs=$(cat "build-fuzz/$t.seconds")
  edges=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  crashes=0
  for c in build-fuzz/crashes/"$t"/*; do
    [ -f "$c" ] || continue
    crashes=$((crashes + 1))
    cp "$c" "fuzz/corpus/$t/"
    echo "fuzz.sh: $t: $(basename "$c") copied into fuzz/corpus/$t/; make a test from it and fix the reader" >&2
    status=1
  done
  rm -f build-fuzz/crashes/"$t"/*
  printf '%-14s %12s %8s %8s %8s\n' "$t" "${execs:-?}" "$secs" "${edges:-?}" "$crashes"
done
echo "Logs: build-fuzz/<target>.log"
exit $status
