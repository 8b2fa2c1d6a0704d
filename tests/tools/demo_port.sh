#!/usr/bin/env bash
# scripts/demo.sh with the programs built already: a run on a free port ends with
# exit 0 and quote updates; a PORT that another server holds ends with exit 1 and
# a message naming the port and the reason, and zarvtap never runs.
# Usage: demo_port.sh <zarvsim> <zarvtap> <source folder>
set -euo pipefail
export ZARVSIM=$1 ZARVTAP=$2
demo=$3/scripts/demo.sh
work=$(mktemp -d)
holder=""
trap '[ -n "$holder" ] && kill "$holder" 2>/dev/null; rm -rf "$work"' EXIT
passed=0
failed=0
check() {  # description, condition...
  local what=$1
  shift
  if "$@"; then passed=$((passed + 1)); else echo "FAIL: $what"; failed=$((failed + 1)); fi
}

# A port held by another zarvsim.
"$ZARVSIM" --port 0 --duration 30 >"$work/holder.log" 2>&1 &
holder=$!
port=""
for _ in $(seq 1 100); do
  port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/holder.log")
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { echo "FAIL: the holding zarvsim did not start"; exit 1; }

set +e
PORT=$port SECONDS_TO_RUN=1 DEMO_LOGS=$work/taken "$demo" </dev/null >"$work/taken.out" 2>"$work/taken.err"
rc=$?
set -e
check "a taken PORT exits 1 (got $rc)" [ "$rc" -eq 1 ]
check "a taken PORT names the port and the reason" \
  grep -q "demo: zarvsim cannot serve on port $port: zarvsim: cannot listen on 127.0.0.1:$port: Address already in use" \
  "$work/taken.err"
check "a taken PORT runs no zarvtap" [ ! -e "$work/taken/zarvtap.log" ]

# A free port (unset PORT: 17709 or, when that is taken, any free one): JSON lines with names.
set +e
SECONDS_TO_RUN=1.5 DEMO_LOGS=$work/free "$demo" </dev/null >"$work/free.out" 2>"$work/free.err"
rc=$?
set -e
check "a free port exits 0 (got $rc)" [ "$rc" -eq 0 ]
check "a free port delivers quote updates with names" grep -q '"msgType":64,.*"name":"last"' "$work/free/zarvtap.log"
[ "$failed" -eq 0 ] || { cat "$work"/*.out "$work"/*.err; }
echo "demo: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
