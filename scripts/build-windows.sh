#!/usr/bin/env bash
# The Windows x86-64 DLL to ship, in one command: a Release (-O3) cross build with
# mingw-w64 of the library and the two tools only, installed stripped to
# $BUILD/dist and packed by CPack into $BUILD/packages/zarvcomm-<version>-win64.zip:
#   bin/ZarvComm.dll       the DLL (its C and C++ runtimes linked in)
#   bin/ZarvComm.dll.a     its import library, for mingw-w64 hosts
#   bin/ZarvComm.def       the nine exports, for other toolchains' import libraries
#   bin/zarvsim.exe, bin/zarvtap.exe
#   include/zarvcomm.h     the public header
#   lib/cmake/ZarvComm/, lib/pkgconfig/zarvcomm.pc, share/doc/ZarvComm/LICENSE
# Builds no test and runs no program: no wine is started and no wine prefix is made.
# The DLL's export table is checked to hold exactly the nine entry points.
# The Windows test suites are scripts/test-windows.sh.
#
# Environment: BUILD (default build/windows-release), JOBS (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build g++-mingw-w64-x86-64-posix libz-mingw-w64-dev
JOBS=${JOBS:-$(nproc)}
BUILD=$(realpath -m "${BUILD:-build/windows-release}")
OBJDUMP=x86_64-w64-mingw32-objdump

# ZARV_WINE64=OFF: the toolchain file then looks for no wine to run programs with.
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DZARV_WINE64=OFF -DZARV_TESTS=OFF -DZARV_BENCH=OFF -DZARV_EXAMPLES=OFF \
  -DZARV_TOOLS=ON -DZARV_WERROR="${ZARV_WERROR:-OFF}" >/dev/null
cmake --build "$BUILD" -j "$JOBS"
rm -rf "$BUILD/dist" "$BUILD/packages"
cmake --install "$BUILD" --prefix "$BUILD/dist" --strip >/dev/null
(cd "$BUILD" && cpack -G ZIP >/dev/null)

dll=$BUILD/dist/bin/ZarvComm.dll
for f in "$dll" "$BUILD/dist/bin/ZarvComm.dll.a" "$BUILD/dist/include/zarvcomm.h"; do
  [ -f "$f" ] || { echo "build-windows: $f was not made" >&2; exit 1; }
done
zip=$(find "$BUILD/packages" -maxdepth 1 -name 'zarvcomm-*-win64.zip' -print -quit)
[ -n "$zip" ] || { echo "build-windows: CPack made no zip in $BUILD/packages" >&2; exit 1; }
# The export table: exactly the nine, and system DLLs only among the imports.
sh tests/c_host/dll_exports.sh "$OBJDUMP" "$dll"
# Stripped: no debug sections left.
if "$OBJDUMP" -h "$dll" | grep -q '\.debug_'; then
  echo "build-windows: $dll still has debug sections" >&2
  exit 1
fi
echo "DLL:            $dll ($(stat -c %s "$dll") bytes)"
echo "import library: $BUILD/dist/bin/ZarvComm.dll.a"
echo "zip:            $zip"
