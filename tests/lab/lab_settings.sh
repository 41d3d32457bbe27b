#!/usr/bin/env bash
# `lab set`: wrong values are refused and change nothing, good ones reach the
# shaping, and --reset returns to the defaults. `lab service` stops and starts
# the server it names and no other.
. "$(dirname "$0")/lib.sh"
trap '"$LAB" set --reset; for s in dns refuser ftp echo; do "$LAB" service start $s; done' EXIT

defaults=$("$LAB" set)
expect "defaults" "rate 100 Mbit/s, loss 0 %, delay 0 ms, skip none, silent hop 0, offload off, hop drop 0, expire drop 0, echo reject 0, names files" "$defaults"

bad_settings=(
  "--rate fast" "--rate -5" "--loss 101" "--loss x" "--delay 1.5" "--delay 70000"
  "--skip 1,,2" "--skip a" "--silent-hop 3" "--offload maybe" "--hop-drop x" "--hop-drop 1001" "--expire-drop -1" "--echo-reject x" "--bogus 1"
  "--rate"
)
for b in "${bad_settings[@]}"; do
  # shellcheck disable=SC2086
  if "$LAB" set $b >/dev/null 2>&1; then bad "set $b accepted"; else ok "set $b refused"; fi
done
expect "refused settings changed nothing" "$defaults" "$("$LAB" set)"

qdisc() { tc -n "$LAB_NS_R1" qdisc show dev "$1" | awk '$2 == "tbf" { print $2, $8 }'; }
# Both ends of the subscriber's link: "tso gso gro" as ethtool shows them.
offloads() {
  in_ns "$1" ethtool -k "$2" | awk '
    /^tcp-segmentation-offload:/ { t = $2 } /^generic-segmentation-offload:/ { g = $2 }
    /^generic-receive-offload:/ { r = $2 } END { print t, g, r }'
}
for end in "$LAB_NS_SUB to-r1" "$LAB_NS_R1 to-sub"; do
  # shellcheck disable=SC2086
  expect "offloads off by default ($end)" "off off off" "$(offloads $end)"
done
# Both ends of a connection use cubic, whatever the machine's default: the
# subscriber's socket says so itself, the provider's shows in ss.
cc_shown() { awk '{ for (i = 2; i <= NF; i++) if ($i ~ /^wscale:/) print $(i - 1) }'; }
for addr in "$LAB_FTP_V4" "$LAB_FTP_V6"; do
  coproc CONN {
    in_sub "$PY" -u -c '
import select, socket, sys
s = socket.create_connection((sys.argv[1], 21), timeout=10)
s.recv(100)
cc = s.getsockopt(socket.IPPROTO_TCP, socket.TCP_CONGESTION, 16).rstrip(b"\0").decode()
print(s.getsockname()[1], cc, flush=True)
select.select([sys.stdin], [], [], 20)
' "$addr" 2>&1
  }
  exec {conn_out}<&"${CONN[0]}" {conn_in}>&"${CONN[1]}"
  conn_pid=$CONN_PID
  read -r -t 15 port client_cc <&"$conn_out"
  server_cc=$(in_ns "$LAB_NS_PROV" ss -tinH state established "( sport = :21 and dport = :${port:-0} )" | cc_shown)
  expect "TCP to $addr: the subscriber's end uses cubic" cubic "${client_cc:-}"
  expect "TCP to $addr: the provider's end uses cubic" cubic "$server_cc"
  echo >&"$conn_in"
  exec {conn_in}>&-
  wait "$conn_pid" 2>/dev/null
  exec {conn_out}<&-
done
"$LAB" set --rate 12.5 --loss 1.5 --delay 30 --skip 7,9 --silent-hop 2 --offload on --hop-drop 4 --expire-drop 3 --echo-reject 2
expect "settings shown" "rate 12.5 Mbit/s, loss 1.5 %, delay 30 ms, skip 7,9, silent hop 2, offload on, hop drop 4, expire drop 3, echo reject 2, names files" "$("$LAB" set)"
rejects() { for t in iptables ip6tables; do in_ns "$LAB_NS_PROV" $t -S LAB_REJECT | grep -c -- '-j REJECT'; done | paste -sd' '; }
expect "echo rejects set, one rule a family" "1 1" "$(rejects)"
for end in "$LAB_NS_SUB to-r1" "$LAB_NS_R1 to-sub"; do
  # shellcheck disable=SC2086
  expect "offloads on when asked ($end)" "on on on" "$(offloads $end)"
done
expect "download direction shaped" "tbf 12500Kbit" "$(qdisc to-sub)"
expect "upload direction shaped" "tbf 12500Kbit" "$(qdisc to-r2)"
"$LAB" set --rate off
expect "rate off: download direction unshaped" "" "$(qdisc to-sub)"
expect "rate off: upload direction unshaped" "" "$(qdisc to-r2)"
"$LAB" set --reset
expect "reset" "$defaults" "$("$LAB" set)"
expect "reset: no echo rejects" "0 0" "$(rejects)"
expect "reset: shaped at 100 Mbit/s again" "tbf 100Mbit" "$(qdisc to-sub)"
expect "reset: offloads off again" "off off off" "$(offloads "$LAB_NS_SUB" to-r1)"
# service  what it serves (proto address port)
services=(
  "dns udp $LAB_DNS_V4 53"
  "refuser udp $LAB_DNS_REFUSE_V4 53"
  "ftp4 tcp $LAB_FTP_V4 21"
  "ftp6 tcp [$LAB_FTP_V6] 21"
)
serving() { [ -n "$(in_ns "$LAB_NS_PROV" ss -H "-l${1:0:1}n" "src $2:$3")" ]; }
running() { "$LAB" status | grep -c ": running"; }
all=$(running)
for row in "${services[@]}"; do
  read -r name proto addr port <<<"$row"
  "$LAB" service stop "$name"
  check "service stop $name: $addr port $port closed" not serving "$proto" "$addr" "$port"
  expect "service stop $name: only it stopped" $((all - 1)) "$(running)"
  "$LAB" service start "$name"
  check "service start $name: $addr port $port open" serving "$proto" "$addr" "$port"
done
# vsftpd serves each session from processes of its own: stopping the service
# must end an open session too, not only the listener.
coproc SESSION {
  in_sub "$PY" -u -c '
import socket, sys
s = socket.create_connection((sys.argv[1], 21), timeout=10)
print(s.recv(100).decode().strip(), flush=True)
s.settimeout(15)
try:
    print("closed" if s.recv(100) == b"" else "still served", flush=True)
except OSError as e:
    print("closed" if "reset" in str(e) else str(e), flush=True)
' "$LAB_FTP_V4" 2>&1
}
# Copies: bash drops the coprocess's variables once it has ended.
exec {session_out}<&"${SESSION[0]}"
session_pid=$SESSION_PID
read -r -t 15 greeting <&"$session_out"
expect "a session is open before the stop" "220 ready" "${greeting:-}"
"$LAB" service stop ftp
read -r -t 20 after <&"$session_out"
expect "service stop ftp ends the open session" closed "${after:-}"
wait "$session_pid" 2>/dev/null
exec {session_out}<&-
vsftpds() { ip netns pids "$LAB_NS_PROV" | while read -r p; do [ "$(cat "/proc/$p/comm" 2>/dev/null)" = vsftpd ] && echo "$p"; done | wc -l; }
expect "service stop ftp leaves no vsftpd process" 0 "$(vsftpds)"
expect "service stop ftp stops both families" $((all - 2)) "$(running)"
"$LAB" service start ftp
expect "service start ftp starts both again" "$all" "$(running)"
check "an unknown service is refused" not "$LAB" service stop nosuch
finish
