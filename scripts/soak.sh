#!/usr/bin/env bash
# Soak (not run in CI): zarvsim pushes its market feed at a 1 ms interval (one
# quote update per subscribed security per tick: about 100 k messages/s for
# the host's 150 securities, as far as the machine keeps up) and restarts every
# minute, while a host reconnects on each 505, subscribes and requests. The host's RSS, threads and descriptors are
# sampled once a minute; the run fails when they grow past the first sample
# taken after a minute of warm-up.
#   scripts/soak.sh [SECONDS]   (default 1800)
set -euo pipefail
cd "$(dirname "$0")/.."
DURATION=${1:-1800}
BUILD=${BUILD:-build/soak}
PORT=${PORT:-47319}
RESTART_S=${RESTART_S:-60}
SAMPLE_S=${SAMPLE_S:-60}

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARV_TESTS=OFF -DZARV_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j "${JOBS:-4}" --target ZarvComm zarvsim >/dev/null
cc -O2 -std=c11 -Wall -Wextra -Werror -Iinclude scripts/soak_host.c -L"$BUILD" -lZarvComm \
  -Wl,-rpath,"$PWD/$BUILD" -o "$BUILD/soak_host"

sim_pid=
host_pid=
cleanup() {
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null || true
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT

start_sim() {
  "$BUILD/tools/zarvsim/zarvsim" --port "$PORT" --market --market-interval 1 --keepalive 1000 >/dev/null 2>&1 &
  sim_pid=$!
}

sample() {  # prints "rss_kb threads fds" of the host
  local rss threads fds
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$host_pid/status")
  threads=$(awk '/^Threads:/ {print $2}' "/proc/$host_pid/status")
  fds=$(ls "/proc/$host_pid/fd" | wc -l)
  echo "$rss $threads $fds"
}

start_sim
sleep 0.5
"$BUILD/soak_host" "$PORT" "$DURATION" &
host_pid=$!

start=$SECONDS
next_restart=$((start + RESTART_S))
# Half a period away from the restarts, so that a sample finds the host connected.
next_sample=$((start + SAMPLE_S + RESTART_S / 2))
base=
status=0
while kill -0 "$host_pid" 2>/dev/null && [ $((SECONDS - start)) -lt "$DURATION" ]; do
  sleep 1
  if [ "$SECONDS" -ge "$next_restart" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    start_sim
    next_restart=$((next_restart + RESTART_S))
  fi
  if [ "$SECONDS" -ge "$next_sample" ] && kill -0 "$host_pid" 2>/dev/null; then
    read -r rss threads fds < <(sample)
    echo "soak: t=$((SECONDS - start))s rss_kb=$rss threads=$threads fds=$fds"
    if [ -z "$base" ]; then
      base="$rss $threads $fds"
    else
      read -r brss bthreads bfds <<<"$base"
      # Room for a connection being made at the moment of sampling (two
      # threads, a socket) and for allocator slack; not for steady growth.
      if [ "$rss" -gt $((brss + brss / 4 + 8192)) ] || [ "$threads" -gt $((bthreads + 2)) ] ||
         [ "$fds" -gt $((bfds + 2)) ]; then
        echo "soak: grew past the first sample ($base)"
        status=1
      fi
    fi
    next_sample=$((next_sample + SAMPLE_S))
  fi
done
if ! wait "$host_pid"; then
  echo "soak: the host failed"
  status=1
fi
host_pid=
echo "soak: $([ $status -eq 0 ] && echo passed || echo FAILED)"
exit $status
