#!/usr/bin/env bash
# Starts and stops the real proxies and the Kerberos KDC for the proxy tests, all on
# 127.0.0.1 inside one temporary folder. Every daemon runs under `timeout`, so none
# outlives its test by more than LIFETIME seconds even if the test dies.
#
#   peers.sh check                          exit 0 when every binary is present
#   peers.sh kdc DIR KDCPORT USER PASSWORD  realm ZARV.TEST, user principal, HTTP/localhost keytab
#   peers.sh squid DIR PORT SCHEME USER PASSWORD   SCHEME: basic digest ntlm negotiate negotiate-ntlm
#                                           (ntlm runs the authenticator NTLM_ACCEPTOR names)
#   peers.sh dante DIR PORT METHOD [USER PASSWORD] METHOD: none username
#   peers.sh stop DIR                       stops everything started in DIR and its subfolders
set -euo pipefail
LIFETIME=${LIFETIME:-180}
REALM=ZARV.TEST
SQUID_LIB=/usr/lib/squid

need() { command -v "$1" >/dev/null 2>&1 || { echo "missing: $1" >&2; return 1; }; }

wait_port() {  # port: wait up to 10 s for a listener
  for _ in $(seq 1 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "nothing listens on port $1" >&2
  return 1
}

start() {  # dir name command...: runs command in its own session, bounded, pid in dir/name.run
  local dir=$1 name=$2; shift 2
  setsid timeout -k 5 "$LIFETIME" "$@" >"$dir/$name.out" 2>&1 < /dev/null &
  echo $! >"$dir/$name.run"
}

krb5_env() {
  export KRB5_CONFIG="$1/krb5.conf" KRB5_KDC_PROFILE="$1/kdc.conf" KRB5RCACHETYPE=none
}

case "${1:-}" in
check)
  need squid && need danted && need krb5kdc && need kdb5_util && need kadmin.local && need kinit && need curl
  for h in basic_ncsa_auth digest_file_auth negotiate_kerberos_auth; do
    [ -x "$SQUID_LIB/$h" ] || { echo "missing: $SQUID_LIB/$h" >&2; exit 1; }
  done
  grep -qs '1\.3\.6\.1\.4\.1\.311\.2\.2\.10' /etc/gss/mech /etc/gss/mech.d/* ||
    { echo "missing: the gss-ntlmssp mechanism" >&2; exit 1; }
  ;;

kdc)
  dir=$2 port=$3 user=$4 password=$5
  cat >"$dir/krb5.conf" <<CONF
[libdefaults]
  default_realm = $REALM
  dns_lookup_kdc = false
  dns_lookup_realm = false
  dns_canonicalize_hostname = false
  rdns = false
  udp_preference_limit = 1
[realms]
  $REALM = {
    kdc = 127.0.0.1:$port
  }
[domain_realm]
  localhost = $REALM
CONF
  cat >"$dir/kdc.conf" <<CONF
[kdcdefaults]
  kdc_listen = 127.0.0.1:$port
  kdc_tcp_listen = 127.0.0.1:$port
[realms]
  $REALM = {
    database_name = $dir/principal
    key_stash_file = $dir/stash
    acl_file = $dir/kadm5.acl
  }
[logging]
  kdc = FILE:$dir/kdc.log
CONF
  : >"$dir/kadm5.acl"
  krb5_env "$dir"
  kdb5_util create -s -r "$REALM" -P "zarv-master-$$" >"$dir/kdb5_util.out" 2>&1
  kadmin.local -r "$REALM" -q "addprinc -pw $password $user" >"$dir/kadmin.out" 2>&1
  kadmin.local -r "$REALM" -q "addprinc -randkey HTTP/localhost" >>"$dir/kadmin.out" 2>&1
  kadmin.local -r "$REALM" -q "ktadd -k $dir/http.keytab HTTP/localhost" >>"$dir/kadmin.out" 2>&1
  chmod 644 "$dir/http.keytab"
  start "$dir" kdc krb5kdc -n -r "$REALM"
  wait_port "$port"
  ;;

squid)
  dir=$2 port=$3 scheme=$4 user=$5 password=$6
  chmod 777 "$dir"
  case "$scheme" in
  basic)
    printf '%s:%s\n' "$user" "$(openssl passwd -1 "$password")" >"$dir/passwd"
    auth="auth_param basic program $SQUID_LIB/basic_ncsa_auth $dir/passwd
auth_param basic children 2
auth_param basic realm zarv"
    ;;
  digest)
    printf '%s:%s\n' "$user" "$password" >"$dir/digest_passwd"
    auth="auth_param digest program $SQUID_LIB/digest_file_auth $dir/digest_passwd
auth_param digest children 2
auth_param digest realm zarv"
    ;;
  ntlm)
    # squid's own ntlm_fake_auth accepts anyone and sends a malformed CHALLENGE, so the
    # test's gss-ntlmssp acceptor checks the user against this file instead.
    printf 'ZARV:%s:%s\n' "$user" "$password" >"$dir/ntlm_users"
    auth="auth_param ntlm program ${NTLM_ACCEPTOR:?NTLM_ACCEPTOR not set} $dir/ntlm_users
auth_param ntlm children 1
auth_param ntlm keep_alive on"
    ;;
  negotiate)
    auth="auth_param negotiate program $SQUID_LIB/negotiate_kerberos_auth -s HTTP/localhost@$REALM -k $dir/http.keytab -t none
auth_param negotiate children 2
auth_param negotiate keep_alive on"
    ;;
  negotiate-ntlm)
    # Negotiate that also takes a raw NTLM token (a client's package may fall back to it
    # inside Negotiate): squid's wrapper hands NTLM to the test acceptor, the rest to Kerberos.
    printf 'ZARV:%s:%s\n' "$user" "$password" >"$dir/ntlm_users"
    auth="auth_param negotiate program $SQUID_LIB/negotiate_wrapper_auth --ntlm ${NTLM_ACCEPTOR:?NTLM_ACCEPTOR not set} $dir/ntlm_users --kerberos $SQUID_LIB/negotiate_kerberos_auth -s HTTP/localhost@$REALM -k $dir/http.keytab -t none
auth_param negotiate children 1
auth_param negotiate keep_alive on"
    ;;
  *) echo "unknown scheme $scheme" >&2; exit 2 ;;
  esac
  chmod 644 "$dir"/*passwd 2>/dev/null || true
  cat >"$dir/squid.conf" <<CONF
http_port 127.0.0.1:$port
pid_filename $dir/squid.pid
cache_log $dir/cache.log
access_log $dir/access.log
coredump_dir $dir
cache deny all
cache_mem 8 MB
dns_nameservers 127.0.0.1
pinger_enable off
netdb_filename none
shutdown_lifetime 0 seconds
$auth
acl authed proxy_auth REQUIRED
http_access allow authed
http_access deny all
CONF
  [ -f "$dir/krb5.conf" ] && krb5_env "$dir"
  start "$dir" squid squid -N -f "$dir/squid.conf"
  wait_port "$port"
  ;;

dante)
  dir=$2 port=$3 method=$4
  if [ "$method" = username ]; then
    user=$5 password=$6
    # The username method checks the system's password database.
    if ! id "$user" >/dev/null 2>&1; then
      useradd -M -s /usr/sbin/nologin "$user"
    fi
    echo "$user:$password" | chpasswd
  fi
  cat >"$dir/danted-$port.conf" <<CONF
logoutput: $dir/danted-$port.log
internal: 127.0.0.1 port = $port
external: 127.0.0.1
socksmethod: $method
clientmethod: none
user.privileged: root
user.unprivileged: nobody
client pass {
  from: 127.0.0.0/8 to: 0.0.0.0/0
}
socks pass {
  from: 127.0.0.0/8 to: 127.0.0.0/8
}
socks block {
  from: 0.0.0.0/0 to: 0.0.0.0/0
}
CONF
  start "$dir" "dante-$port" danted -N 1 -f "$dir/danted-$port.conf" -p "$dir/danted-$port.pid"
  wait_port "$port"
  ;;

stop)
  dir=$2
  for f in "$dir"/*.run "$dir"/*/*.run; do
    [ -f "$f" ] || continue
    pid=$(cat "$f")
    kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null || true
  done
  for f in "$dir"/*.run "$dir"/*/*.run; do
    [ -f "$f" ] || continue
    pid=$(cat "$f")
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$pid" 2>/dev/null || true
  done
  ;;

*)
  echo "usage: $0 check|kdc|squid|dante|stop ..." >&2
  exit 2
  ;;
esac
