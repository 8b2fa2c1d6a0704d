#!/bin/sh
# The library installed to a prefix a normal user cannot write: its log goes to
# the per-user folder, ZARVCOMM_HOME moves it, and a writable prefix keeps its own.
# Run as root, the library is loaded as nobody (setpriv); exit 77 (skip) when
# neither a normal user nor setpriv is at hand.
# Usage: readonly_prefix.sh <libZarvComm.so>
set -eu
lib=$1
if [ "$(id -u)" != 0 ]; then
  as_user=""
elif command -v setpriv >/dev/null 2>&1 && id nobody >/dev/null 2>&1; then
  as_user="setpriv --reuid=$(id -u nobody) --regid=$(id -g nobody) --clear-groups"
else
  echo "SKIPPED: running as root with no setpriv or no user nobody to drop to"
  exit 77
fi

# Below /tmp, which every user can pass through, whatever TMPDIR says.
work=$(mktemp -d /tmp/zarv-prefix.XXXXXX)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir -p "$work/ro/lib" "$work/rw/lib" "$work/home" "$work/chosen" "$work/xdg"
cp -L "$lib" "$work/ro/lib/libZarvComm.so"
cp -L "$lib" "$work/rw/lib/libZarvComm.so"
chmod 644 "$work/ro/lib/libZarvComm.so" "$work/rw/lib/libZarvComm.so"
chmod 555 "$work/ro/lib" "$work/ro"
chmod 777 "$work/rw" "$work/home" "$work/chosen" "$work/xdg"

fail=0
# load <prefix> <env...>: loads the library as the normal user with only the given environment.
load() {
  prefix=$1
  shift
  # shellcheck disable=SC2086
  env -i PATH=/usr/bin:/bin "$@" $as_user python3 -c \
    "import ctypes, sys; ctypes.CDLL(sys.argv[1]).Zarvup_GetPackID()" "$prefix/lib/libZarvComm.so"
}
# expect_log <case> <folder> <fallback line 0|1>
expect_log() {
  if ! ls "$2"/libZarvComm_*.log >/dev/null 2>&1; then
    echo "FAIL $1: no log in $2"
    fail=1
    return
  fi
  if [ "$3" = 1 ] && ! grep -q "Cannot write the log folder $work/ro/log/zarv" "$2"/libZarvComm_*.log; then
    echo "FAIL $1: the fallback is not said in the log"
    fail=1
  fi
  if [ "$3" = 0 ] && grep -q "Cannot write the log folder" "$2"/libZarvComm_*.log; then
    echo "FAIL $1: a fallback is said where none happened"
    fail=1
  fi
  echo "ok $1: $2"
}
expect_none() {
  if [ -e "$2" ]; then
    echo "FAIL $1: $2 was made"
    fail=1
  fi
}
reset() { rm -rf "$work/home/.local" "$work/chosen/log" "$work/xdg/zarvcomm" "$work/rw/log" "$work/rw/etc"; }

load "$work/ro" HOME="$work/home"
expect_log "read-only prefix" "$work/home/.local/state/zarvcomm/log/zarv" 1
expect_none "read-only prefix" "$work/ro/log"
reset

load "$work/ro" HOME="$work/home" XDG_STATE_HOME="$work/xdg"
expect_log "XDG_STATE_HOME" "$work/xdg/zarvcomm/log/zarv" 1
expect_none "XDG_STATE_HOME" "$work/home/.local"
reset

load "$work/ro" HOME="$work/home" ZARVCOMM_HOME="$work/chosen"
expect_log "ZARVCOMM_HOME" "$work/chosen/log/zarv" 0
expect_none "ZARVCOMM_HOME" "$work/home/.local"
reset

load "$work/rw" HOME="$work/home"
expect_log "writable prefix" "$work/rw/log/zarv" 0
expect_none "writable prefix" "$work/home/.local"

exit $fail
