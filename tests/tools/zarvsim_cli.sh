#!/usr/bin/env bash
# zarvsim's command line: every refused option exits 2 with a message naming the
# option and the reason; a port in use exits 4 with the system's reason; --help
# lists the exit codes. Usage: zarvsim_cli.sh <zarvsim>
set -euo pipefail
sim=$1
work=$(mktemp -d)
first=""
trap '[ -n "$first" ] && kill "$first" 2>/dev/null; rm -rf "$work"' EXIT
groups=0
failed=0
bad=0
fail() { echo "FAIL: $*"; bad=1; }
done_group() { groups=$((groups + 1)); failed=$((failed + bad)); bad=0; }

# arguments | the whole first line of stderr
cases=(
  "--port 70000|zarvsim: --port: '70000' is not a port (0-65535) (see zarvsim --help)"
  "--port -1|zarvsim: --port: '-1' is not a port (0-65535) (see zarvsim --help)"
  "--port abc|zarvsim: --port: 'abc' is not a port (0-65535) (see zarvsim --help)"
  "--port=|zarvsim: --port: '' is not a port (0-65535) (see zarvsim --help)"
  "--port|zarvsim: --port: needs a value (see zarvsim --help)"
  "--market-interval 0|zarvsim: --market-interval: '0' is not a period in ms (1-3600000) (see zarvsim --help)"
  "--keepalive 5s|zarvsim: --keepalive: '5s' is not a period in ms (0-3600000) (see zarvsim --help)"
  "--market-quotes 65|zarvsim: --market-quotes: '65' is not 64, 72 or both (see zarvsim --help)"
  "--market-date 20240230|zarvsim: --market-date: '20240230' is not a date YYYYMMDD (see zarvsim --help)"
  "--login=delay:x|zarvsim: --login: 'delay:x' is not immediate, never or delay:MS (MS 0-3600000) (see zarvsim --help)"
  "--speed 0|zarvsim: --speed: '0' is not a speed (above 0, at most 1000000) (see zarvsim --help)"
  "--close-after 0|zarvsim: --close-after: '0' is not a time in ms (1-3600000) (see zarvsim --help)"
  "--duration 99999999999|zarvsim: --duration: '99999999999' is not a number of seconds (0-31536000) (see zarvsim --help)"
  "--rules=|zarvsim: --rules: needs a file name (see zarvsim --help)"
  "--bogus|zarvsim: --bogus: unknown option (see zarvsim --help)"
)
for c in "${cases[@]}"; do
  args=${c%%|*}
  want=${c#*|}
  set +e
  # shellcheck disable=SC2086  # the arguments are words
  "$sim" $args >"$work/out" 2>"$work/err"
  rc=$?
  set -e
  [ "$rc" -eq 2 ] || fail "'$args': exit code $rc, not 2"
  got=$(head -n 1 "$work/err")
  [ "$got" = "$want" ] || fail "'$args': stderr '$got', not '$want'"
  done_group
done

"$sim" --help >"$work/help"
for want in "exit codes:" "  0  normal end" "  2  bad command line" "  3  rules file or recording unreadable" \
    "  4  cannot listen"; do
  grep -qF -- "$want" "$work/help" || fail "--help lacks '$want'"
done
done_group

# A port another zarvsim holds: exit 4 and the reason.
"$sim" --port 0 --duration 20 >"$work/first.log" 2>&1 &
first=$!
port=""
for _ in $(seq 1 100); do
  port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/first.log")
  [ -n "$port" ] && break
  sleep 0.05
done
if [ -z "$port" ]; then
  fail "the first zarvsim did not start"
else
  set +e
  "$sim" --port "$port" --duration 1 >/dev/null 2>"$work/err"
  rc=$?
  set -e
  [ "$rc" -eq 4 ] || fail "a port in use: exit code $rc, not 4"
  want="zarvsim: cannot listen on 127.0.0.1:$port: Address already in use"
  [ "$(cat "$work/err")" = "$want" ] || fail "a port in use: stderr '$(cat "$work/err")', not '$want'"
fi

done_group
echo "zarvsim_cli: $((groups - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
