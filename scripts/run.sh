#!/usr/bin/env bash
# Installs what is missing, builds the page and the native core, and starts Plimo Desktop.
# Arguments are passed on to the program.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
app="$root/apps/desktop/native/build/plimo-desktop"

# The program is one window; without a display it cannot start, so say so before
# spending minutes on a build.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display found (DISPLAY and WAYLAND_DISPLAY are both empty)." >&2
  echo "run: Plimo Desktop opens a window; start it from a graphical session." >&2
  exit 1
fi

bash "$root/scripts/setup.sh"
PLIMO_BUILD_DIR="$root/apps/desktop/native/build" bash "$root/scripts/build.sh"

if [ ! -x "$app" ]; then
  echo "run: the build did not produce $app" >&2
  exit 1
fi

# Call applications need the virtual microphone: the engine plays into its sink and
# they record from its source. Only report how to get it: changing the user's sound
# server is their decision.
has_plimo_microphone() {
  local kind listing
  for kind in sinks sources; do
    listing="$(LC_ALL=C pactl list "$kind" 2>/dev/null)" || return 1
    grep -q '^[[:space:]]*Description: Plimo Microphone$' <<<"$listing" || return 1
  done
}
if ! command -v pactl >/dev/null 2>&1; then
  echo "run: pactl is not installed, so the \"Plimo Microphone\" device could not be checked."
elif ! LC_ALL=C pactl info >/dev/null 2>&1; then
  echo "run: no sound server answers (PulseAudio or PipeWire); the device list will be empty."
elif ! has_plimo_microphone; then
  echo "run: your sound server has no \"Plimo Microphone\" device yet."
  if [ -f "$root/scripts/install-driver.sh" ]; then
    echo "run: create it with:  bash $root/scripts/install-driver.sh"
  else
    echo "run: create it with:"
    cat <<'HOWTO'
  pactl load-module module-null-sink sink_name=plimo_sink channels=1 "sink_properties=\"device.description='Plimo Microphone'\""
  pactl load-module module-remap-source source_name=plimo_mic master=plimo_sink.monitor master_channel_map=mono channel_map=mono "source_properties=\"device.description='Plimo Microphone'\""
HOWTO
  fi
fi

exec "$app" "$@"
