#!/bin/sh
# Starts the real program under a private X server with HOME and XDG_* in a temp
# folder, and checks: the window "Plimo Desktop" (900 x 640) appears, the log file
# holds "starting audio service" in the record format, and (--bridge, the demo app
# with its test page) that the page-side bridge answered as it should.
# Prints start-up figures and the memory (PSS) of the program and its WebKit helpers.
#   window_smoke.sh <program> [--bridge]
set -u
bin="$1"
bridge="${2:-}"

if [ -z "${PLIMO_SMOKE_INNER:-}" ]; then
  tmp="$(mktemp -d)"
  trap 'rm -rf "$tmp"' EXIT
  mkdir -p "$tmp/runtime" && chmod 700 "$tmp/runtime"
  HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache" \
    XDG_RUNTIME_DIR="$tmp/runtime" PLIMO_SMOKE_INNER="$tmp" \
    "$(dirname "$0")/with_xvfb.sh" "$0" "$@"
  exit $?
fi

tmp="$PLIMO_SMOKE_INNER"
mkdir -p "$HOME"
logfile="$XDG_DATA_HOME/com.plimo.desktop/logs/plimo-desktop.log"
fail() { echo "FAIL: $*"; echo "--- stdout"; cat "$tmp/out"; echo "--- stderr"; tail -n 30 "$tmp/err"; kill "$pid" 2>/dev/null; exit 1; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }
# wait_for <seconds> <command...>: true once the command succeeds
wait_for() {
  limit=$(($(now_ms) + $1 * 1000)); shift
  while ! "$@" >/dev/null 2>&1; do
    [ "$(now_ms)" -gt "$limit" ] && return 1
    sleep 0.05
  done
}

start=$(now_ms)
"$bin" >"$tmp/out" 2>"$tmp/err" &
pid=$!

wait_for 30 xdotool search --onlyvisible --name '^Plimo Desktop$' || fail "no window named Plimo Desktop"
mapped=$(now_ms)
wid=$(xdotool search --onlyvisible --name '^Plimo Desktop$' | head -n 1)
[ "$(xdotool search --onlyvisible --name '^Plimo Desktop$' | wc -l)" -eq 1 ] || fail "more than one window"
size=$(xdotool getwindowgeometry "$wid" | sed -n 's/.*Geometry: //p')
[ "$size" = "900x640" ] || fail "window size is $size, not 900x640"

wait_for 10 grep -q "starting audio service" "$logfile" || fail "no 'starting audio service' in $logfile"
grep -Eq '^\[[0-9]{4}-[0-9]{2}-[0-9]{2}\]\[[0-9]{2}:[0-9]{2}:[0-9]{2}\]\[plimo_desktop_lib::audio\]\[INFO\] starting audio service$' "$logfile" \
  || fail "log record not in the expected format: $(cat "$logfile")"
grep -q "starting audio service" "$tmp/out" || fail "the record did not reach standard output"
grep -q "audio service already running" "$logfile" && fail "audio service started twice"

if [ "$bridge" = "--bridge" ]; then
  wait_for 20 grep -q "bridge check:" "$logfile" || fail "the test page never reported"
  ready=$(now_ms)
  report=$(sed -n 's/.*bridge check: //p' "$logfile")
  for expected in \
    '"echo":{"n":7,"text":"héllo"}' \
    '"unknown":"Command no_such_command not found"' \
    '"failing":"it failed on purpose"' \
    '"log_plugin":"Command plugin:log|log not allowed by ACL"' \
    '"set_title":"Command plugin:window|set_title not allowed by ACL"' \
    '"title":"Plimo Desktop"' \
    '"unlisten_type":"function"' \
    '"event":{"event":"demo:ping","payload":{"n":42}}' \
    '"deep":"message from the page refused: nested deeper than 64 levels"' \
    '"after_deep":{"n":1}' \
    '"order":"event,answer"' \
    '"css_loaded":"rgb(16, 16, 24)"'; do
    case "$report" in *"$expected"*) ;; *) fail "bridge report lacks $expected: $report" ;; esac
  done
  echo "page script answered through the bridge after $((ready - start)) ms"
fi

# Let the page settle, then add up the memory of the program and its helpers.
sleep 2
pids="$pid"
queue="$pid"
while [ -n "$queue" ]; do
  next=""
  for p in $queue; do
    for c in $(cat /proc/"$p"/task/*/children 2>/dev/null); do pids="$pids $c"; next="$next $c"; done
  done
  queue="$next"
done
total=0
for p in $pids; do
  kb=$(awk '/^Pss:/ {print $2}' /proc/"$p"/smaps_rollup 2>/dev/null)
  echo "  pid $p $(cat /proc/"$p"/comm 2>/dev/null): ${kb:-?} kB PSS"
  total=$((total + ${kb:-0}))
done
echo "window mapped after $((mapped - start)) ms; PSS of all processes: $((total / 1024)) MiB"

kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
echo "ok"
