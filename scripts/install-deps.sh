#!/usr/bin/env bash
# Installs the Debian packages a job needs, by set:
#
#   build   compiler, CMake, Ninja and the libraries the build links (enough for the demo)
#   test    what the test command adds: clang and its sanitizer runtimes for the fuzz
#           and thread-safety builds, clang-format for the format check, the
#           packaging tools for the .deb check, tmux for the terminal test of
#           zarvtap --board, nats-server and libnats-dev for the gateway stage;
#           it brings the python set along
#   python  what the Python binding's tests use: venv, setuptools and wheel for the
#           install checks, pandas and matplotlib (optional for users, tested
#           here), mypy for the type check
#   peers   the real proxies and the Kerberos KDC of the proxy tests
#   all     build, test, python and peers
#
#   scripts/install-deps.sh build test python peers [extra-debian-packages...]
#
# Any argument that is not a set name is taken as a Debian package name. Without a
# set name every set is installed (so `install-deps.sh llvm-14` still brings
# everything plus llvm-14). Does nothing when all of it is present already.
set -euo pipefail

SET_build=(cmake ninja-build g++ pkg-config
           zlib1g-dev libinih-dev nettle-dev libkrb5-dev
           libgtest-dev libgmock-dev libbenchmark-dev)
SET_test=(clang libclang-rt-14-dev clang-format curl dpkg-dev file python3 tmux nats-server libnats-dev)
SET_python=(python3 python3-venv python3-setuptools python3-wheel python3-pandas python3-matplotlib mypy)
SET_peers=(squid dante-server krb5-kdc krb5-admin-server krb5-user gss-ntlmssp libgssapi-krb5-2
           curl openssl)

sets=()
extra=()
for arg in "$@"; do
  case "$arg" in
    build|python|peers) sets+=("$arg") ;;
    test) sets+=(test python) ;;
    all) sets+=(build test python peers) ;;
    *) extra+=("$arg") ;;
  esac
done
[ ${#sets[@]} -eq 0 ] && sets=(build test python peers)

PKGS=()
for s in "${sets[@]}"; do
  declare -n list="SET_$s"
  PKGS+=("${list[@]}")
  unset -n list
done
PKGS+=("${extra[@]}")

missing=()
declare -A seen=()
for p in "${PKGS[@]}"; do
  [ -n "${seen[$p]:-}" ] && continue
  seen[$p]=1
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "install-deps: installing ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq || true
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
