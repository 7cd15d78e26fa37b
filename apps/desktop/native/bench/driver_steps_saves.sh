#!/usr/bin/env bash
# Prints how often an editor's save is lost while the virtual microphone's install
# and uninstall rewrite default.pa. An editor that opened the file before the run
# saves its buffer with a line added, by renaming a new copy over the file, once,
# at a random moment of the run (in a scratch home against a private sound
# server). The save is lost when its line is missing from the file the run leaves.
# Figures, not a test: where the saves land depends on the machine's load.
#
#   bench/driver_steps_saves.sh [TRIES [FROM TO]]
#       TRIES tries of each run (default 60), the save at a random moment from
#       FROM to TO per cent of a plain run's time (default 0 120)
set -euo pipefail
native="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
root="$(cd "$native/../../.." && pwd)"
tries="${1:-60}" from="${2:-0}" to="${3:-120}"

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
file="$HOME/.config/pulse/default.pa"
mkdir -p "${file%/*}"

milliseconds() {  # command...: the wall-clock milliseconds it took
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 || true
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}
steps() { bash "$root/scripts/driver-steps.sh" "$@"; }
bundle="$work/driver/PlimoMic.driver"
own="load-module module-null-sink sink_name=own_sink"

printf '%-10s %9s %6s %7s %6s\n' run "run ms" tries failed lost
for action in install uninstall; do
  arguments=("$action")
  [ "$action" = uninstall ] || arguments+=("$bundle")
  prepare() {
    steps uninstall >/dev/null 2>&1
    echo "$own" >"$file"
    [ "$action" = install ] || steps install "$bundle" >/dev/null
  }
  prepare
  took=$(milliseconds steps "${arguments[@]}")
  failed=0 lost=0
  for ((try = 1; try <= tries; try++)); do
    prepare
    # The editor's buffer: the file as it was opened, before the run.
    printf '%s\n# saved during try %s\n' "$own" "$try" >"$file.buffer"
    delay="$(awk -v ms="$took" -v seed="$try" -v from="$from" -v to="$to" \
      'BEGIN { srand(seed); printf "%.4f", (from + rand() * (to - from)) * ms / 100000 }')"
    (sleep "$delay" && mv -f "$file.buffer" "$file") &
    steps "${arguments[@]}" >/dev/null 2>&1 || failed=$((failed + 1))
    wait
    grep -qxF "# saved during try $try" "$file" || lost=$((lost + 1))
  done
  printf '%-10s %9s %6s %7s %6s\n' "$action" "$took" "$tries" "$failed" "$lost"
done
