#!/usr/bin/env bash
# Builds the small host in this folder against ZarvComm the ways a user would, and runs it:
#   find_package  after `cmake --install` of ZarvComm to a temporary prefix
#   subdirectory  ZarvComm's source pulled in with add_subdirectory
#   pkg-config    one compiler line from `pkg-config --cflags --libs zarvcomm`
#   deb           the .deb CPack makes: its fields, its files, and the host built from
#                 its unpacked tree through the packaged zarvcomm.pc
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

way_deb() {
  local deb tree files pcdir libdir f
  cpack --config "$lib_build/CPackConfig.cmake" -G DEB -B "$work/deb"
  deb=$(find "$work/deb" -maxdepth 1 -name '*.deb' -print -quit)
  [ -n "$deb" ] || fail "cpack made no .deb"
  dpkg-deb -f "$deb" Package Version Architecture Depends
  [ "$(dpkg-deb -f "$deb" Package)" = zarvcomm ] || fail "package name"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version"
  if command -v dpkg-shlibdeps >/dev/null; then
    dpkg-deb -f "$deb" Depends | grep -q zlib1g || fail "Depends lacks zlib1g"
  fi
  files=$(dpkg-deb -c "$deb")
  for f in "usr/lib/.*libZarvComm.so.$version" "usr/lib/.*libZarvComm.so.0 -> " "usr/include/zarvcomm.h" "usr/include/zarvcomm.hpp" \
      "usr/lib/.*cmake/ZarvComm/ZarvCommConfig.cmake" "usr/lib/.*cmake/ZarvComm/ZarvCommConfigVersion.cmake" \
      "usr/lib/.*pkgconfig/zarvcomm.pc" "usr/bin/zarvsim" "usr/bin/zarvtap" "usr/share/doc/.*/LICENSE"; do
    grep -q "\./$f" <<<"$files" || fail "the .deb lacks $f"
  done
  tree=$work/deb/tree
  dpkg-deb -x "$deb" "$tree"
  pcdir=$(find_pc_dir "$tree")
  libdir=$(PKG_CONFIG_PATH=$pcdir pkg-config --variable=libdir zarvcomm)
  # shellcheck disable=SC2046
  cc -std=c99 -o "$work/deb/consumer" "$here/src/consumer.c" \
    $(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs zarvcomm) -Wl,-rpath,"$libdir"
  run_consumer "$work/deb/consumer" "$libdir"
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
