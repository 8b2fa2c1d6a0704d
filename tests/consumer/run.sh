#!/usr/bin/env bash
# Builds the small host in this folder against ZarvComm the ways a user would, and runs it:
#   find_package  after `cmake --install` of ZarvComm to a temporary prefix
#   subdirectory  ZarvComm's source pulled in with add_subdirectory
#   pkg-config    one compiler line from `pkg-config --cflags --libs zarvcomm`
#   deb           the .debs CPack makes (libzarvcomm0, libzarvcomm-dev, zarvcomm-tools, python3-zarvcomm): their
#                 fields and files; the host built from the runtime and development ones
#                 unpacked together, through the packaged zarvcomm.pc and the CMake package;
#                 the Python package of the same root loading that library by itself
#
# Usage: tests/consumer/run.sh WORK_DIR [ZARVCOMM_BUILD_DIR]
#   WORK_DIR            emptied, then holds every build and the prefix
#   ZARVCOMM_BUILD_DIR  a ZarvComm build folder to install and package from (configured
#                       and brought up to date here); default: a library-only build in WORK_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
[ $# -ge 1 ] || { echo "usage: $0 WORK_DIR [ZARVCOMM_BUILD_DIR]" >&2; exit 2; }
jobs=${JOBS:-$(nproc)}
rm -rf "$1"
mkdir -p "$1"
work=$(cd "$1" && pwd)
lib_build=${2:-$work/zarvcomm-build}
prefix=$work/prefix
version=$(sed -n 's/^project(ZarvComm VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || { echo "no project version in $root/CMakeLists.txt" >&2; exit 1; }

fail() { echo "FAIL: $*" >&2; return 1; }

# The consumer must run against the library it was built with, not some other copy.
run_consumer() {  # binary, folder the library must be loaded from
  "$1"
  local loaded
  loaded=$(ldd "$1" | sed -n 's/.*libZarvComm\.so\.0 => \([^ ]*\).*/\1/p')
  [ "$(dirname "$(realpath "$loaded")")" = "$(realpath "$2")" ] ||
    fail "$1 loads libZarvComm.so.0 from '$loaded', not from $2"
}

# The C++ host against the installed zarvsim's market on a free loopback port.
run_cpp_consumer() {  # binary
  local sim=$prefix/bin/zarvsim log=$work/cpp_sim.log port="" pid out
  [ -x "$sim" ] || fail "no zarvsim installed under $prefix/bin"
  : >"$log"
  "$sim" --port 0 --market --market-interval 100 --duration 30 >"$log" 2>&1 &
  pid=$!
  for _ in $(seq 1 100); do
    port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$log")
    [ -n "$port" ] && break
    sleep 0.05
  done
  [ -n "$port" ] || { kill "$pid"; cat "$log"; fail "zarvsim did not start"; }
  out=$("$1" "127.0.0.1:$port") || { kill "$pid"; echo "$out"; fail "$1 failed"; }
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  echo "$out"
  grep -q '^quote 600000\.SH price [0-9]' <<<"$out" || fail "no typed quote"
  grep -q '^kline 600000\.SH 20[0-9]\{6\} volume [0-9]' <<<"$out" || fail "no typed K-line row"
}

find_pc_dir() {  # tree: the folder holding zarvcomm.pc
  local pc
  pc=$(find "$1" -name zarvcomm.pc -print -quit)
  [ -n "$pc" ] || fail "no zarvcomm.pc under $1"
  dirname "$pc"
}

way_find_package() {
  cmake -S "$here" -B "$work/find_package" -G Ninja -DCMAKE_PREFIX_PATH="$prefix"
  cmake --build "$work/find_package"
  run_consumer "$work/find_package/consumer" "$(dirname "$(find "$prefix" -name 'libZarvComm.so.0' -print -quit)")"
  run_cpp_consumer "$work/find_package/consumer_cpp"
  # The version file turns away a newer major version.
  if cmake -S "$here" -B "$work/find_package_v1" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
      -DZARVCOMM_WANT_VERSION=1.0 >"$work/find_package_v1.log" 2>&1; then
    fail "find_package(ZarvComm 1.0) accepted version $version"
  fi
  grep -q "compatible with requested version \"1.0\"" "$work/find_package_v1.log" ||
    fail "find_package(ZarvComm 1.0) failed for another reason than the version"
}

way_subdirectory() {
  cmake -S "$here" -B "$work/subdirectory" -G Ninja -DZARVCOMM_SOURCE_DIR="$root"
  cmake --build "$work/subdirectory" -j "$jobs"
  run_consumer "$work/subdirectory/consumer" "$work/subdirectory/zarvcomm"
}

way_pkg_config() {
  local pcdir libdir
  pcdir=$(find_pc_dir "$prefix")
  export PKG_CONFIG_PATH=$pcdir
  [ "$(pkg-config --modversion zarvcomm)" = "$version" ] || fail "pkg-config version is not $version"
  libdir=$(pkg-config --variable=libdir zarvcomm)
  mkdir -p "$work/pkg-config"
  # shellcheck disable=SC2046  # the flags are words
  cc -std=c99 -Wall -Wextra -Werror -o "$work/pkg-config/consumer" "$here/src/consumer.c" \
    $(pkg-config --cflags --libs zarvcomm) -Wl,-rpath,"$libdir"
  run_consumer "$work/pkg-config/consumer" "$libdir"
}

# The three .debs CPack makes: names, versions, sections, dependencies and files of each;
# then the runtime and development ones unpacked into one root, without the tools, and
# the host built against that root through the packaged zarvcomm.pc and run.
deb_of() {  # package name: the one .deb of that name in $work/deb
  local deb
  deb=$(find "$work/deb" -maxdepth 1 -name "${1}_*.deb" -print -quit)
  [ -n "$deb" ] || fail "cpack made no $1 package"
  echo "$deb"
}

deb_has() {  # deb, file patterns...: each pattern is in the deb
  local files f deb=$1
  shift
  files=$(dpkg-deb -c "$deb")
  for f in "$@"; do
    grep -q "\./$f" <<<"$files" || fail "$(basename "$deb") lacks $f"
  done
}

deb_lacks() {  # deb, file patterns...: no pattern is in the deb
  local files f deb=$1
  shift
  files=$(dpkg-deb -c "$deb")
  for f in "$@"; do
    grep -q "\./$f" <<<"$files" && fail "$(basename "$deb") holds $f, which belongs elsewhere"
  done
  return 0
}

way_deb() {
  local runtime dev tools tree pcdir libdir deb
  cpack --config "$lib_build/CPackConfig.cmake" -G DEB -B "$work/deb"
  runtime=$(deb_of libzarvcomm0)
  dev=$(deb_of libzarvcomm-dev)
  tools=$(deb_of zarvcomm-tools)
  python=$(deb_of python3-zarvcomm)
  [ "$(find "$work/deb" -maxdepth 1 -name '*.deb' | wc -l)" -eq 4 ] || fail "cpack made other packages than the four"
  for deb in "$runtime" "$dev" "$tools" "$python"; do
    dpkg-deb -f "$deb" Package Version Architecture Section Depends
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$(basename "$deb"): version is not $version"
  done
  [ "$(dpkg-deb -f "$runtime" Section)" = libs ] || fail "runtime section"
  [ "$(dpkg-deb -f "$dev" Section)" = libdevel ] || fail "development section"
  # The development files and the tools need the runtime of the same version.
  for deb in "$dev" "$tools" "$python"; do
    dpkg-deb -f "$deb" Depends | grep -q "libzarvcomm0 (= $version)" ||
      fail "$(basename "$deb") does not depend on libzarvcomm0 (= $version)"
  done
  if command -v dpkg-shlibdeps >/dev/null; then
    dpkg-deb -f "$runtime" Depends | grep -q zlib1g || fail "runtime Depends lacks zlib1g"
  fi

  deb_has "$runtime" "usr/lib/.*libZarvComm.so.$version" "usr/lib/.*libZarvComm.so.0 -> " "usr/share/doc/.*/LICENSE"
  deb_lacks "$runtime" "usr/include/" "usr/lib/.*libZarvComm.so -> " "usr/lib/.*cmake/" "usr/lib/.*pkgconfig/" "usr/bin/"
  deb_has "$dev" "usr/include/zarvcomm.h" "usr/lib/.*libZarvComm.so -> " \
    "usr/lib/.*cmake/ZarvComm/ZarvCommConfig.cmake" "usr/lib/.*cmake/ZarvComm/ZarvCommConfigVersion.cmake" \
    "usr/lib/.*cmake/ZarvComm/ZarvCommTargets.cmake" "usr/lib/.*pkgconfig/zarvcomm.pc"
  if [ -f "$root/include/zarvcomm.hpp" ]; then deb_has "$dev" "usr/include/zarvcomm.hpp"; fi
  deb_lacks "$dev" "usr/lib/.*libZarvComm.so.$version" "usr/bin/"
  deb_has "$tools" "usr/bin/zarvsim" "usr/bin/zarvtap"
  deb_lacks "$tools" "usr/lib/" "usr/include/"
  deb_has "$python" "usr/lib/python3/dist-packages/zarvcomm/__init__.py" \
    "usr/lib/python3/dist-packages/zarvcomm/_installed.py" "usr/lib/python3/dist-packages/zarvcomm/py.typed"
  deb_lacks "$python" "usr/lib/.*libZarvComm" "usr/include/" "usr/bin/"

  # A user's system: the library and its development files, no tools.
  tree=$work/deb/tree
  dpkg-deb -x "$runtime" "$tree"
  dpkg-deb -x "$dev" "$tree"
  pcdir=$(find_pc_dir "$tree")
  libdir=$(PKG_CONFIG_PATH=$pcdir pkg-config --variable=libdir zarvcomm)
  [ -e "$libdir/libZarvComm.so" ] || fail "pkg-config's libdir $libdir holds no libZarvComm.so"
  # shellcheck disable=SC2046
  cc -std=c99 -o "$work/deb/consumer" "$here/src/consumer.c" \
    $(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs zarvcomm) -Wl,-rpath,"$libdir"
  run_consumer "$work/deb/consumer" "$libdir"
  # The CMake package of the same root.
  cmake -S "$here" -B "$work/deb/find_package" -G Ninja -DCMAKE_PREFIX_PATH="$tree/usr"
  cmake --build "$work/deb/find_package"
  run_consumer "$work/deb/find_package/consumer" "$libdir"
  # The binding of the same root finds the runtime package's library by itself.
  dpkg-deb -x "$python" "$tree"
  (cd / && env -u ZARVCOMM_LIBRARY PYTHONPATH="$tree/usr/lib/python3/dist-packages" python3 -c '
import os, sys, zarvcomm
from zarvcomm import _library
lib = _library.load_library()
path = os.path.realpath(lib._name)
assert path.startswith(os.path.realpath(sys.argv[1])), path
print("python binding loaded", path)' "$tree") || fail "the Python package did not load the runtime package's library"
}

# ---- Install the library, then try each way --------------------------------------
if [ ! -f "$lib_build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$lib_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARV_TESTS=OFF -DZARV_BENCH=OFF
fi
cmake --build "$lib_build" -j "$jobs"
cmake --install "$lib_build" --prefix "$prefix" >"$work/install.log" ||
  { cat "$work/install.log"; echo "cmake --install failed"; exit 1; }
echo "installed to $prefix"

passed=0
failed=0
for way in find_package subdirectory pkg-config deb; do
  set +e
  ( set -e; "way_${way//-/_}" ) >"$work/$way.log" 2>&1
  rc=$?
  set -e
  if [ "$rc" -eq 0 ]; then
    echo "$way: ok"
    passed=$((passed + 1))
  else
    tail -n 30 "$work/$way.log"
    echo "$way: FAILED (log in $work/$way.log)"
    failed=$((failed + 1))
  fi
done
echo "consumer: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
