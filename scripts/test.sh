#!/usr/bin/env bash
# The whole test suite, one stage after another, each in a build folder of its own
# under build/test/ (the demo and builds by hand never touch those):
#   lint      include layers (scripts/check_layers.py), formatting (scripts/check-format.sh),
#             and a clang build of the library with -Wthread-safety as errors (the
#             Windows-only sources too, checked against mingw-w64's headers)
#   normal    RelWithDebInfo build, every unit and end-to-end test
#   asan      ASan+UBSan build, the same suite
#   tsan      TSan build, the tests of the threaded folders (and the record pool's)
#   release   Release (-O3) build with warnings as errors, the same suite
#   consumer  install, then a small host built by find_package, add_subdirectory and
#             pkg-config; the .deb's contents
#   gateway   zarvgate and its tests against real nats-server processes (libnats-dev
#             and nats-server must be installed: the stage fails without them)
#   windows   the mingw-w64 DLL and its suites under wine64 (scripts/test-windows.sh)
#   fuzz      a bounded libFuzzer run per fuzz target (clang), JOBS targets at a time
#
# Each stage prints its name and how many tests it ran; the run ends with a table of
# the stages. A stage fails when its command fails or when it ran no test, and the
# first failing stage ends the run (after the table).
#
# A stage's tests are counted from its output: ctest's closing line ("... failed out
# of N") and plain "N passed, M failed" lines, so a new stage is one line:
#   stage NAME COMMAND [ARGS...]
#
# Environment:
#   JOBS          parallel build and test jobs (default: all cores)
#   FUZZ_SECONDS  seconds per fuzz target (default 60)
#   ZARV_WERROR   ON or OFF: warnings as errors (default ON when CI=true, else OFF)
#   STAGES        names of the stages to run, space separated (default: all)
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}
FUZZ_SECONDS=${FUZZ_SECONDS:-60}
if [ -n "${ZARV_WERROR:-}" ]; then
  WERROR=$ZARV_WERROR
elif [ "${CI:-}" = true ]; then
  WERROR=ON
else
  WERROR=OFF
fi
BUILD=build/test
LOGS=$BUILD/logs

# ---- Stage mechanism -------------------------------------------------------------
stage_names=()
stage_tests=()
stage_results=()
stage_seconds=()
stage_passed=()
stage_failed=()

selected() {  # name: whether STAGES asks for this stage
  [ -z "${STAGES:-}" ] && return 0
  local s
  for s in $STAGES; do [ "$s" = "$1" ] && return 0; done
  return 1
}

count_tests() {  # log file: prints "run failed" summed over the runner lines in it
  awk '
    match($0, /^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+/) {
      n = split(substr($0, RSTART, RLENGTH), w, " ")
      run += w[n]; failed += w[4]; next
    }
    match($0, /^([A-Za-z0-9_.-]+: )?[0-9]+ passed, [0-9]+ failed/) {
      line = substr($0, RSTART, RLENGTH); sub(/^[A-Za-z0-9_.-]+: /, "", line)
      split(line, w, " ")
      run += w[1] + w[3]; failed += w[3]
    }
    END { printf "%d %d\n", run, failed }' "$1"
}

summary() {
  [ ${#stage_names[@]} -eq 0 ] && return 0
  local i passed=0 failed=0
  echo
  echo "== summary"
  printf '%-10s %7s  %-16s %8s\n' stage tests result seconds
  for i in "${!stage_names[@]}"; do
    printf '%-10s %7s  %-16s %8s\n' "${stage_names[$i]}" "${stage_tests[$i]}" "${stage_results[$i]}" \
      "${stage_seconds[$i]}"
  done
  for i in "${!stage_names[@]}"; do
    passed=$((passed + stage_passed[i]))
    failed=$((failed + stage_failed[i]))
  done
  echo "tests: $passed passed, $failed failed"
}
trap summary EXIT

stage() {  # NAME COMMAND [ARGS...]: runs COMMAND (errexit on) as one stage
  local name=$1
  shift
  if ! selected "$name"; then
    return 0
  fi
  mkdir -p "$LOGS"
  local log=$LOGS/$name.log start=$SECONDS rc run failed result
  echo "== stage $name"
  set +e
  ( set -e; "$@" ) 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  set -e
  read -r run failed < <(count_tests "$log")
  if [ "$rc" -ne 0 ]; then
    result="FAIL (exit $rc)"
  elif [ "$failed" -ne 0 ]; then
    result="FAIL ($failed failed)"
  elif [ "$run" -eq 0 ]; then
    result="FAIL (no tests)"
  else
    result=pass
  fi
  stage_names+=("$name")
  stage_tests+=("$run")
  stage_results+=("$result")
  stage_seconds+=($((SECONDS - start)))
  stage_passed+=($((run - failed)))
  stage_failed+=("$failed")
  echo "== stage $name: $run tests, $result"
  [ "$result" = pass ] || exit 1
}

# ---- Helpers for the stages ------------------------------------------------------
build() {  # dir, cmake args...: configure and build everything
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DZARV_WERROR="$WERROR" "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
}

run_ctest() {  # dir, ctest args...
  local dir=$1
  shift
  echo "-- $(ctest --test-dir "$dir" -N "$@" | sed -n 's/^Total Tests: //p') tests in $dir"
  ctest --test-dir "$dir" --no-tests=error --output-on-failure -j "$JOBS" "$@"
}

# ---- Stages ----------------------------------------------------------------------
# The Windows-only sources, which the Linux build leaves out, through the same
# analysis: clang aimed at mingw-w64's headers, syntax only (nothing is linked).
# One check per file.
lint_windows_sources() {
  scripts/install-deps.sh g++-mingw-w64-x86-64-posix >/dev/null
  local gcc_dir f passed=0 failed=0
  gcc_dir=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
  for f in src/*/*_win.cpp src/*/*_sspi.cpp; do
    [ -e "$f" ] || continue
    if clang++ --target=x86_64-w64-mingw32 -std=gnu++20 -fsyntax-only -nostdinc++ \
         -isystem "$gcc_dir/include/c++" -isystem "$gcc_dir/include/c++/x86_64-w64-mingw32" \
         -isystem "$gcc_dir/include/c++/backward" -Iinclude -Isrc \
         -D__USE_MINGW_ANSI_STDIO=1 -D_WIN32_WINNT=0x0601 -DWIN32_LEAN_AND_MEAN -DNOMINMAX \
         -DZARV_BUILDING_LIBRARY -Wall -Wextra -Wformat=2 -Wshadow -Wno-unused-parameter \
         -Wthread-safety -Werror "$f"; then
      passed=$((passed + 1))
    else
      echo "thread-safety: $f failed"
      failed=$((failed + 1))
    fi
  done
  echo "thread-safety-windows: $passed passed, $failed failed"
  [ "$passed" -gt 0 ] && [ "$failed" -eq 0 ]
}

stage_lint() {
  local rc=0
  python3 scripts/check_layers.py || rc=1
  scripts/check-format.sh || rc=1
  # The lock annotations are checked by clang only; a failed build is one failed check.
  if CC=clang CXX=clang++ cmake -S . -B "$BUILD/lint" -G Ninja -DZARV_WERROR=ON -DCMAKE_BUILD_TYPE=Debug \
       -DZARV_TESTS=OFF -DZARV_BENCH=OFF -DZARV_TOOLS=OFF -DZARV_EXAMPLES=OFF >/dev/null &&
     cmake --build "$BUILD/lint" -j "$JOBS" --target zarvcore ZarvComm; then
    echo "thread-safety: 1 passed, 0 failed"
  else
    echo "thread-safety: 0 passed, 1 failed"
    rc=1
  fi
  lint_windows_sources || rc=1
  return "$rc"
}

stage_normal() {
  build "$BUILD/normal" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARV_GATEWAY_TESTS=OFF
  run_ctest "$BUILD/normal" --timeout 300
}

stage_asan() {
  build "$BUILD/asan" -DCMAKE_BUILD_TYPE=Debug -DZARV_SANITIZE=ON -DZARV_BENCH=OFF
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_ctest "$BUILD/asan" --timeout 600
}

stage_tsan() {
  local dir=$BUILD/tsan d
  cmake -S . -B "$dir" -G Ninja -DZARV_WERROR="$WERROR" -DCMAKE_BUILD_TYPE=Debug -DZARV_TSAN=ON \
    -DZARV_BENCH=OFF >/dev/null
  # Only the test binaries of the threaded folders are built here.
  local threaded=(platform transport api e2e zarvsim log base) targets=()
  for d in "${threaded[@]}"; do
    [ -d "tests/$d" ] && targets+=("zarv_${d}_tests")
  done
  cmake --build "$dir" -j "$JOBS" --target "${targets[@]}"
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    run_ctest "$dir" --timeout 600 -L "^($(IFS='|'; echo "${threaded[*]}"))\$"
}

stage_release() {
  WERROR=ON build "$BUILD/release" -DCMAKE_BUILD_TYPE=Release
  run_ctest "$BUILD/release" --timeout 300
}

stage_consumer() {
  tests/consumer/run.sh "$BUILD/consumer" "$BUILD/normal"
}

stage_gateway() {
  # The normal stage's folder, with the gateway's tests switched on: the library
  # and zarvsim are built once.
  local dir=$BUILD/normal
  cmake -S . -B "$dir" -G Ninja -DZARV_WERROR="$WERROR" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZARV_TESTS=ON -DZARV_TOOLS=ON -DZARV_GATEWAY_TESTS=ON >/dev/null
  cmake --build "$dir" -j "$JOBS" --target zarv_gateway_tests zarvgate
  run_ctest "$dir" --timeout 120 -L '^gateway$'
}

stage_windows() {
  BUILD=$BUILD/windows ZARV_WERROR=$WERROR scripts/test-windows.sh
}

stage_fuzz() {
  local dir=$BUILD/fuzz src name bin work seeds rc runs passed=0 failed=0 targets=()
  CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DZARV_WERROR="$WERROR" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARV_FUZZ=ON -DZARV_TESTS=OFF -DZARV_BENCH=OFF >/dev/null
  for src in fuzz/fuzz_*.cpp; do
    [ -e "$src" ] && targets+=("$(basename "$src" .cpp)")
  done
  [ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets"; return 1; }
  cmake --build "$dir" -j "$JOBS" --target "${targets[@]}"
  echo "-- ${#targets[@]} fuzz targets, ${FUZZ_SECONDS}s each, $JOBS at a time"
  mkdir -p "$dir/artifacts"
  rm -f "$dir"/*.rc
  # Each target runs in one process on one core, so JOBS of them run side by side;
  # results are read back in a fixed order once all have ended.
  local running=0
  for name in "${targets[@]}"; do
    bin=$dir/fuzz/$name
    work=$dir/corpus/$name
    mkdir -p "$work"
    seeds=fuzz/corpus/${name#fuzz_}
    if [ -d "$seeds" ]; then cp -n "$seeds"/* "$work"/ 2>/dev/null || true; fi
    if [ "$running" -ge "$JOBS" ]; then
      wait -n || true
      running=$((running - 1))
    fi
    (
      set +e
      "$bin" -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$dir/artifacts/$name-" "$work" >"$dir/$name.log" 2>&1
      echo $? >"$dir/$name.rc"
    ) &
    running=$((running + 1))
  done
  wait
  for name in "${targets[@]}"; do
    rc=$(cat "$dir/$name.rc" 2>/dev/null || echo 1)
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/$name.log" | tail -n 1)
    if [ "$rc" -eq 0 ]; then
      echo "$name: ${runs:-?} runs, no crash"
      passed=$((passed + 1))
    else
      tail -n 40 "$dir/$name.log"
      echo "$name: CRASH after ${runs:-?} runs (exit $rc, input in $dir/artifacts/)"
      failed=$((failed + 1))
    fi
  done
  echo "fuzz: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

# ---- The run ---------------------------------------------------------------------
scripts/install-deps.sh build test peers
echo "== warnings as errors: $WERROR, jobs: $JOBS"
stage lint stage_lint
stage normal stage_normal
stage asan stage_asan
stage tsan stage_tsan
stage release stage_release
stage consumer stage_consumer
stage gateway stage_gateway
stage windows stage_windows
stage fuzz stage_fuzz
if [ ${#stage_names[@]} -eq 0 ]; then
  echo "no stage ran: STAGES='${STAGES:-}' names none of them"
  exit 1
fi
