#!/usr/bin/env bash
# Prints the engine's figures next to the sound server's own module-loopback in
# the same server and run: end-to-end latency from a microphone feed to the
# "Plimo Microphone" sink (noise suppression off and on, over several fresh
# engine starts), the CPU of the running engine per second of audio next to the
# processing loop's own cost, and the engine threads' wake-ups per second.
# A benchmark, not a test: nothing is judged.
#
#   bench/latency.sh [--starts N]        N engine starts per setting (default 4)
#   bench/latency.sh --no-cpu | --no-latency   only the latency or only the CPU figures
#   bench/latency.sh --soak MINUTES      one engine for MINUTES, latency every 30 s
#                                        while the source is reconfigured, a recording
#                                        is started and stopped and every core is busy
#   bench/latency.sh --gaps SECONDS [--busy N]   dropouts: runs of exact zeros in the
#                                        engine's output over SECONDS of a steady tone,
#                                        with N busy loops running (default none), then
#                                        the latency of that engine
#   bench/latency.sh --pipewire [...]    the same on PipeWire's PulseAudio layer
#                                        (installs pipewire-pulse from Debian if missing)
#
# Uses $PLIMO_BUILD_DIR (default apps/desktop/native/build): builds
# plimo_latency_probe there, starts a private sound server in a temp folder,
# runs the probe against it and stops the server.
set -euo pipefail
native="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
root="$(cd "$native/../../.." && pwd)"
build="${PLIMO_BUILD_DIR:-$native/build}"

pipewire=no
soak=0
busy_loops=0
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --pipewire) pipewire=yes ;;
    --soak) soak="$2"; args+=(--soak "$2"); shift ;;
    --starts) args+=(--starts "$2"); shift ;;
    --gaps) args+=(--gaps "$2"); shift ;;
    --busy) busy_loops="$2"; shift ;;
    --no-cpu|--no-latency) args+=("$1") ;;
    *) echo "usage: $0 [--pipewire] [--starts N | --soak MINUTES | --gaps SECONDS [--busy N]] [--no-cpu | --no-latency]" >&2; exit 2 ;;
  esac
  shift
done

cmake -S "$native" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j4 --target plimo_latency_probe >/dev/null

server="$(mktemp -d /tmp/plimo-latency-XXXXXX)"
busy=()
cleanup() {
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [ "$pipewire" = yes ]; then
    bash "$native/bench/pipewire-server.sh" stop "$server" >/dev/null 2>&1 || true
  else
    "$root/scripts/sound-server.sh" stop "$server" >/dev/null 2>&1 || true
  fi
  rm -rf "$server"
}
trap cleanup EXIT

if [ "$pipewire" = yes ]; then
  if ! command -v pipewire-pulse >/dev/null || ! command -v wireplumber >/dev/null; then
    echo "installing pipewire, pipewire-pulse and wireplumber from Debian for this benchmark" >&2
    if ! DEBIAN_FRONTEND=noninteractive apt-get install -y -qq pipewire pipewire-pulse wireplumber dbus >/dev/null; then
      echo "PipeWire is not available here (apt-get failed); skipping" >&2
      exit 0
    fi
  fi
  eval "$(bash "$native/bench/pipewire-server.sh" start "$server")"
  echo "sound server: $(pactl info | sed -n 's/^Server Name: //p')"
else
  eval "$("$root/scripts/sound-server.sh" start "$server")"
  echo "sound server: $(pactl info | sed -n 's/^Server Name: //p') $(pactl info | sed -n 's/^Server Version: //p')"
fi

# Every core busy for the whole soak; otherwise as many busy loops as asked for.
if [ "$soak" != 0 ]; then busy_loops="$(nproc)"; fi
for _ in $(seq "$busy_loops"); do
  sh -c 'while :; do :; done' &
  busy+=($!)
done
# The probe never records outside the soak, but keep it away from the real home all the same.
mkdir -p "$server/home"
HOME="$server/home" "$build/plimo_latency_probe" "${args[@]}"
