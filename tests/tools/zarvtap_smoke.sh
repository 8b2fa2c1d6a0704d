#!/usr/bin/env bash
# The two programs end to end: zarvsim on an ephemeral loopback port, zarvtap
# logging in, subscribing and printing deliveries; then zarvtap against a port
# nobody listens on. Usage: zarvtap_smoke.sh <zarvsim> <zarvtap> <release version>
set -euo pipefail
sim=$1
tap=$2
release=$3
work=$(mktemp -d)
trap 'kill "$simpid" 2>/dev/null || true; rm -rf "$work"' EXIT

# The command line is checked before anything connects: help exits 0, a bad
# option or value exits 2 with a message naming it.
"$tap" -h | grep -q -- '--record FILE' || { echo "FAIL: -h printed no usage"; exit 1; }
set +e
"$tap" --servers 127.0.0.1:1 --seconds abc 2>"$work/args.err"
rc=$?
set -e
[ "$rc" -eq 2 ] || { echo "FAIL: --seconds abc exit code $rc"; exit 1; }
grep -q 'bad value for --seconds: abc' "$work/args.err" || { cat "$work/args.err"; echo "FAIL: no message"; exit 1; }

"$sim" --port 0 --keepalive 200 --market --market-interval 200 --duration 20 >"$work/sim.log" 2>&1 &
simpid=$!
port=""
for _ in $(seq 1 100); do
  port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/sim.log" 2>/dev/null || true)
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { echo "zarvsim did not start"; cat "$work/sim.log"; exit 1; }

set +e
"$tap" --servers "127.0.0.1:$port" --user smoke --subscribe 600000.SH:1,2,3 --seconds 2 --stats \
  --request probe >"$work/tap.log"
rc=$?
set -e
cat "$work/tap.log"
fail() { echo "FAIL: $*"; exit 1; }
[ "$rc" -eq 0 ] || fail "zarvtap exit code $rc"
# The start line: status 801's build-date text, and the release beside it.
head -n 1 "$work/tap.log" | grep -q '^{"event":"start","version":"[A-Z][a-z][a-z] [ 0-9][0-9] [0-9]\{4\}","libraryVersion":"'"$release"'"}$' ||
  fail "start line without the version texts"
grep -q '"event":"connect","result":0' "$work/tap.log" || fail "no connect"
grep -q '"msgType":80,' "$work/tap.log" || fail "no login answer delivered"
grep -q '"event":"subscribe","items":1,"result":0' "$work/tap.log" || fail "no subscription"
grep -q '"msgType":58' "$work/tap.log" && fail "a keep-alive was delivered"
# Every line is one JSON object.
python3 -c 'import json,sys; [json.loads(l) for l in open(sys.argv[1]) if l.strip()]' "$work/tap.log" ||
  fail "output is not JSON lines"
# --stats: one line near the end with the counters of the session: the login
# answer and the keep-alives counted by type, the probe's answer timed.
python3 - "$work/tap.log" <<'PY' || fail "statistics line"
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
stats = [l for l in lines if l.get("event") == "stats"]
assert len(stats) == 1, stats
s = stats[0]
assert lines[-1]["event"] == "end" and lines[-2] is s, lines[-2:]
assert s["framesByType"].get("80") == 1, s
assert s["framesByType"].get("58", 0) >= 2, s  # keep-alives every 200 ms for 2 s
assert s["framesReceived"] == sum(s["framesByType"].values()) + s["framesOtherType"], s
assert s["bytesReceived"] > 0 and s["decodeErrors"] == 0 and s["framesDropped"] == 0, s
assert 0 <= s["heartbeatRoundTripUs"] < 2000000, s
assert 0 <= s["msSinceLastFrame"] < 2000, s
PY
grep -q 'subscribe' "$work/sim.log" || { cat "$work/sim.log"; fail "zarvsim saw no subscription"; }

# Nothing listens on the port of a server that has stopped: no connection, exit code 3.
kill "$simpid"; wait "$simpid" 2>/dev/null || true
set +e
"$tap" --servers "127.0.0.1:$port" --seconds 1 >"$work/tap2.log"
rc=$?
set -e
[ "$rc" -eq 3 ] || { cat "$work/tap2.log"; fail "expected exit code 3 without a server, got $rc"; }
grep -q '"event":"connect","result":-20,"error":"no server could be reached"' "$work/tap2.log" ||
  fail "expected connect result -20 with its text"

# Entries the library refuses (it answers -20 for them): each is named with its reason.
set +e
"$tap" --servers "127.0.0.1:70000, :80;host:P:5,127.0.0.1:0,[::1]:,127.0.0.1:$port" --seconds 1 >"$work/tap3.log"
rc=$?
set -e
[ "$rc" -eq 3 ] || { cat "$work/tap3.log"; fail "expected exit code 3 with refused entries, got $rc"; }
python3 - "$work/tap3.log" <<'PY' || { cat "$work/tap3.log"; fail "refused entries"; }
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
refused = [(l["entry"], l["server"], l["reason"]) for l in lines if l.get("event") == "refused"]
assert refused == [
    (1, "127.0.0.1:70000", 'the port is above 65535 ("70000")'),
    (2, ":80", "no host"),
    (3, "host:P:5", 'the port is not a decimal number ("P:5")'),
    (4, "127.0.0.1:0", 'port 0 is not a port (1 to 65535) ("0")'),
    (5, "[::1]:", 'no port after the colon ("")'),
], refused
assert [l["result"] for l in lines if l.get("event") == "connect"] == [-20]
PY
echo "smoke ok"
