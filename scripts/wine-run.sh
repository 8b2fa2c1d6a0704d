#!/usr/bin/env bash
# wine64 for ctest and the build's test discovery: runs a Windows program and
# gives back its exit status. A program that ended in failure before printing
# a single byte never reached its own code (every test program prints before
# its first test), so it is run once more; each such rerun is written to
# $ZARV_WINE_RERUN_LOG so the stage can say how often wine did this.
#   ZARV_WINE64_REAL   the wine64 to run (default: wine64 on PATH, else Debian's)
set -uo pipefail
wine=${ZARV_WINE64_REAL:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
out=$(mktemp "${TMPDIR:-/tmp}/zarv-wine-run.XXXXXX")
err=$(mktemp "${TMPDIR:-/tmp}/zarv-wine-run.XXXXXX")
trap 'rm -f "$out" "$err"' EXIT

# stdout stays apart from stderr: test discovery parses stdout alone.
"$wine" "$@" 2>"$err" | tee "$out"
rc=${PIPESTATUS[0]}
cat "$err" >&2
if [ "$rc" -ne 0 ] && [ ! -s "$out" ] && [ ! -s "$err" ]; then
  line="$(date -u +%FT%TZ) exit $rc with no output, run again: $*"
  echo "wine-run: $line" >&2
  [ -n "${ZARV_WINE_RERUN_LOG:-}" ] && echo "$line" >>"$ZARV_WINE_RERUN_LOG"
  "$wine" "$@"
  rc=$?
fi
exit "$rc"
