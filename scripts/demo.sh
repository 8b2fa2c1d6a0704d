#!/usr/bin/env bash
# The demo: builds the library, starts the test quote server zarvsim on
# loopback and lets the sample host zarvtap talk to it for a few seconds.
# Run from a terminal (stdin and stdout both terminals), zarvtap draws the
# market as a table updated in place (zarvtap --board); otherwise every delivery
# is printed as one JSON line, with indicator names (zarvtap --names).
# Builds in build/demo, a folder of its own, and installs only the build set of packages.
#
# Environment:
#   PORT             the port zarvsim listens on. Unset: 17709, or any free port when
#                    17709 is taken. Set: that port, and the demo fails (exit 1) when
#                    it is taken.
#   SECONDS_TO_RUN   how long zarvtap stays connected (default 8)
#   ZARVSIM, ZARVTAP the two programs, already built: nothing is installed or built
#   DEMO_LOGS        the folder for zarvsim.log and zarvtap.log (default build/demo)
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_TO_RUN=${SECONDS_TO_RUN:-8}
LOGS=${DEMO_LOGS:-build/demo}

if [ -n "${ZARVSIM:-}" ] && [ -n "${ZARVTAP:-}" ]; then
  sim=$ZARVSIM
  tap=$ZARVTAP
else
  scripts/install-deps.sh build
  cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARV_TESTS=OFF -DZARV_BENCH=OFF >/dev/null
  cmake --build build/demo -j "${JOBS:-$(nproc)}" --target zarvsim zarvtap
  sim=build/demo/tools/zarvsim/zarvsim
  tap=build/demo/tools/zarvtap/zarvtap
fi
mkdir -p "$LOGS"

SIM=""
trap '[ -n "$SIM" ] && { kill "$SIM" 2>/dev/null || true; wait "$SIM" 2>/dev/null || true; }' EXIT

# Starts zarvsim on port $1 (0: any free one); sets SIM and port, or fails with
# zarvsim's own message.
start_sim() {
  "$sim" --port "$1" --keepalive 1000 --market --market-interval 500 --market-quotes both \
    --duration $((${SECONDS_TO_RUN%.*} + 6)) >"$LOGS/zarvsim.log" 2>&1 &
  SIM=$!
  port=""
  for _ in $(seq 1 100); do
    port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$LOGS/zarvsim.log")
    [ -n "$port" ] && return 0
    kill -0 "$SIM" 2>/dev/null || break
    sleep 0.05
  done
  wait "$SIM" 2>/dev/null || true
  SIM=""
  return 1
}

if [ -n "${PORT:-}" ]; then
  if ! start_sim "$PORT"; then
    echo "demo: zarvsim cannot serve on port $PORT: $(grep -m1 'zarvsim:' "$LOGS/zarvsim.log" || echo 'it did not start')" >&2
    echo "demo: set PORT to a free port, or leave it unset to let the demo pick one" >&2
    exit 1
  fi
elif ! start_sim 17709; then
  echo "demo: port 17709 is taken ($(grep -m1 'zarvsim:' "$LOGS/zarvsim.log" || echo 'zarvsim did not start')); using a free port" >&2
  start_sim 0 || { echo "demo: zarvsim did not start:" >&2; cat "$LOGS/zarvsim.log" >&2; exit 1; }
fi

args=(--servers "127.0.0.1:$port" --user demo --subscribe 600000.SH:2,3,5,6,8,11,16,91,155
      --subscribe 000001.SZ:2,3,8 --seconds "$SECONDS_TO_RUN")
set +e
if [ -t 0 ] && [ -t 1 ]; then
  echo "== zarvtap --board: zarvsim's market on 127.0.0.1:$port for $SECONDS_TO_RUN s"
  "$tap" "${args[@]}" --board
  rc=$?
else
  echo "== zarvtap (one JSON line per delivery) against zarvsim on 127.0.0.1:$port"
  "$tap" "${args[@]}" --names | tee "$LOGS/zarvtap.log"
  rc=${PIPESTATUS[0]}
  echo "== quote updates delivered (msgType 64): $(grep -c '"msgType":64,' "$LOGS/zarvtap.log" || true)"
fi
set -e
echo "== zarvsim saw"
cat "$LOGS/zarvsim.log"
exit $rc
