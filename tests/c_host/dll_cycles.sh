#!/bin/sh
# The load and unload cycles of the DLL in one Windows process under wine,
# against zarvsim on loopback.
#   dll_cycles.sh <unload|memory> <cycles> <wine64> <dll_cycles.exe> <ZarvCycles.dll> <zarvsim> [<wine64 for zarvsim>]
# unload: the server answers no login and ends every connection after 15 ms, so
# the library's reconnect gives up by itself. memory: an ordinary server.
set -eu
mode=$1 cycles=$2 wine=$3 host=$4 dll=$5 sim=$6 simrunner=${7:-}
# shellcheck source=tests/c_host/wine_host.sh
. "$(dirname "$0")/wine_host.sh"

case "$mode" in
  unload) simargs="--login=never --close-after 15" ;;
  memory) simargs="" ;;
  *) echo "unknown mode $mode"; exit 2 ;;
esac
host_root zarv-dllcycles "$dll" ZarvCycles.dll
# It ends by itself after 170 s.
# shellcheck disable=SC2086
start_sim "$simrunner" "$sim" $simargs --duration 170
run_host 150 "^$cycles [A-Za-z, ]* cycles in " "dll cycles failed in mode $mode" \
  "$wine" "$host" "$mode" "$dllpath" "$port" "$cycles"
