#!/bin/sh
# Without a display the program says so plainly and ends with a failure status.
set -u
bin="$1"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
HOME="$tmp" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache" \
  env -u DISPLAY -u WAYLAND_DISPLAY "$bin" >"$tmp/out" 2>"$tmp/err"
status=$?
if [ "$status" -eq 0 ]; then echo "FAIL: exit status 0 without a display"; exit 1; fi
if ! grep -q "needs a graphical display (DISPLAY or WAYLAND_DISPLAY is not set)" "$tmp/err"; then
  echo "FAIL: stderr was:"; cat "$tmp/err"; exit 1
fi
echo "ok: status $status, $(cat "$tmp/err")"
