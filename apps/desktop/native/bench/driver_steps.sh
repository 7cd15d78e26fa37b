#!/usr/bin/env bash
# Figures for the virtual microphone's install and uninstall, in a scratch home
# against a private sound server. A benchmark, not a test: nothing is judged.
#
#   bench/driver_steps.sh [LINES ...]
#       how long they take with a long default.pa of the user's (the uninstall
#       rewrites it line by line; default: 2000 8000 32000 lines), and whether the
#       user's file comes back byte for byte
#   bench/driver_steps.sh --saves [TRIES [FROM TO]]
#       how often an editor's save of default.pa is lost: an editor that opened the
#       file before the run saves its buffer with a line added, by renaming a new
#       copy over the file, once, at a random moment from FROM to TO per cent of a
#       plain run's time (default 0 120), in each of TRIES runs (default 60); the
#       save is lost when its line is missing from the file the run leaves. Where
#       the saves land depends on the machine's load.
set -euo pipefail
native="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
root="$(cd "$native/../../.." && pwd)"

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
default_pa="$HOME/.config/pulse/default.pa"
mkdir -p "${default_pa%/*}"
bundle="$work/driver/PlimoMic.driver"
steps() { bash "$root/scripts/driver-steps.sh" "$@"; }

milliseconds() {  # command...: the wall-clock milliseconds it took
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 || true
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}

long_files() {  # lines...
  printf '%8s  %11s  %13s  %s\n' lines install/ms uninstall/ms "default.pa back"
  local lines install uninstall same
  for lines in "$@"; do
    seq -f 'load-module module-example-%g' "$lines" >"$default_pa"
    cp "$default_pa" "$work/own.pa"
    install=$(milliseconds steps install "$bundle")
    uninstall=$(milliseconds steps uninstall)
    same=no
    cmp -s "$work/own.pa" "$default_pa" && same="byte for byte"
    printf '%8s  %11s  %13s  %s\n' "$lines" "$install" "$uninstall" "$same"
  done
}

saves() {  # tries, from, to (per cent of a run's time)
  local tries="$1" from="$2" to="$3" own="load-module module-null-sink sink_name=own_sink"
  local action arguments took failed lost try delay
  prepare() {
    steps uninstall >/dev/null 2>&1
    echo "$own" >"$default_pa"
    [ "$action" = install ] || steps install "$bundle" >/dev/null
  }
  printf '%-10s %9s %6s %7s %6s\n' run "run ms" tries failed lost
  for action in install uninstall; do
    arguments=("$action")
    [ "$action" = uninstall ] || arguments+=("$bundle")
    prepare
    took=$(milliseconds steps "${arguments[@]}")
    failed=0 lost=0
    for ((try = 1; try <= tries; try++)); do
      prepare
      # The editor's buffer: the file as it was opened, before the run.
      printf '%s\n# saved during try %s\n' "$own" "$try" >"$default_pa.buffer"
      delay="$(awk -v ms="$took" -v seed="$try" -v from="$from" -v to="$to" \
        'BEGIN { srand(seed); printf "%.4f", (from + rand() * (to - from)) * ms / 100000 }')"
      (sleep "$delay" && mv -f "$default_pa.buffer" "$default_pa") &
      steps "${arguments[@]}" >/dev/null 2>&1 || failed=$((failed + 1))
      wait
      grep -qxF "# saved during try $try" "$default_pa" || lost=$((lost + 1))
    done
    printf '%-10s %9s %6s %7s %6s\n' "$action" "$took" "$tries" "$failed" "$lost"
  done
}

if [ "${1:-}" = --saves ]; then
  saves "${2:-60}" "${3:-0}" "${4:-120}"
else
  [ $# -gt 0 ] || set -- 2000 8000 32000
  long_files "$@"
fi
