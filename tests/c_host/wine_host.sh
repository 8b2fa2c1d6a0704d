# Sourced by the scripts that run a Windows host program and the DLL under wine
# against zarvsim on loopback (after `set -eu`): a fresh root for the DLL's copy
# and its logs, the server on a free port, and one bounded run of the host.
# shellcheck shell=sh

work="" simpid=""
cleanup() {
  if [ -n "$simpid" ]; then kill "$simpid" 2>/dev/null || true; fi
  if [ -n "$work" ]; then rm -rf "$work"; fi
}
trap cleanup EXIT

# host_root <prefix> <dll> <name>: a fresh $work holding the DLL as
# $work/bin/<name>, its logs to come under $work/log/zarv/; $dllpath is the copy
# as the host sees it (wine's drive Z: is the Linux root). Both go at exit.
host_root() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
  mkdir -p "$work/bin"
  cp "$2" "$work/bin/$3"
  # shellcheck disable=SC2034 # read by the scripts that source this one
  dllpath="Z:$(printf '%s' "$work/bin/$3" | tr / '\\')"
}

# start_sim <runner or ""> <zarvsim> <options...>: the server picks a free port,
# prints it and is stopped at exit; the port in $port.
start_sim() {
  runner=$1 sim=$2
  shift 2
  # shellcheck disable=SC2086
  $runner "$sim" --port 0 "$@" >"$work/sim.out" 2>&1 &
  simpid=$!
  port=""
  i=0
  while [ -z "$port" ] && [ $i -lt 200 ]; do
    port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9][0-9]*\).*/\1/p' "$work/sim.out" | head -n 1)
    [ -n "$port" ] || sleep 0.1
    i=$((i + 1))
  done
  [ -n "$port" ] || { echo "zarvsim did not start"; cat "$work/sim.out"; exit 1; }
}

# run_host <seconds> <closing line (grep pattern)> <what failed> <wine> <host> <args...>
# timeout: a hang (at an unload, at exit) is one of the failures looked for. A
# crash that wine's debugger reports may still end in status 0, so the host's
# closing line must be there too.
run_host() {
  limit=$1 closing=$2 what=$3
  shift 3
  status=0
  timeout "$limit" "$@" >"$work/host.out" || status=$?
  cat "$work/host.out"
  if [ "$status" -ne 0 ] || ! grep -q "$closing" "$work/host.out"; then
    echo "$what (status $status)"
    tail -n 20 "$work"/log/zarv/*.log 2>/dev/null || true
    exit 1
  fi
}
