#!/usr/bin/env bash
# SSPI under wine64 through real squid on the Linux side: NTLM, Negotiate and Kerberos
# against squid, its NTLM acceptor and the test KDC, all on 127.0.0.1.
#
#   wine_peers.sh [BUILD_DIR]   BUILD_DIR: a mingw build (ZarvComm.dll and the programs
#                               zarv_sspi_probe, zarv_proxy_probe, zarv_dll_proxy_host)
#
# Three Windows programs run each case: sspi_probe drives the security seam itself and
# says which token kind the package produced; zarv_proxy_probe runs the library's own
# ProxyConnect; zarv_dll_proxy_host loads ZarvComm.dll and runs Zarvup_Connect through
# the proxy. The last two leave the library's logs for the secret checks. Without a
# build, sspi_probe is compiled here and the library cases are left out (said so at the end).
#
# Environment: PROBE, LIB_PROBE, DLL_HOST and ZARV_DLL (the programs and the DLL),
# NTLM_ACCEPTOR (a built Linux acceptor) and WINEPREFIX (a booted prefix) are used when
# set, else made here. Every wine run and every daemon is bounded; the folder, the
# daemons and a wineserver of our own go at exit.
# Exit status: 0 all cases passed, 1 a case failed, 77 the tools are missing (outside CI).
# A Kerberos case that wine's package cannot do is skipped with what was seen, outside
# CI; in CI (whose wine is this one) missing tools and such skips are failures.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
PEERS="$HERE/peers.sh"
export LIFETIME=${LIFETIME:-300}  # a bound on every daemon, well past a slow run
export WINEDEBUG=-all
export PATH="/usr/lib/wine:$PATH"
USER_NAME=zarvpeer
PASSWORD=Wonder1and-77
CXX_WIN=x86_64-w64-mingw32-g++-posix

missing() {
  echo "wine peers skipped: $*"
  [ "${CI:-}" = true ] && exit 1
  exit 77
}
command -v wine64 >/dev/null || missing "wine64 not installed"
command -v ntlm_auth >/dev/null || missing "ntlm_auth (winbind) not installed; wine's NTLM needs it"
"$PEERS" check >/dev/null 2>&1 || missing "$("$PEERS" check 2>&1 | head -1)"
[ -x /usr/lib/squid/negotiate_wrapper_auth ] || missing "squid's negotiate_wrapper_auth"

DIR=$(mktemp -d "${TMPDIR:-/tmp}/zarv-wine-peers.XXXXXX")
chmod 755 "$DIR"  # squid drops to its own user and must reach its folder
OWN_PREFIX=
cleanup() {
  "$PEERS" stop "$DIR" >/dev/null 2>&1 || true
  if [ -n "$OWN_PREFIX" ]; then WINEPREFIX="$OWN_PREFIX" timeout 20 wineserver -k >/dev/null 2>&1 || true; fi
  rm -rf "$DIR"
}
trap cleanup EXIT

in_build() {  # build dir, file name: where the build put it (bin/ by default)
  local d
  for d in "$1/bin" "$1/tests" "$1"; do
    [ -f "$d/$2" ] && { echo "$d/$2"; return; }
  done
  echo "$1/bin/$2"
}
if [ -n "${1:-}" ]; then
  PROBE=${PROBE:-$(in_build "$1" zarv_sspi_probe.exe)}
  LIB_PROBE=${LIB_PROBE:-$(in_build "$1" zarv_proxy_probe.exe)}
  DLL_HOST=${DLL_HOST:-$(in_build "$1" zarv_dll_proxy_host.exe)}
  ZARV_DLL=${ZARV_DLL:-$(in_build "$1" ZarvComm.dll)}
fi
for f in "${PROBE:-}" "${LIB_PROBE:-}" "${DLL_HOST:-}" "${ZARV_DLL:-}"; do
  [ -z "$f" ] || [ -f "$f" ] || { echo "no such file: $f"; exit 1; }
done
LIB_PROBE=${LIB_PROBE:-}
DLL_HOST=${DLL_HOST:-}
ZARV_DLL=${ZARV_DLL:-}
[ -n "$DLL_HOST" ] && [ -z "$ZARV_DLL" ] && { echo "DLL_HOST needs ZARV_DLL"; exit 1; }
if [ -z "${PROBE:-}" ]; then
  command -v "$CXX_WIN" >/dev/null || missing "$CXX_WIN not installed"
  PROBE="$DIR/sspi_probe.exe"
  "$CXX_WIN" -std=c++20 -O1 -Wall -Wextra -Werror -I"$ROOT/src" -I"$ROOT/include" \
    "$HERE/wine/sspi_probe.cpp" "$ROOT/src/platform/security_sspi.cpp" "$ROOT/src/platform/crypto_win.cpp" \
    "$ROOT/src/platform/crypto.cpp" -static -lsecur32 -lbcrypt -lws2_32 -o "$PROBE"
fi
if [ -z "${NTLM_ACCEPTOR:-}" ]; then
  NTLM_ACCEPTOR="$DIR/ntlm_acceptor"
  # shellcheck disable=SC2046
  g++ -std=c++20 -O1 "$HERE/ntlm_acceptor.cpp" -o "$NTLM_ACCEPTOR" $(pkg-config --cflags --libs krb5-gssapi)
fi
export NTLM_ACCEPTOR
if [ -z "${WINEPREFIX:-}" ]; then
  OWN_PREFIX="$DIR/prefix"
  export WINEPREFIX="$OWN_PREFIX"
  mkdir -p "$WINEPREFIX"
  # Their output goes nowhere, or a caller's pipes never close.
  wineserver -p >/dev/null 2>&1 </dev/null
  timeout 120 wine64 wineboot >/dev/null 2>&1 </dev/null || true
fi

port() {  # a loopback port nothing listens on
  local p
  for _ in $(seq 1 50); do
    p=$((20000 + RANDOM % 40000))
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return 0; }
  done
  echo "no free port" >&2
  return 1
}

failures=0
runs=0
fail() {
  echo "FAIL $1"
  [ -n "${2:-}" ] && echo "$2" | sed 's/^/    /'
  failures=$((failures + 1))
}

# Neither the password nor a token (Base64 of "NTLMSSP", or of a GSS-API frame) may show.
leaks_secret() {
  local secret
  for secret in "$PASSWORD" TlRMTVNT YII; do
    if grep -rqF -- "$secret" "$@" 2>/dev/null; then return 0; fi
  done
  return 1
}

OFFER=  # the scheme the running squid offers; the library asks for that package
# run_case NAME EXPECT PROXYPORT PACKAGE USER PASSWORD DOMAIN [MUST_SEE] [SKIPPABLE]
#   EXPECT is sspi_probe's exit status; MUST_SEE a text its output must hold; SKIPPABLE a
#   reason under which a local package failure (status 2) is wine's limit, not ours.
#   zarv_proxy_probe and the DLL host run the same case when PACKAGE is the offered
#   scheme: they must open the tunnel when sspi_probe does, and give -31 (status 1)
#   otherwise.
run_case() {
  local name=$1 expect=$2 proxyPort=$3 package=$4 user=$5 password=$6 domain=$7 see=${8:-} skippable=${9:-}
  local out rc=0
  out=$(timeout 60 wine64 "$PROBE" 127.0.0.1 "$proxyPort" localhost "$package" "$user" "$password" "$domain" 2>&1 \
        </dev/null) || rc=$?
  if leaks_secret <(echo "$out"); then
    fail "$name: the probe printed a secret"
    return
  fi
  if [ "$rc" -eq 2 ] && [ "$expect" -eq 0 ] && [ -n "$skippable" ]; then
    if [ "${CI:-}" = true ]; then
      fail "$name: $skippable" "$out"
    else
      echo "SKIP $name: $skippable; saw: $(echo "$out" | tail -1)"
    fi
    return
  elif [ "$rc" -ne "$expect" ]; then
    fail "$name: exit $rc, expected $expect" "$out"
    return
  elif [ -n "$see" ] && [[ "$out" != *"$see"* ]]; then
    fail "$name: output lacks '$see'" "$out"
    return
  fi
  echo "ok   $name: $(echo "$out" | head -1)"

  [ -n "$LIB_PROBE" ] && [ "$package" = "$OFFER" ] || return 0
  runs=$((runs + 1))
  local logs="$DIR/logs/$runs" want=1 lrc=0
  [ "$expect" -eq 0 ] && want=0
  mkdir -p "$logs"
  out=$(timeout 60 wine64 "$LIB_PROBE" 127.0.0.1 "$proxyPort" localhost "$user" "$password" "$domain" \
        "Z:${logs//\//\\}\\" 2>&1 </dev/null) || lrc=$?
  if [ "$lrc" -ne "$want" ]; then
    fail "$name, library: exit $lrc, expected $want" "$out"$'\n'"$(cat "$logs"/log/zarv/*.log 2>/dev/null | tail -30)"
  elif leaks_secret <(echo "$out") "$logs"; then
    fail "$name, library: a secret in its output or logs"
  elif ! grep -rqF "Sent the NTLM 1st packet" "$logs"; then
    fail "$name, library: no first token in its log" "$(cat "$logs"/log/zarv/*.log 2>/dev/null | tail -30)"
  else
    echo "ok   $name, library: $out"
  fi

  [ -n "$DLL_HOST" ] || return 0
  # The DLL finds its log root from its own path: the parent of its folder.
  local root="$DIR/dll/$runs" drc=0
  mkdir -p "$root/bin"
  cp "$ZARV_DLL" "$root/bin/ZarvComm.dll"
  out=$(timeout 120 wine64 "$DLL_HOST" "Z:${root//\//\\}\\bin\\ZarvComm.dll" "$proxyPort" "$user" "$password" \
        "$domain" 2>&1 </dev/null) || drc=$?
  if [ "$drc" -ne "$want" ]; then
    fail "$name, DLL: exit $drc, expected $want" "$out"$'\n'"$(cat "$root"/log/zarv/*.log 2>/dev/null | tail -30)"
  elif leaks_secret <(echo "$out") "$root/log"; then
    fail "$name, DLL: a secret in its output or logs"
  elif ! grep -rqF "Sent the NTLM 1st packet" "$root/log"; then
    fail "$name, DLL: no first token in its log" "$(cat "$root"/log/zarv/*.log 2>/dev/null | tail -30)"
  else
    echo "ok   $name, DLL: $out"
  fi
}

NO_KRB="wine's Kerberos package could not get a ticket from the test KDC"

# NTLM: squid's NTLM scheme with the acceptor that checks the password.
mkdir -p "$DIR/ntlm"
p=$(port)
OFFER=NTLM
"$PEERS" squid "$DIR/ntlm" "$p" ntlm "$USER_NAME" "$PASSWORD" >/dev/null
run_case "NTLM" 0 "$p" NTLM "$USER_NAME" "$PASSWORD" ZARV "tunnel carries data"
run_case "NTLM without a domain" 0 "$p" NTLM "$USER_NAME" "$PASSWORD" "" "tunnel carries data"
run_case "NTLM wrong password refused" 1 "$p" NTLM "$USER_NAME" not-the-password ZARV
# No password: the logged-on user's credentials. Wine has none without a running
# winbindd, so its package makes a first token but no answer; the library reports -31.
run_case "NTLM as the logged-on user, who has no credentials here" 2 "$p" NTLM "$USER_NAME" "" ZARV \
  "answer token failed"
"$PEERS" stop "$DIR/ntlm"

# Kerberos: the test KDC, and squid's Negotiate that takes Kerberos only. Wine's Kerberos
# reads the same krb5.conf (the environment reaches the host's libraries); its tickets stay
# in memory.
kdcPort=$(port)
"$PEERS" kdc "$DIR" "$kdcPort" "$USER_NAME" "$PASSWORD" >/dev/null
export KRB5_CONFIG="$DIR/krb5.conf" KRB5CCNAME="MEMORY:zarv-wine-peers"
p=$(port)
mkdir -p "$DIR/krb"
cp "$DIR/krb5.conf" "$DIR/http.keytab" "$DIR/krb/"
OFFER=Negotiate
"$PEERS" squid "$DIR/krb" "$p" negotiate "$USER_NAME" "$PASSWORD" >/dev/null
run_case "Negotiate with Kerberos" 0 "$p" Negotiate "$USER_NAME" "$PASSWORD" ZARV.TEST "first token GSS-API" "$NO_KRB"
run_case "Kerberos package, realm in lower case" 0 "$p" Kerberos "$USER_NAME" "$PASSWORD" zarv.test \
  "tunnel carries data" "$NO_KRB"
run_case "Kerberos wrong password gets no ticket" 2 "$p" Kerberos "$USER_NAME" not-the-password ZARV.TEST
# Without a realm, wine's Negotiate falls back to NTLM, which this squid cannot take.
run_case "Negotiate falling back to NTLM refused by a Kerberos-only proxy" 1 "$p" Negotiate "$USER_NAME" \
  "$PASSWORD" ZARV "raw NTLMSSP"
"$PEERS" stop "$DIR/krb"

# Negotiate carrying raw NTLM: the package's choice passes through, and a proxy that takes
# NTLM inside Negotiate lets it in.
mkdir -p "$DIR/wrapped"
cp "$DIR/krb5.conf" "$DIR/http.keytab" "$DIR/wrapped/"
p=$(port)
OFFER=Negotiate
"$PEERS" squid "$DIR/wrapped" "$p" negotiate-ntlm "$USER_NAME" "$PASSWORD" >/dev/null
run_case "Negotiate as raw NTLM" 0 "$p" Negotiate "$USER_NAME" "$PASSWORD" ZARV "first token raw NTLMSSP"
run_case "Negotiate as raw NTLM, wrong password refused" 1 "$p" Negotiate "$USER_NAME" not-the-password ZARV
run_case "Negotiate with Kerberos through the same proxy" 0 "$p" Negotiate "$USER_NAME" "$PASSWORD" ZARV.TEST \
  "first token GSS-API" "$NO_KRB"

[ -n "$LIB_PROBE" ] || echo "note: no mingw build given, so the library's own ProxyConnect was not run"
if [ "$failures" -ne 0 ]; then
  echo "wine peers: $failures case(s) failed"
  exit 1
fi
echo "wine peers: passed"
