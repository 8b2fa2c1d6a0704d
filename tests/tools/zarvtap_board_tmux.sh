#!/usr/bin/env bash
# zarvtap --board in a real terminal: a tmux pane of its own (private server
# socket) runs it against zarvsim on loopback; the pane is captured until the
# table holds a row with numbers for each subscribed code, and the table must
# stand in one place (one header) after 1.5 s of redraws (a plain refresh
# would have printed it twice by then).
# Usage: zarvtap_board_tmux.sh <zarvsim> <zarvtap>
set -euo pipefail
sim=$1
tap=$2
command -v tmux >/dev/null || { echo "FAIL: tmux is not installed (scripts/install-deps.sh test)"; exit 1; }
work=$(mktemp -d)
sock=$work/tmux.sock
simpid=""
cleanup() {
  tmux -S "$sock" kill-server 2>/dev/null || true
  [ -n "$simpid" ] && kill "$simpid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; [ -f "$work/pane" ] && cat "$work/pane"; exit 1; }

"$sim" --port 0 --market --market-interval 100 --duration 30 >"$work/sim.log" 2>&1 &
simpid=$!
port=""
for _ in $(seq 1 100); do
  port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/sim.log")
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || fail "zarvsim did not start"

# The pane stays after zarvtap ends, so that its last table can be read too.
TERM=xterm tmux -S "$sock" -f /dev/null new-session -d -x 120 -y 24 \
  "'$tap' --servers 127.0.0.1:$port --user board --subscribe 600000.SH:3 --subscribe 000001.SZ \
   --seconds 15 --board; echo \"exit \$?\"; sleep 60"

codes=(600000.SH 000001.SZ)
num='[0-9]+(\.[0-9]+)?'
row() {  # code: the pattern of a filled row
  echo "^${1//./\\.} +$num +[+-]$num +[+-]$num% +[0-9]+ +$num +$num +[0-9]{2}:[0-9]{2}:[0-9]{2}$"
}
ok=0
for _ in $(seq 1 100); do
  tmux -S "$sock" capture-pane -p >"$work/pane"
  updates=$(sed -n 's/^\([0-9]*\) quote updates from .*/\1/p' "$work/pane" | tail -n 1)
  if [ "${updates:-0}" -ge 30 ] && grep -Eq '^CODE +LAST +CHANGE +CHG% +VOLUME +BID +ASK +TIME$' "$work/pane"; then
    ok=1
    for code in "${codes[@]}"; do
      grep -Eq "$(row "$code")" "$work/pane" || ok=0
    done
    [ "$ok" -eq 1 ] && break
  fi
  sleep 0.1
done
[ "$ok" -eq 1 ] || fail "no table with a filled row for each code within 10 s"
# Redrawn in place: one table on the screen, its rows right below the header.
[ "$(grep -c '^CODE ' "$work/pane")" -eq 1 ] || fail "the table was drawn more than once"
[ "$(grep -c '^600000\.SH ' "$work/pane")" -eq 1 ] || fail "the row of 600000.SH is on the screen more than once"
header=$(grep -n '^CODE ' "$work/pane" | cut -d: -f1)
[ "$(sed -n "$((header + 1))p" "$work/pane" | cut -d' ' -f1)" = 600000.SH ] || fail "600000.SH is not the first row"
[ "$(sed -n "$((header + 2))p" "$work/pane" | cut -d' ' -f1)" = 000001.SZ ] || fail "000001.SZ is not the second row"
# No JSON line on the screen.
grep -q '"event"' "$work/pane" && fail "JSON lines on the screen"
echo "board: 1 passed, 0 failed"
