#!/usr/bin/env bash
# Prints the engine's figures: end-to-end latency from a microphone feed to the
# "Plimo Microphone" sink (noise suppression off and on), and the processing
# loop's CPU time per second of audio. A benchmark, not a test: nothing is judged.
#
#   bench/latency.sh            uses $PLIMO_BUILD_DIR (default apps/desktop/native/build)
#
# Builds plimo_latency_probe there, starts a private sound server in a temp
# folder, runs the probe against it and stops the server.
set -euo pipefail
native="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
root="$(cd "$native/../../.." && pwd)"
build="${PLIMO_BUILD_DIR:-$native/build}"

cmake -S "$native" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j4 --target plimo_latency_probe >/dev/null

server="$(mktemp -d /tmp/plimo-latency-XXXXXX)"
cleanup() {
  "$root/scripts/sound-server.sh" stop "$server" >/dev/null 2>&1 || true
  rm -rf "$server"
}
trap cleanup EXIT
eval "$("$root/scripts/sound-server.sh" start "$server")"
# The probe never records, but keep it away from the real home all the same.
HOME="$server/home" "$build/plimo_latency_probe"
