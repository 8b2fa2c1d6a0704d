#!/usr/bin/env bash
# The gateway demo: starts zarvsim's simulated market, a single-node nats-server
# with JetStream in a temporary folder, zarvgate between them and the board
# consumers (Python on the plain protocol, then the C one reading the last
# values from the quotes stream), and stops them all. Builds in build/demo-gateway.
#
#   scripts/demo-gateway.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_TO_RUN=${1:-5}
scripts/install-deps.sh build nats-server libnats-dev
BUILD=build/demo-gateway
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARV_TESTS=OFF -DZARV_BENCH=OFF \
  -DZARV_EXAMPLES=OFF >/dev/null
cmake --build "$BUILD" -j "${JOBS:-$(nproc)}" --target zarvsim zarvgate nats_board

WORK=$(mktemp -d "${TMPDIR:-/tmp}/zarvgate-demo-XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

# Both servers on free loopback ports, read back from what they print.
"$BUILD/tools/zarvsim/zarvsim" --port 0 --market --market-interval 500 > "$WORK/zarvsim.log" 2>&1 &
pids+=($!)
NATS_SERVER=$(command -v nats-server || echo /usr/sbin/nats-server)
"$NATS_SERVER" -a 127.0.0.1 -p -1 -js -sd "$WORK/js" -l "$WORK/nats.log" &
pids+=($!)
SIM_PORT="" NATS_PORT=""
for _ in $(seq 100); do
  # The server may not have made its log yet: a missing file is not a failure here.
  SIM_PORT=$(sed -n 's/.*listening on 127.0.0.1:\([0-9]*\).*/\1/p' "$WORK/zarvsim.log" 2>/dev/null | head -1 || true)
  NATS_PORT=$(sed -n 's/.*Listening for client connections on 127.0.0.1:\([0-9]*\).*/\1/p' "$WORK/nats.log" 2>/dev/null | head -1 || true)
  [ -n "$SIM_PORT" ] && [ -n "$NATS_PORT" ] && break
  sleep 0.1
done
[ -n "$SIM_PORT" ] && [ -n "$NATS_PORT" ] || { echo "demo-gateway: a server did not start" >&2; exit 1; }
echo "== zarvsim on 127.0.0.1:$SIM_PORT, nats-server on 127.0.0.1:$NATS_PORT"

"$BUILD/tools/zarvgate/zarvgate" --servers "127.0.0.1:$SIM_PORT" --user demo \
  --watch '600000.SH;600036.SH;000001.SZ;000002.SZ' --nats "nats://127.0.0.1:$NATS_PORT" \
  --stats-interval 1000 --seconds $((SECONDS_TO_RUN + 1)) 2> "$WORK/zarvgate.log" &
gate=$!
pids+=($gate)
echo "== the live board (examples/nats_consumer/board.py)"
python3 examples/nats_consumer/board.py --port "$NATS_PORT" --seconds "$SECONDS_TO_RUN"
wait "$gate" || true
echo "== the last values from the quotes stream, the gateway gone (examples/nats_consumer/board.c)"
"$BUILD/tools/zarvgate/nats_board" --url "nats://127.0.0.1:$NATS_PORT" --last --seconds 1
echo "== zarvgate's log"
cat "$WORK/zarvgate.log"
