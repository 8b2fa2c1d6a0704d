#!/bin/sh
# The Windows DLL in a plain C host under wine, against zarvsim on loopback.
#   dll_host.sh <wine64> <dll_host.exe> <ZarvComm.dll> <zarvsim> [<wine64 for zarvsim>]
# The DLL is copied under another name into a fresh root (<root>/bin/RenamedComm.dll):
# its error log must appear under <root>/log/zarv/ with the new name as its stem.
set -eu
wine=$1 host=$2 dll=$3 sim=$4 simrunner=${5:-}
# shellcheck source=tests/c_host/wine_host.sh
. "$(dirname "$0")/wine_host.sh"

host_root zarv-dllhost "$dll" RenamedComm.dll
# It ends by itself after 120 s.
start_sim "$simrunner" "$sim" --market --market-interval 100 --duration 120

for mode in disconnect unload exit; do
  echo "== $mode"
  case "$mode" in
    disconnect) last="disconnected and unloaded" ;;
    unload) last="unloaded while connected" ;;
    exit) last="exiting while connected" ;;
  esac
  run_host 60 "^$last" "host failed in mode $mode" "$wine" "$host" "$dllpath" "$port" "$mode"
done

log=$(ls "$work"/log/zarv/RenamedComm_*.log 2>/dev/null | head -n 1)
[ -n "$log" ] || { echo "no error log under the renamed DLL's root"; ls -R "$work"; exit 1; }
grep -q "Connect Successfully" "$log" || { echo "log lacks the connect line"; cat "$log"; exit 1; }
# Made just before the disconnect mode's FreeLibrary, and written by the log's writer
# or at the unload that follows it.
grep -q "Socket Disconnected\." "$log" || { echo "log lacks the disconnect line"; cat "$log"; exit 1; }
# Text-mode log lines end in CRLF on Windows.
head -n 1 "$log" | od -c | grep -q '\\r  *\\n' || { echo "log lines do not end in CRLF"; exit 1; }
echo "dll host ok"
