#!/bin/sh
# Runs a command on a private X server. Xvfb picks a free display number itself and
# reports it (-displayfd), so tests started side by side never race for one, as
# `xvfb-run -a` does (two servers can pick the same number at the same moment).
#   with_xvfb.sh <command> [args...]
set -u
dir="$(mktemp -d)"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$dir"' EXIT
tries=0
until grep -q '^[0-9][0-9]*$' "$dir/display" 2>/dev/null; do
  tries=$((tries + 1))
  if [ "$tries" -gt 300 ] || ! kill -0 "$xvfb" 2>/dev/null; then
    echo "with_xvfb: Xvfb reported no display within 15 s" >&2
    cat "$dir/xvfb.log" >&2
    exit 1
  fi
  sleep 0.05
done
DISPLAY=":$(cat "$dir/display")" "$@"
