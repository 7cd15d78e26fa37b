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

# The build shows what it compiles and every error, but not its bookkeeping: when
# nothing changed it says so in one line.
noise='^\[ *[0-9]+%\] Built target |^Consolidate compiler generated dependencies'
build_log="$(mktemp)"
set +e
PLIMO_BUILD_DIR="$root/apps/desktop/native/build" bash "$root/scripts/build.sh" 2>&1 |
  tee "$build_log" | grep -vE "$noise"
build_status=${PIPESTATUS[0]}
set -e
if [ "$build_status" -ne 0 ]; then
  rm -f "$build_log"
  echo "run: the build failed (see above)" >&2
  exit "$build_status"
fi
if ! grep -qvE "$noise" "$build_log"; then
  echo "run: build is up to date"
fi
rm -f "$build_log"

if [ ! -x "$app" ]; then
  echo "run: the build did not produce $app" >&2
  exit 1
fi

# The driver commands report the scripts relative to the native core's folder.
export PLIMO_PROJECT_DIR="${PLIMO_PROJECT_DIR-$root/apps/desktop/native}"

# Call applications need the virtual microphone: the engine plays into its sink and
# they record from its source. A missing one is created until the next login; the
# window's install button or scripts/install-driver.sh keeps it, and the default input
# and output stay as they are.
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
  if bash "$root/scripts/install-driver.sh" --no-persist >/dev/null; then
    echo "run: created the \"Plimo Microphone\" device until the next login (to keep it: the window's \"Install Virtual Mic\" button, or bash scripts/install-driver.sh)"
  else
    echo "run: could not create the \"Plimo Microphone\" device (see above)" >&2
  fi
fi

exec "$app" "$@"
