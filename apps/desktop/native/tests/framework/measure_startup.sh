#!/bin/sh
# Prints start-up figures of the program under a private X server (not a test):
# time until the window is mapped and until the page has painted (the window shows
# more than a few colours), then the PSS of the program and its WebKit helpers.
#   measure_startup.sh <program> [runs]
set -u
bin="$1"; runs="${2:-3}"
if [ -z "${PLIMO_MEASURE_INNER:-}" ]; then
  tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT
  mkdir -p "$tmp/home" "$tmp/runtime" && chmod 700 "$tmp/runtime"
  HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache" \
    XDG_RUNTIME_DIR="$tmp/runtime" PLIMO_MEASURE_INNER=1 "$(dirname "$0")/with_xvfb.sh" "$0" "$@"
  exit $?
fi
now_ms() { echo $(($(date +%s%N) / 1000000)); }
for run in $(seq "$runs"); do
  start=$(now_ms)
  "$bin" >/dev/null 2>&1 &
  pid=$!
  wid=""
  while [ -z "$wid" ]; do wid=$(xdotool search --onlyvisible --name '^Plimo Desktop$' 2>/dev/null | head -n 1); done
  mapped=$(now_ms)
  while :; do
    colours=$(/usr/bin/import -silent -window "$wid" miff:- 2>/dev/null | /usr/bin/convert miff:- -format %k info: 2>/dev/null)
    [ "${colours:-0}" -gt 8 ] && break
    [ $(($(now_ms) - start)) -gt 30000 ] && break
  done
  painted=$(now_ms)
  sleep 2
  total=0
  for p in $pid $(cat /proc/"$pid"/task/*/children 2>/dev/null); do
    kb=$(awk '/^Pss:/ {print $2}' /proc/"$p"/smaps_rollup 2>/dev/null); total=$((total + ${kb:-0}))
  done
  echo "run $run: window mapped $((mapped - start)) ms, first paint $((painted - start)) ms, PSS $((total / 1024)) MiB"
  kill "$pid"; wait "$pid" 2>/dev/null
done
