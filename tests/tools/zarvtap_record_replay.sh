#!/usr/bin/env bash
# Record, decode and replay, end to end over loopback: a zarvtap session
# against zarvsim's market is recorded; decoding the recording offline and
# replaying it through zarvsim to a second zarvtap must both give the same
# delivery lines as the live session. Usage: zarvtap_record_replay.sh <zarvsim> <zarvtap>
set -euo pipefail
sim=$1
tap=$2
work=$(mktemp -d)
simpid=""
trap '[ -n "$simpid" ] && kill "$simpid" 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# Starts zarvsim with the given options; sets simpid and port.
start_sim() {
  "$sim" --port 0 --duration 30 "$@" >"$work/sim.log" 2>&1 &
  simpid=$!
  port=""
  for _ in $(seq 1 100); do
    port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/sim.log" 2>/dev/null || true)
    [ -n "$port" ] && return 0
    sleep 0.05
  done
  cat "$work/sim.log"
  fail "zarvsim did not start"
}
stop_sim() { kill "$simpid"; wait "$simpid" 2>/dev/null || true; simpid=""; }
data_lines() { grep '"event":"data"' "$1" || true; }

# 1. The live session, recorded.
start_sim --keepalive 150 --market --market-interval 100 --market-date 20240110
"$tap" --servers "127.0.0.1:$port" --subscribe 600000.SH:2,3,7,8 --subscribe 000001.SZ:3 \
  --request kline-day --code 600000.SH --from 20240101 --to 20240131 \
  --seconds 1.5 --record "$work/session.zrec" >"$work/live.jsonl" || fail "live zarvtap exit code $?"
stop_sim
data_lines "$work/live.jsonl" >"$work/live.data"
grep -q '"msgType":80,' "$work/live.data" || fail "no login answer in the live session"
grep -q '"msgType":3,' "$work/live.data" || fail "no day K-lines in the live session"
grep -q '"msgType":64,' "$work/live.data" || fail "no quote updates in the live session"
grep -q '"event":"record","file":.*"frames":[1-9]' "$work/live.jsonl" || fail "nothing recorded"
grep -q '"problem"' "$work/live.jsonl" && fail "the recording reported a problem"

# 2. Offline decoding gives the live lines.
"$tap" --decode "$work/session.zrec" >"$work/decoded.jsonl" || fail "decode exit code $?"
data_lines "$work/decoded.jsonl" >"$work/decoded.data"
diff "$work/live.data" "$work/decoded.data" || fail "decoded lines differ from the live session"

# 3. Replayed at 10x to a plain zarvtap, the same lines arrive.
start_sim --replay "$work/session.zrec" --speed 10
"$tap" --servers "127.0.0.1:$port" --seconds 2 >"$work/replayed.jsonl" || fail "replay zarvtap exit code $?"
stop_sim
grep -q 'replay done' "$work/sim.log" || { cat "$work/sim.log"; fail "the replay did not finish"; }
data_lines "$work/replayed.jsonl" >"$work/replayed.data"
diff "$work/live.data" "$work/replayed.data" || fail "replayed lines differ from the live session"

# 4. Damaged recordings are refused with exit code 6, and a cut one decodes up to the cut.
printf 'not a recording' >"$work/bad.zrec"
set +e
"$tap" --decode "$work/bad.zrec" >"$work/bad.jsonl"
rc=$?
set -e
[ "$rc" -eq 6 ] || fail "expected exit code 6 for a file that is not a recording, got $rc"
grep -q '"event":"error","call":"decode"' "$work/bad.jsonl" || fail "no decode error line"
size=$(stat -c %s "$work/session.zrec")
head -c $((size - 2)) "$work/session.zrec" >"$work/cut.zrec"
set +e
"$tap" --decode "$work/cut.zrec" >"$work/cut.jsonl"
rc=$?
set -e
[ "$rc" -eq 6 ] || fail "expected exit code 6 for a cut recording, got $rc"
[ "$(data_lines "$work/cut.jsonl" | wc -l)" -ge 1 ] || fail "the frames before the cut were not decoded"
echo "record, decode and replay ok"
