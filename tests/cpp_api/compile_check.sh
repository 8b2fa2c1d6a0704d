#!/bin/sh
# Compiles every test of the C++ header with one compiler as C++17 and as C++20,
# warnings as errors; the build itself runs them with its own compiler.
# Usage: compile_check.sh CXX SOURCE_DIR
set -eu
cxx=$1
root=$2
failed=0
for std in c++17 c++20; do
  for src in "$root"/tests/cpp_api/*.cpp; do
    if "$cxx" -std=$std -fsyntax-only -Wall -Wextra -Wpedantic -Wshadow -Werror \
        -DZARV_PUBLIC_HEADER='""' -I"$root/include" -I"$root/tools/zarvsim" "$src"; then
      echo "ok   $cxx -std=$std $(basename "$src")"
    else
      echo "FAIL $cxx -std=$std $(basename "$src")"
      failed=1
    fi
  done
done
exit $failed
