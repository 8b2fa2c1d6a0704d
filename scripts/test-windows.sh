#!/usr/bin/env bash
# The Windows x86-64 DLL: cross build with mingw-w64 into build/mingw, then every
# Windows suite under wine64 through ctest (unit, end-to-end, the C host loading the
# DLL against a Linux zarvsim, the export table).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 winbind googletest
JOBS=${JOBS:-$(nproc)}

WINE64=$(command -v wine64 || echo /usr/lib/wine/wine64)
WINESERVER=$(command -v wineserver || echo /usr/lib/wine/wineserver)
export WINEPREFIX=$PWD/build/mingw/wine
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
cmake -S . -B build/mingw-linux-sim -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARV_TESTS=OFF \
  -DZARV_BENCH=OFF >/dev/null
cmake --build build/mingw-linux-sim -j "$JOBS" --target zarvsim

echo "== mingw-w64 build"
cmake -S . -B build/mingw -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARV_BENCH=OFF \
  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake -DZARV_WINE64="$WINE64" \
  -DZARV_HOST_SIM="$PWD/build/mingw-linux-sim/tools/zarvsim/zarvsim" >/dev/null
cmake --build build/mingw -j "$JOBS"

echo "== tests under wine"
ctest --test-dir build/mingw --output-on-failure -j "$JOBS" --timeout 300 --no-tests=error
echo "== windows tests passed"
