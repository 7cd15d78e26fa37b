#!/usr/bin/env bash
# Prints how long the virtual microphone's install and uninstall take with a long
# default.pa of the user's (the uninstall rewrites it line by line), in a scratch
# home against a private sound server, and checks that the user's file comes back
# byte for byte. A benchmark, not a test: the times are not judged.
#
#   bench/driver_steps.sh [LINES ...]     default: 2000 8000 32000
set -euo pipefail
native="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
root="$(cd "$native/../../.." && pwd)"
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(2000 8000 32000)

work="$(mktemp -d)"
server="$work/server"
cleanup() {
  bash "$root/scripts/sound-server.sh" stop "$server" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
eval "$(bash "$root/scripts/sound-server.sh" start "$server" --no-devices)"
bash "$root/scripts/build-driver.sh" "$work/driver" >/dev/null
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
steps=("$root/scripts/driver-steps.sh")

milliseconds() {  # command...: the wall-clock milliseconds it took
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}

printf '%8s  %11s  %13s  %s\n' lines install/ms uninstall/ms "default.pa back"
for lines in "${sizes[@]}"; do
  mkdir -p "$XDG_CONFIG_HOME/pulse"
  seq -f 'load-module module-example-%g' "$lines" >"$XDG_CONFIG_HOME/pulse/default.pa"
  cp "$XDG_CONFIG_HOME/pulse/default.pa" "$work/own.pa"
  install=$(milliseconds bash "${steps[@]}" install "$work/driver/PlimoMic.driver")
  uninstall=$(milliseconds bash "${steps[@]}" uninstall)
  same=no
  cmp -s "$work/own.pa" "$XDG_CONFIG_HOME/pulse/default.pa" && same="byte for byte"
  printf '%8s  %11s  %13s  %s\n' "$lines" "$install" "$uninstall" "$same"
done
