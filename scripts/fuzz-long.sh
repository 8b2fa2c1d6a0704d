#!/usr/bin/env bash
# A long fuzzing session: every fuzz target in turn for SECONDS with JOBS
# parallel jobs, then the corpus (fuzz/corpus/<target without fuzz_>) is merged
# and minimised with libFuzzer -merge=1: the named seeds (made by make_seeds or
# by hand) all stay, and of the inputs the fuzzer found (named by their SHA-1),
# old and new, only those that reach edges the others miss are kept (hit
# counts are not told apart: that keeps the committed corpus small).
#
#   scripts/fuzz-long.sh SECONDS [JOBS] [TARGET...]
#   scripts/fuzz-long.sh 600 6                  # every target, 10 min each
#   scripts/fuzz-long.sh 300 4 fuzz_host_api    # one target
#   scripts/fuzz-long.sh 0                      # only merge and minimise
#
# Crashes, leaks and timeouts are kept in build/fuzz-long/artifacts; the script
# exits non-zero when there is any. Review and commit the corpus afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 1 ] || ! [[ $1 =~ ^[0-9]+$ ]]; then
  echo "usage: $0 SECONDS [JOBS] [TARGET...]" >&2
  exit 2
fi
SECONDS_EACH=$1
JOBS=${2:-4}
shift $(( $# >= 2 ? 2 : 1 ))
BUILD=${BUILD:-build/fuzz-long}
ROOT=$(pwd)
scripts/install-deps.sh build test

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in fuzz/fuzz_*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi

CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARV_FUZZ=ON \
  -DZARV_TESTS=OFF -DZARV_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target "${targets[@]}"

artifacts=$ROOT/$BUILD/artifacts
rm -rf "$artifacts"  # findings of this session only
mkdir -p "$artifacts"
for name in "${targets[@]}"; do
  bin=$ROOT/$BUILD/fuzz/$name
  seeds=$ROOT/fuzz/corpus/${name#fuzz_}
  work=$ROOT/$BUILD/work/$name
  logs=$work.logs
  mkdir -p "$seeds" "$work" "$logs"
  echo "== $name: ${SECONDS_EACH}s, $JOBS jobs"
  # The jobs write fuzz-<n>.log into the current folder: one beside the inputs.
  # 0 seconds: no fuzzing, only the merge (libFuzzer reads 0 as "no limit").
  [ "$SECONDS_EACH" -gt 0 ] && (cd "$logs" && "$bin" -max_total_time="$SECONDS_EACH" -jobs="$JOBS" -workers="$JOBS" -timeout=10 \
    -rss_limit_mb=2048 -artifact_prefix="$artifacts/$name-" "$work" "$seeds" >/dev/null 2>&1) || true
  tail -n 3 "$logs"/fuzz-0.log 2>/dev/null || true
  before=$(find "$seeds" -type f | wc -l)
  merged=$work.merged
  fresh=$work.found
  rm -rf "$merged" "$fresh"
  mkdir -p "$merged" "$fresh"
  for f in "$seeds"/*; do
    [ -f "$f" ] || continue
    if [[ $(basename "$f") =~ ^[0-9a-f]{40}$ ]]; then cp "$f" "$fresh"/; else cp "$f" "$merged"/; fi
  done
  if "$bin" -merge=1 -use_counters=0 -timeout=10 -rss_limit_mb=2048 "$merged" "$fresh" "$work" >"$logs/merge.log" 2>&1; then
    rm -rf "$seeds"
    mv "$merged" "$seeds"
  else
    echo "$name: merge failed, corpus left as it was; see $logs/merge.log" >&2
    tail -n 20 "$logs/merge.log" >&2
  fi
  rm -rf "$fresh"
  after=$(find "$seeds" -type f | wc -l)
  echo "   corpus: $before -> $after inputs"
done

found=$(find "$artifacts" -type f | wc -l)
if [ "$found" -gt 0 ]; then
  echo "== $found finding(s) in $artifacts:"
  ls -1 "$artifacts"
  exit 1
fi
echo "== no findings"
