#!/bin/sh
# The load and unload cycles of the DLL in one Windows process under wine,
# against zarvsim on loopback.
#   dll_cycles.sh <unload|memory> <cycles> <wine64> <dll_cycles.exe> <ZarvCycles.dll> <zarvsim> [<wine64 for zarvsim>]
# unload: the server answers no login and ends every connection after 15 ms, so
# the library's reconnect gives up by itself. memory: an ordinary server.
set -eu
mode=$1 cycles=$2 wine=$3 host=$4 dll=$5 sim=$6 simrunner=${7:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/zarv-dllcycles.XXXXXX")
simpid=""
cleanup() {
  [ -n "$simpid" ] && kill "$simpid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/bin"
cp "$dll" "$work/bin/ZarvCycles.dll"

case "$mode" in
  unload) simargs="--login=never --close-after 15" ;;
  memory) simargs="" ;;
  *) echo "unknown mode $mode"; exit 2 ;;
esac
# The server picks a free port and prints it; it ends by itself after 170 s.
# shellcheck disable=SC2086
$simrunner "$sim" --port 0 $simargs --duration 170 >"$work/sim.out" 2>&1 &
simpid=$!
port=""
i=0
while [ -z "$port" ] && [ $i -lt 200 ]; do
  port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9][0-9]*\).*/\1/p' "$work/sim.out" | head -n 1)
  [ -n "$port" ] || sleep 0.1
  i=$((i + 1))
done
[ -n "$port" ] || { echo "zarvsim did not start"; cat "$work/sim.out"; exit 1; }

# timeout: a hang at an unload is one of the failures looked for. A crash that
# wine's debugger reports may still end in status 0, so the host's closing line
# must be there too.
status=0
timeout 150 "$wine" "$host" "$mode" "Z:$(printf '%s' "$work/bin/ZarvCycles.dll" | tr / '\\')" "$port" "$cycles" \
  >"$work/host.out" || status=$?
cat "$work/host.out"
if [ "$status" -ne 0 ] || ! grep -q "^$cycles [A-Za-z, ]* cycles in " "$work/host.out"; then
  echo "dll cycles failed in mode $mode (status $status)"
  tail -n 20 "$work"/log/zarv/*.log 2>/dev/null || true
  exit 1
fi
