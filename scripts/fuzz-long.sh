#!/usr/bin/env bash
# A long fuzzing session: every fuzz target in turn for SECONDS with JOBS
# parallel jobs, then the inputs that reach new coverage are merged into the
# committed corpus (fuzz/corpus/<target without fuzz_>). Existing seeds stay;
# only new inputs that add features are added (libFuzzer -merge=1).
#
#   scripts/fuzz-long.sh SECONDS [JOBS] [TARGET...]
#   scripts/fuzz-long.sh 600 6                  # every target, 10 min each
#   scripts/fuzz-long.sh 300 4 fuzz_host_api    # one target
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

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in fuzz/fuzz_*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi

CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARV_FUZZ=ON \
  -DZARV_TESTS=OFF -DZARV_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target "${targets[@]}"

artifacts=$ROOT/$BUILD/artifacts
mkdir -p "$artifacts"
for name in "${targets[@]}"; do
  bin=$ROOT/$BUILD/fuzz/$name
  seeds=$ROOT/fuzz/corpus/${name#fuzz_}
  work=$ROOT/$BUILD/work/$name
  mkdir -p "$seeds" "$work"
  echo "== $name: ${SECONDS_EACH}s, $JOBS jobs"
  # The jobs write fuzz-<n>.log into the current folder: give them the work folder's.
  (cd "$work" && "$bin" -max_total_time="$SECONDS_EACH" -jobs="$JOBS" -workers="$JOBS" -timeout=10 \
    -rss_limit_mb=2048 -artifact_prefix="$artifacts/$name-" "$work" "$seeds" >/dev/null 2>&1) || true
  tail -n 3 "$work"/fuzz-0.log 2>/dev/null || true
  before=$(find "$seeds" -type f | wc -l)
  "$bin" -merge=1 -timeout=10 -rss_limit_mb=2048 "$seeds" "$work" >"$work/merge.log" 2>&1 || {
    echo "$name: merge failed, see $work/merge.log" >&2
    tail -n 20 "$work/merge.log" >&2
  }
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
