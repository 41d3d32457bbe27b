# Shared by the lab's checks: skips without root or without a lab, loads the
# lab's addresses, counts failed checks.
set -uo pipefail
LAB="${VELMORA_SOURCE_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}/lab/lab"
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: needs root and the lab's network namespaces"
  exit 77
fi
if ! "$LAB" status >/dev/null 2>&1; then
  echo "SKIPPED: the lab ${VELMORA_LAB_PREFIX:-vlm} is not up"
  exit 77
fi
# shellcheck disable=SC1090
. "$("$LAB" path env)"
FAILED=0
# Debian's interpreter starts quickly (a version manager's shim may not).
PY=/usr/bin/python3
[ -x "$PY" ] || PY=python3

ok() { echo "ok   $*"; }
bad() { echo "FAIL $*"; FAILED=$((FAILED + 1)); }
# check DESCRIPTION COMMAND...: passes when the command succeeds
check() { local d=$1; shift; if "$@"; then ok "$d"; else bad "$d"; fi; }
not() { ! "$@" 2>/dev/null; }
# expect DESCRIPTION WANT GOT
expect() { if [ "$2" = "$3" ]; then ok "$1"; else bad "$1: want '$2', got '$3'"; fi; }
in_sub() { "$LAB" exec "$@"; }
in_ns() { local ns=$1; shift; ip netns exec "$ns" "$@"; }
finish() {
  if [ "$FAILED" -gt 0 ]; then echo "$FAILED check(s) failed"; exit 1; fi
  echo "all checks passed"
  exit 0
}
