#!/usr/bin/env bash
# `lab down` leaves no namespace, process, mount or file behind: after a
# complete up, and after an up that was killed half-way. Uses a lab of its
# own (the run's prefix with a "z"), so the shared lab stays as it is.
set -uo pipefail
LAB="${VELMORA_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}/lab/lab"
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: needs root and network namespaces"
  exit 77
fi
export VELMORA_LAB_PREFIX="${VELMORA_LAB_PREFIX:-vlm}z"
Q=$VELMORA_LAB_PREFIX
STATE=/run/velmora-lab/$Q
FAILED=0
ok() { echo "ok   $*"; }
bad() { echo "FAIL $*"; FAILED=$((FAILED + 1)); }
trap '"$LAB" down >/dev/null 2>&1' EXIT

lab_pids() {  # every process inside this lab's namespaces
  local ns
  for ns in $(ip netns list | awk -v q="$Q-" 'index($1, q) == 1 { print $1 }'); do
    ip netns pids "$ns"
  done
}

lab_netns_ids() {  # the inode numbers of this lab's namespaces
  stat -L -c %i /run/netns/"$Q"-* 2>/dev/null | paste -sd' '
}

# Holds this lab's namespaces open until nothing_left has looked: a freed
# namespace's number goes to the next namespace made on the machine (any
# test's), whose processes would look like ours.
PINNED=()
pin_netns() {
  local f fd
  for f in /run/netns/"$Q"-*; do
    [ -e "$f" ] && exec {fd}<"$f" && PINNED+=("$fd")
  done
}
unpin_netns() {
  local fd
  for fd in "${PINNED[@]}"; do exec {fd}<&-; done
  PINNED=()
}

# nothing_left WHEN NETNS-IDS: nothing of the lab $Q remains: no namespace, no
# process in one of its (even unnamed) namespaces or naming its state folder,
# no mount, no file.
nothing_left() {
  local when=$1 ids=$2 left="" id names nets
  # Whole outputs first: `grep -q` on a pipe would cut its writer short (pipefail).
  names=$(ip netns list | awk -v q="$Q-" 'index($1, q) == 1 { print $1 }' | paste -sd,)
  [ -n "$names" ] && left="$left namespaces:$names"
  nets=$(stat -L -c '%i' /proc/[0-9]*/ns/net 2>/dev/null)
  for id in $ids; do
    grep -qx "$id" <<<"$nets" && left="$left processes-in-netns:$id"
  done
  grep -ql -- "$STATE[/]" /proc/[0-9]*/cmdline 2>/dev/null && left="$left processes-naming-$STATE"
  grep -qF "/run/velmora-lab/$Q/" /proc/self/mountinfo && left="$left mounts"
  grep -qE " /run/netns/$Q-" /proc/self/mountinfo && left="$left netns-mounts"
  compgen -G "/etc/netns/$Q-*" >/dev/null && left="$left /etc/netns"
  [ -e "$STATE" ] && left="$left $STATE"
  if [ -z "$left" ]; then ok "$when: nothing left"; else bad "$when: left behind:$left"; fi
  unpin_netns
}

# A complete up, then down.
if "$LAB" up >/dev/null 2>&1; then
  ok "up"
  pids=$(lab_pids)
  pin_netns
  ids=$(lab_netns_ids)
  [ "$(wc -w <<<"$pids")" -ge 5 ] && ok "servers run ($(wc -w <<<"$pids"))" || bad "servers run: $pids"
  "$LAB" down >/dev/null 2>&1 && ok "down" || bad "down failed"
  nothing_left "after a complete up" "$ids"
  "$LAB" exec true >/dev/null 2>&1
  rc=$?
  [ $rc -eq 77 ] && ok "exec on a lab that is down: 77" || bad "exec on a lab that is down: $rc"
else
  bad "up"
fi

# An up killed once its servers start (the hardest point: processes, mounts
# and namespaces all exist, nothing is recorded as up).
"$LAB" up >/dev/null 2>&1 &
up_pid=$!
# (A loaded machine makes the bring-up slow: the bound is generous.)
for ((i = 0; i < 2400; i++)); do
  [ -s "$STATE/pids/ftp4.pid" ] && break
  sleep 0.025
done
kill -KILL $up_pid 2>/dev/null
wait $up_pid 2>/dev/null
pin_netns
ids=$(lab_netns_ids)
# The servers it had launched may not have entered their namespace yet.
for ((i = 0; i < 400; i++)); do
  [ -n "$(lab_pids)" ] && break
  sleep 0.025
done
[ -n "$(lab_pids)" ] && ok "the killed up left servers running" || bad "the killed up left no server to clean up"
"$LAB" down >/dev/null 2>&1 && ok "down after a killed up" || bad "down after a killed up failed"
nothing_left "after a killed up" "$ids"

"$LAB" down >/dev/null 2>&1 && ok "down with nothing up" || bad "down with nothing up failed"
[ $FAILED -eq 0 ] || { echo "$FAILED check(s) failed"; exit 1; }
echo "all checks passed"
