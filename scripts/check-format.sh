#!/usr/bin/env bash
# Fails when a tracked C or C++ file differs from .clang-format.
#   scripts/check-format.sh         check, list the files that differ
#   scripts/check-format.sh --fix   rewrite them in place
set -euo pipefail
cd "$(dirname "$0")/.."
CLANG_FORMAT=${CLANG_FORMAT:-clang-format}
mapfile -t files < <(git ls-files -- '*.c' '*.h' '*.cpp' ':!:fuzz/corpus/*')
if [ "${1:-}" = --fix ]; then
  "$CLANG_FORMAT" -i "${files[@]}"
  exit 0
fi
bad=0
for f in "${files[@]}"; do
  if ! "$CLANG_FORMAT" --dry-run --Werror "$f" >/dev/null 2>&1; then
    echo "format: $f differs from .clang-format"
    bad=$((bad + 1))
  fi
done
echo "format: $((${#files[@]} - bad)) passed, $bad failed"
[ "$bad" -eq 0 ]
