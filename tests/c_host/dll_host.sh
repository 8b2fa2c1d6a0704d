#!/bin/sh
# The Windows DLL in a plain C host under wine, against zarvsim on loopback.
#   dll_host.sh <wine64> <dll_host.exe> <ZarvComm.dll> <zarvsim> [<wine64 for zarvsim>]
# The DLL is copied under another name into a fresh root (<root>/bin/RenamedComm.dll):
# its error log must appear under <root>/log/zarv/ with the new name as its stem.
set -eu
wine=$1 host=$2 dll=$3 sim=$4 simrunner=${5:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/zarv-dllhost.XXXXXX")
simpid=""
cleanup() {
  [ -n "$simpid" ] && kill "$simpid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/bin"
cp "$dll" "$work/bin/RenamedComm.dll"

# The server picks a free port and prints it; it ends by itself after 120 s.
$simrunner "$sim" --port 0 --market --market-interval 100 --duration 120 >"$work/sim.out" 2>&1 &
simpid=$!
port=""
i=0
while [ -z "$port" ] && [ $i -lt 200 ]; do
  port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9][0-9]*\).*/\1/p' "$work/sim.out" | head -n 1)
  [ -n "$port" ] || sleep 0.1
  i=$((i + 1))
done
[ -n "$port" ] || { echo "zarvsim did not start"; cat "$work/sim.out"; exit 1; }

for mode in disconnect unload exit; do
  echo "== $mode"
  case "$mode" in
    disconnect) last="disconnected and unloaded" ;;
    unload) last="unloaded while connected" ;;
    exit) last="exiting while connected" ;;
  esac
  # timeout: a hang at unload or exit is the failure this test looks for.
  # wine's drive Z: is the Linux root. A crash that wine's debugger reports may
  # still end in status 0, so the host's last line must be there too.
  status=0
  timeout 60 "$wine" "$host" "Z:$(printf '%s' "$work/bin/RenamedComm.dll" | tr / '\\')" "$port" "$mode" \
    >"$work/host.out" || status=$?
  cat "$work/host.out"
  if [ "$status" -ne 0 ] || ! grep -q "^$last" "$work/host.out"; then
    echo "host failed in mode $mode (status $status)"
    cat "$work"/log/zarv/*.log 2>/dev/null | tail -n 20
    exit 1
  fi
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
