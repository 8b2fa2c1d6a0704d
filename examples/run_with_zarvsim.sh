#!/usr/bin/env bash
# Runs one example host against zarvsim's simulated market on a free loopback
# port and checks that it printed a quote update and a K-line answer.
# Usage: run_with_zarvsim.sh <zarvsim> <example>
set -euo pipefail
sim=$1
example=$2
work=$(mktemp -d)
simpid=""
trap '[ -n "$simpid" ] && kill "$simpid" 2>/dev/null; rm -rf "$work"' EXIT

: >"$work/sim.log"  # exists before the poll below reads it
"$sim" --port 0 --market --market-interval 200 --keepalive 1000 --duration 40 >"$work/sim.log" 2>&1 &
simpid=$!
port=""
for _ in $(seq 1 100); do
  port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/sim.log")
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { echo "zarvsim did not start"; cat "$work/sim.log"; exit 1; }

set +e
"$example" "127.0.0.1:$port" 20 >"$work/out.log" 2>&1
rc=$?
set -e
cat "$work/out.log"
fail() { echo "FAIL: $*"; echo "--- zarvsim:"; cat "$work/sim.log"; exit 1; }
[ "$rc" -eq 0 ] || fail "exit code $rc"
grep -q '^login answered$' "$work/out.log" || fail "no login answer"
grep -q '^quote update 600000\.SH: .*3=' "$work/out.log" || fail "no quote update with indicator 3"
grep -q '^K-line answer 600000\.SH: period 10, [1-9][0-9]* rows' "$work/out.log" || fail "no K-line answer with rows"
echo "example ok"
