#!/usr/bin/env bash
# The whole test suite: installs what it needs, then
#   1. a normal build with every unit and end-to-end test,
#   2. an ASan+UBSan build running the same suite,
#   3. a TSan build running the threaded tests,
#   4. a short bounded libFuzzer run per fuzz target (clang).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
JOBS=${JOBS:-$(nproc)}
FUZZ_SECONDS=${FUZZ_SECONDS:-60}

configure() {  # dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
}
build() {  # dir, extra cmake args...
  configure "$@"
  cmake --build "$1" -j "$JOBS"
}

echo "== normal build"
build build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir build/release --output-on-failure -j "$JOBS" --timeout 300

echo "== ASan+UBSan build"
build build/asan -DCMAKE_BUILD_TYPE=Debug -DZARV_SANITIZE=ON -DZARV_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan --output-on-failure -j "$JOBS" --timeout 600

echo "== TSan build (threaded tests)"
configure build/tsan -DCMAKE_BUILD_TYPE=Debug -DZARV_TSAN=ON -DZARV_BENCH=OFF
# Only the test binaries of the threaded folders are built here.
threaded=(platform transport api e2e zarvsim log)
tsan_targets=()
for d in "${threaded[@]}"; do
  [ -d "tests/$d" ] && tsan_targets+=("zarv_${d}_tests")
done
cmake --build build/tsan -j "$JOBS" --target "${tsan_targets[@]}"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build/tsan --output-on-failure -j "$JOBS" --timeout 600 \
  -L "^($(IFS='|'; echo "${threaded[*]}"))\$" --no-tests=error

echo "== fuzz (${FUZZ_SECONDS}s per target)"
CC=clang CXX=clang++ configure build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARV_FUZZ=ON \
  -DZARV_TESTS=OFF -DZARV_BENCH=OFF
fuzz_targets=()
for src in fuzz/fuzz_*.cpp; do
  fuzz_targets+=("$(basename "$src" .cpp)")
done
cmake --build build/fuzz -j "$JOBS" --target "${fuzz_targets[@]}"
for target in build/fuzz/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  work=build/fuzz/corpus/$name
  mkdir -p "$work"
  seeds=fuzz/corpus/${name#fuzz_}
  [ -d "$seeds" ] && cp -n "$seeds"/* "$work"/ 2>/dev/null || true
  "$target" -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 "$work" 2>&1 | tail -n 15
done
echo "== all tests passed"
