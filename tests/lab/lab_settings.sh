#!/usr/bin/env bash
# `lab set`: wrong values are refused and change nothing, good ones reach the
# shaping, and --reset returns to the defaults.
. "$(dirname "$0")/lib.sh"
trap '"$LAB" set --reset' EXIT

defaults=$("$LAB" set)
expect "defaults" "rate 100 Mbit/s, loss 0 %, delay 0 ms, skip none, silent hop 0" "$defaults"

bad_settings=(
  "--rate fast" "--rate -5" "--loss 101" "--loss x" "--delay 1.5" "--delay 70000"
  "--skip 1,,2" "--skip a" "--silent-hop 3" "--bogus 1" "--rate"
)
for b in "${bad_settings[@]}"; do
  # shellcheck disable=SC2086
  if "$LAB" set $b >/dev/null 2>&1; then bad "set $b accepted"; else ok "set $b refused"; fi
done
expect "refused settings changed nothing" "$defaults" "$("$LAB" set)"

qdisc() { tc -n "$LAB_NS_R1" qdisc show dev "$1" | awk '$2 == "tbf" { print $2, $8 }'; }
"$LAB" set --rate 12.5 --loss 1.5 --delay 30 --skip 7,9 --silent-hop 2
expect "settings shown" "rate 12.5 Mbit/s, loss 1.5 %, delay 30 ms, skip 7,9, silent hop 2" "$("$LAB" set)"
expect "download direction shaped" "tbf 12500Kbit" "$(qdisc to-sub)"
expect "upload direction shaped" "tbf 12500Kbit" "$(qdisc to-r2)"
"$LAB" set --rate off
expect "rate off: download direction unshaped" "" "$(qdisc to-sub)"
expect "rate off: upload direction unshaped" "" "$(qdisc to-r2)"
"$LAB" set --reset
expect "reset" "$defaults" "$("$LAB" set)"
expect "reset: shaped at 100 Mbit/s again" "tbf 100Mbit" "$(qdisc to-sub)"
finish
