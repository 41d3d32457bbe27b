#!/usr/bin/env bash
# A loss setting drops packets on r1, and what the pings lose over each
# family is exactly what the drop counters say; loss 0 drops nothing.
. "$(dirname "$0")/lib.sh"
# shellcheck disable=SC1091
. "$(dirname "$0")/../../config/deployment.env"
trap '"$LAB" set --reset' EXIT

# lost FAMILY COUNT: echo requests without an answer
lost() {
  in_sub ping "-$1" -q -n -c "$2" -i 0.005 -W 1 "$PING_HOST" 2>/dev/null |
    awk '/packets transmitted/ { print $1 - $4 }'
}

"$LAB" set --loss 20
for fam in 4 6; do
  before=$("$LAB" drops)
  n=$(lost $fam 400)
  after=$("$LAB" drops)
  expect "IPv$fam: pings lost = packets dropped" "$n" "$((after - before))"
  # Both directions lose 20 %: about 36 % of the pings, far from 0 and from all.
  check "IPv$fam: 20 % loss each way loses ${n:-?} of 400 pings" test "${n:-0}" -gt 80 -a "${n:-0}" -lt 210
done

"$LAB" set --loss 0
before=$("$LAB" drops)
expect "loss 0: no ping lost" 0 "$(lost 4 200)"
expect "loss 0: nothing dropped" "$before" "$("$LAB" drops)"
finish
