#!/usr/bin/env bash
# The demo: builds the library, starts the test quote server zarvsim on
# loopback and lets the sample host zarvtap talk to it for a few seconds.
# Every delivery zarvtap receives is printed as one JSON line. Builds in build/demo,
# a folder of its own, and installs only the build set of packages.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build
PORT=${PORT:-17709}
SECONDS_TO_RUN=${SECONDS_TO_RUN:-8}

cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARV_TESTS=OFF -DZARV_BENCH=OFF >/dev/null
cmake --build build/demo -j "${JOBS:-$(nproc)}" --target zarvsim zarvtap

build/demo/tools/zarvsim/zarvsim --port "$PORT" --keepalive 1000 --market --market-interval 500 \
  --market-quotes both --duration $((SECONDS_TO_RUN + 5)) > build/demo/zarvsim.log 2>&1 &
SIM=$!
trap 'kill $SIM 2>/dev/null || true; wait $SIM 2>/dev/null || true' EXIT
sleep 0.5

echo "== zarvtap (one JSON line per delivery)"
set +e
build/demo/tools/zarvtap/zarvtap --servers "127.0.0.1:$PORT" --user demo \
  --subscribe 600000.SH:2,3,5,6,8,11,16,91,155 --subscribe 000001.SZ:2,3,8 --seconds "$SECONDS_TO_RUN" |
  tee build/demo/zarvtap.log
rc=${PIPESTATUS[0]}
set -e
echo "== quote updates delivered (msgType 64): $(grep -c '"msgType":64,' build/demo/zarvtap.log || true)"
echo "== zarvsim saw"
cat build/demo/zarvsim.log
exit $rc
