# shellcheck shell=bash disable=SC2154
# What the close benchmarks share: root and tools checked, the build of
# the given targets, the lab brought up when it is down (and down again at
# the end), and an Xvfb of our own on $disp. Sourced with $root, $build and
# $targets set (and $driver before measure_case); leaves $lab and
# $VELMORA_LAB_PREFIX set.
[ "$(id -u)" -eq 0 ] || { echo "needs root (the lab's network namespaces)" >&2; exit 77; }
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "needs $tool (apt-get install xvfb xdotool)" >&2; exit 1; }
done
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -G Ninja >/dev/null || exit 1
# shellcheck disable=SC2086 # one word per target
cmake --build "$build" --target $targets -j4 >/dev/null || { echo "build failed" >&2; exit 1; }
export VELMORA_LAB_PREFIX=$(sed -n 's/^VELMORA_LAB_PREFIX:STRING=//p' "$build/CMakeCache.txt")
lab=$root/lab/lab
started_lab=0 xvfb_pid=""
if ! "$lab" status >/dev/null 2>&1; then
  "$lab" up >/dev/null 2>&1 || { echo "the lab did not come up" >&2; exit 1; }
  started_lab=1
fi
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  "$lab" set --reset >/dev/null 2>&1
  [ $started_lab -eq 1 ] && "$lab" down >/dev/null 2>&1
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A display of our own, whatever the caller has.
disp=""
for n in $(seq 140 180); do [ -e "/tmp/.X11-unix/X$n" ] || { disp=":$n"; break; }; done
[ -n "$disp" ] || { echo "no free display number" >&2; exit 1; }
Xvfb "$disp" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X${disp#:}" ] && break; sleep 0.05; done
[ -e "/tmp/.X11-unix/X${disp#:}" ] || { echo "Xvfb did not start" >&2; exit 1; }

# One case: the driver ($driver PROGRAM CASE) run in the lab on $disp; prints
# its line under LABEL (the case's name when none is given) and keeps the
# worst window time ($worst), the worst exit time ($worst_exit), the cases in
# which a window of the program showed after the close ($shown_after) and
# whether any case failed ($failed). A window that did not go or a program
# that did not end comes as the driver's bound, so the worst times show it.
worst="" worst_exit="" shown_after=0 failed=0
measure_case() {
  local c=$1 label=${2:-$1} out rc line win gone ex ended step shown title
  out=$("$lab" exec env DISPLAY="$disp" LANG=C.UTF-8 LC_ALL=C.UTF-8 VELMORA_LAB_PREFIX="$VELMORA_LAB_PREFIX" \
        VELMORA_SOURCE_DIR="$root" VELMORA_BINARY_DIR="$build" "$driver" "$build/velmora_3" "$c")
  rc=$?
  line=$(grep '^close ' <<<"$out")
  if [ -z "$line" ]; then
    echo "$label: not measured" >&2; failed=1; return
  fi
  read -r _ _ _ win _ gone _ ex _ ended _ step _ shown <<<"$line"
  title=$(sed -n 's/^shown [^ ]* //p' <<<"$out")
  printf '%-21s window %s %5s ms after the press, program %s %5s ms after it, %s (%s)\n' "$label" \
    "$([ "$gone" = yes ] && echo "gone" || echo "still there")" "$win" \
    "$([ "$ended" = yes ] && echo "ended" || echo "not ended (killed)")" "$ex" \
    "$([ "$shown" = yes ] && echo "a window after the close: \"$title\"" || echo "no window after the close")" \
    "$([ "$step" = held ] && echo "pressed in the step" || echo "the step had passed: not a case of it")"
  [ $rc -eq 0 ] || failed=1
  [ "$shown" = yes ] && shown_after=$((shown_after + 1))
  if [ "$win" -ge 0 ] 2>/dev/null && { [ -z "$worst" ] || [ "$win" -gt "$worst" ]; }; then worst=$win; fi
  if [ "$ex" -ge 0 ] 2>/dev/null && { [ -z "$worst_exit" ] || [ "$ex" -gt "$worst_exit" ]; }; then worst_exit=$ex; fi
}

report_results() {
  echo "RESULT close_ms ${worst:-nan}"
  echo "RESULT exit_ms ${worst_exit:-nan}"
  echo "RESULT windows_after_close $shown_after"
}
