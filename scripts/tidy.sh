#!/usr/bin/env bash
# clang-tidy with the repository's .clang-tidy over the library (or the files given),
# from a compile database in build/tidy.
set -euo pipefail
cd "$(dirname "$0")/.."
CC=clang CXX=clang++ cmake -S . -B build/tidy -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DZARV_TESTS=OFF -DZARV_BENCH=OFF -DZARV_TOOLS=OFF -DZARV_EXAMPLES=OFF >/dev/null
if [ $# -eq 0 ]; then
  mapfile -t files < <(git ls-files 'src/*.cpp' | grep -v '_win\.cpp$' | grep -v '_sspi\.cpp$')
else
  files=("$@")
fi
clang-tidy -p build/tidy --quiet "${files[@]}"
