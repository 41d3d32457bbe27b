#!/usr/bin/env bash
# Names in the subscriber's namespace: every deployment name reaches its own
# provider address in both families, the lab's DNS answers its records, a
# CNAME, an IDN name and NXDOMAIN on every resolver address, the silent and
# the refusing resolvers behave so, and nothing leads out of the lab.
. "$(dirname "$0")/lib.sh"
# shellcheck disable=SC1091
. "$(dirname "$0")/../../config/deployment.env"

# name v4 v6
names=(
  "$WEB_HOST $LAB_WEB_V4 $LAB_WEB_V6"
  "$IPECHO_HOST $LAB_IPECHO_V4 $LAB_IPECHO_V6"
  "$PING_HOST $LAB_PING_V4 $LAB_PING_V6"
  "$FTP_HOST $LAB_FTP_V4 $LAB_FTP_V6"
  "$WHOIS_HOST $LAB_WHOIS_V4 $LAB_WHOIS_V6"
  "$TRACE_TARGET_1 $LAB_TRACE1_V4 $LAB_TRACE1_V6"
  "$TRACE_TARGET_2 $LAB_TRACE2_V4 $LAB_TRACE2_V6"
  "$TRACE_TARGET_3 $LAB_TRACE3_V4 $LAB_TRACE3_V6"
)
resolvers=("$RESOLVER_PROVIDER_V4" "$RESOLVER_PUBLIC_V4" "$RESOLVER_PROVIDER_V6" "$RESOLVER_PUBLIC_V6")

# The system resolver (hosts file, then the lab's DNS) as the program sees it.
for row in "${names[@]}"; do
  read -r name v4 v6 <<<"$row"
  expect "$name resolves to its IPv4 address" "$v4" "$(in_sub getent ahostsv4 "$name" | awk 'NR==1{print $1}')"
  expect "$name resolves to its IPv6 address" "$v6" "$(in_sub getent ahostsv6 "$name" | awk 'NR==1{print $1}')"
done
check "resolv.conf names the provider's resolvers" \
  in_sub grep -qx "nameserver $RESOLVER_PROVIDER_V4" /etc/resolv.conf
check "a name the lab does not know fails locally" bash -c "! '$LAB' exec getent hosts velmora-nowhere.example"

# The lab's DNS, asked directly on each of its addresses.
dq() { in_sub dig +time=2 +tries=1 "$@"; }
for server in "${resolvers[@]}"; do
  for row in "${names[@]}"; do
    read -r name v4 v6 <<<"$row"
    expect "@$server $name A" "$v4" "$(dq +short "@$server" "$name" A)"
    expect "@$server $name AAAA" "$v6" "$(dq +short "@$server" "$name" AAAA)"
  done
  expect "@$server CNAME" "$LAB_CNAME_TARGET. $LAB_WEB_V4" "$(dq +short "@$server" "$LAB_CNAME_NAME" A | paste -sd' ')"
  expect "@$server IDN name" "$LAB_WEB_V6" "$(dq +short "@$server" "$LAB_IDN_ACE" AAAA)"
  expect "@$server NXDOMAIN" NXDOMAIN \
    "$(dq "@$server" "$LAB_NX_NAME" A | sed -n 's/.*status: \([A-Z]*\).*/\1/p')"
done
check "the IDN name's ACE form is the IDNA form of its Unicode name" \
  test "$("$PY" -c 'import sys; print(sys.argv[1].encode("idna").decode())' "$LAB_IDN_NAME")" = "$LAB_IDN_ACE"

for server in "$LAB_DNS_REFUSE_V4" "$LAB_DNS_REFUSE_V6"; do
  expect "refusing resolver $server" REFUSED \
    "$(dq "@$server" "$WEB_HOST" A | sed -n 's/.*status: \([A-Z]*\).*/\1/p')"
done
for server in "$LAB_DNS_SILENT_V4" "$LAB_DNS_SILENT_V6"; do
  started=$(date +%s%N)
  dq "@$server" "$WEB_HOST" A >/dev/null
  rc=$?
  waited=$(( ($(date +%s%N) - started) / 1000000 ))
  expect "silent resolver $server gives no answer (dig: 9)" 9 "$rc"
  check "silent resolver $server: dig waited its time-out (${waited} ms)" test "$waited" -ge 1900
done

# The route probes lead towards the provider: out of the subscriber to r1, on from r2 to the provider.
for a in "$ROUTE_PROBE_V4_1" "$ROUTE_PROBE_V4_2" "$ROUTE_PROBE_V6_1" "$ROUTE_PROBE_V6_2"; do
  expect "route probe $a leaves the subscriber through r1" to-r1 \
    "$(in_sub ip route get "$a" | sed -n 's/.* dev \([^ ]*\).*/\1/p')"
  expect "route probe $a goes from r2 to the provider" to-prov \
    "$(in_ns "$LAB_NS_R2" ip route get "$a" | sed -n 's/.* dev \([^ ]*\).*/\1/p')"
done

# No way out: the last router knows the documentation ranges only.
check "r2 has no route to a non-lab address" bash -c "! ip netns exec '$LAB_NS_R2' ip route get 198.18.0.1 >/dev/null 2>&1"
check "r2 has no IPv6 route outside 2001:db8::/32" bash -c "! ip netns exec '$LAB_NS_R2' ip -6 route get 2001:4860::1 >/dev/null 2>&1"
check "the host's namespace has no lab interface" bash -c "! ip -o link | grep -q 'to-r1\|to-sub\|to-r2\|to-prov'"
finish
