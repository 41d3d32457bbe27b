#!/usr/bin/env bash
# The echo responder answers every provider address over both families, after
# the delay it is given, leaves the given sequence numbers unanswered, and is
# the only thing answering pings there.
. "$(dirname "$0")/lib.sh"
# shellcheck disable=SC1091
. "$(dirname "$0")/../../config/deployment.env"
trap '"$LAB" set --reset; "$LAB" service start echo' EXIT
pings() { in_sub ping -q "$@" >/dev/null 2>&1; }

for a in "$LAB_PING_V4" "$LAB_WEB_V4" "$LAB_TRACE3_V4" "$LAB_DNS_V4" "$LAB_PING_V6" "$LAB_FTP_V6" "$LAB_DNS_PUBLIC_V6"; do
  check "$a answers a ping" pings -c 1 -W 2 "$a"
done

# ICMP datagram sockets (no raw-socket privilege) work for any user in the subscriber's namespace.
dgram_ping='
import socket, struct, sys
fam = socket.AF_INET if ":" not in sys.argv[1] else socket.AF_INET6
proto = socket.IPPROTO_ICMP if fam == socket.AF_INET else socket.IPPROTO_ICMPV6
s = socket.socket(fam, socket.SOCK_DGRAM, proto)
s.settimeout(2)
s.sendto(struct.pack("!BBHHH", 8 if fam == socket.AF_INET else 128, 0, 0, 0, 1) + b"lab", (sys.argv[1], 0))
reply = s.recv(64)
sys.exit(0 if reply[0] in (0, 129) else 1)'
for a in "$LAB_PING_V4" "$LAB_PING_V6"; do
  check "an unprivileged user pings $a over an ICMP datagram socket" \
    in_sub setpriv --reuid=65534 --regid=65534 --clear-groups "$PY" -c "$dgram_ping" "$a"
done

"$LAB" set --delay 200 --skip 2,4
for fam in 4 6; do
  out=$(in_sub ping "-$fam" -n -c 5 -i 0.3 -W 2 "$PING_HOST" 2>/dev/null)
  expect "IPv$fam: answered sequence numbers" "1 3 5" \
    "$(sed -n 's/.*icmp_seq=\([0-9]*\) .*/\1/p' <<<"$out" | paste -sd' ')"
  rtts=$(sed -n 's/.*time=\([0-9.]*\) ms.*/\1/p' <<<"$out" | paste -sd' ')
  check "IPv$fam: every answer after 200 ms and before 300 ms ($rtts)" \
    awk -v r="$rtts" 'BEGIN { n = split(r, a, " "); if (n != 3) exit 1; for (i = 1; i <= n; i++) if (a[i] < 200 || a[i] >= 300) exit 1 }'
done

"$LAB" set --reset
"$LAB" service stop echo
check "no answer with the responder stopped" bash -c "! '$LAB' exec ping -q -c 2 -i 0.2 -W 1 '$LAB_PING_V4' >/dev/null 2>&1"
check "no IPv6 answer with the responder stopped" bash -c "! '$LAB' exec ping -q -c 2 -i 0.2 -W 1 '$LAB_PING_V6' >/dev/null 2>&1"
"$LAB" service start echo
check "answers again once restarted" pings -c 1 -W 2 "$LAB_PING_V4"
finish
