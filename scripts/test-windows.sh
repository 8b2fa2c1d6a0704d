#!/usr/bin/env bash
# The Windows x86-64 DLL: cross build with mingw-w64 into $BUILD (default build/mingw),
# then every Windows suite under wine64 through ctest (unit, end-to-end, the C host
# loading the DLL against a Linux zarvsim, the export table).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 winbind googletest
JOBS=${JOBS:-$(nproc)}
BUILD=$(realpath -m "${BUILD:-build/mingw}")
# Warnings as errors as in scripts/test.sh: ZARV_WERROR, else ON under CI=true.
if [ -n "${ZARV_WERROR:-}" ]; then
  WERROR=$ZARV_WERROR
elif [ "${CI:-}" = true ]; then
  WERROR=ON
else
  WERROR=OFF
fi

WINE64=$(command -v wine64 || echo /usr/lib/wine/wine64)
# Programs under test run through scripts/wine-run.sh, which repeats a run that
# wine ended before the program printed anything, and notes each repeat here.
export ZARV_WINE64_REAL=$WINE64
export ZARV_WINE_RERUN_LOG=$BUILD/wine-reruns.log
rm -f "$ZARV_WINE_RERUN_LOG"
WINESERVER=$(command -v wineserver || echo /usr/lib/wine/wineserver)
export WINEPREFIX=$BUILD/wine
export WINEDEBUG=-all
# No .NET or HTML engine downloads: the prefix needs neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"

stop_wine() { "$WINESERVER" -k >/dev/null 2>&1 || true; }
trap stop_wine EXIT
# A persistent server and a ready prefix first, output to /dev/null: otherwise
# the server inherits ctest's pipes and they never close. Test discovery runs
# the test programs under wine during the build, so this comes before it.
"$WINESERVER" -p >/dev/null 2>&1
"$WINE64" wineboot -i >/dev/null 2>&1

echo "== Linux zarvsim for the DLL host test"
cmake -S . -B "$BUILD-linux-sim" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARV_TESTS=OFF \
  -DZARV_BENCH=OFF >/dev/null
cmake --build "$BUILD-linux-sim" -j "$JOBS" --target zarvsim

echo "== mingw-w64 build"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARV_BENCH=OFF \
  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake -DZARV_WERROR="$WERROR" -DZARV_WINE64="$PWD/scripts/wine-run.sh" \
  -DZARV_HOST_SIM="$BUILD-linux-sim/tools/zarvsim/zarvsim" >/dev/null
cmake --build "$BUILD" -j "$JOBS"

echo "== tests under wine"
status=0
ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" --timeout 300 --no-tests=error || status=$?
if [ -s "$ZARV_WINE_RERUN_LOG" ]; then
  echo "== runs that wine ended before they printed anything, repeated once:"
  cat "$ZARV_WINE_RERUN_LOG"
fi
[ "$status" -eq 0 ] || exit "$status"
echo "== the Python wheel that carries the DLL"
python3 scripts/check-windows-wheel.py "$BUILD/bin/ZarvComm.dll"
echo "== windows tests passed"
