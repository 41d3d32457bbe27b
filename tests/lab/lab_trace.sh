#!/usr/bin/env bash
# Traceroute from the subscriber over both families: both routers, then the
# target; with a silent hop set, that router's line shows no answer while the
# others still do.
. "$(dirname "$0")/lib.sh"
# shellcheck disable=SC1091
. "$(dirname "$0")/../../config/deployment.env"
trap '"$LAB" set --reset' EXIT

# hops FAMILY: the hop addresses of an ICMP traceroute, "*" for a silent one
hops() {
  in_sub traceroute "-$1" -I -n -q 1 -w 1 -m 6 "$TRACE_TARGET_1" 2>/dev/null |
    awk 'NR > 1 { print $2 }' | paste -sd' '
}

# silent-hop  family  want
cases=(
  "0 4 $LAB_R1_V4 $LAB_R2_V4 $LAB_TRACE1_V4"
  "0 6 $LAB_R1_V6 $LAB_R2_V6 $LAB_TRACE1_V6"
  "1 4 * $LAB_R2_V4 $LAB_TRACE1_V4"
  "1 6 * $LAB_R2_V6 $LAB_TRACE1_V6"
  "2 4 $LAB_R1_V4 * $LAB_TRACE1_V4"
  "2 6 $LAB_R1_V6 * $LAB_TRACE1_V6"
)
for c in "${cases[@]}"; do
  read -r silent fam want <<<"$c"
  "$LAB" set --silent-hop "$silent" || bad "set --silent-hop $silent"
  expect "IPv$fam trace, silent hop $silent" "$want" "$(hops "$fam")"
done

# UDP probes end at the provider's port-unreachable answer, not the echo responder.
"$LAB" set --silent-hop 0
expect "IPv4 UDP trace" "$LAB_R1_V4 $LAB_R2_V4 $LAB_TRACE1_V4" \
  "$(in_sub traceroute -4 -n -q 1 -w 1 -m 6 "$TRACE_TARGET_1" 2>/dev/null | awk 'NR > 1 { print $2 }' | paste -sd' ')"
finish
