#!/usr/bin/env bash
# Installs the virtual microphone "Plimo Microphone" for the current user, without
# administrator rights: creates it now in the running sound server (through pactl,
# which speaks to PulseAudio and to PipeWire alike) and at every later login (the
# user's own sound-server configuration). Running it again changes nothing; the
# default input and output stay as they are.
#
#   scripts/install-driver.sh               now and at every login
#   scripts/install-driver.sh --no-persist  now only, until the next login
#
# Undo with scripts/uninstall-driver.sh.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bundle="$root/apps/desktop/native/target/driver/PlimoMic.driver"
# shellcheck source=driver-config.sh
source "$root/scripts/driver-config.sh"

persist=yes
case "${1:-}" in
  "") ;;
  --no-persist) persist=no ;;
  *)
    echo "usage: $0 [--no-persist]" >&2
    exit 2
    ;;
esac

bash "$root/scripts/build-driver.sh" >/dev/null

if [ "$persist" = yes ]; then
  mkdir -p "$pipewire_dropins"
  cp "$bundle/plimo-microphone.conf" "$pipewire_dropins/plimo-microphone.conf"
  # PulseAudio reads the user's default.pa instead of the system's: include the
  # system's first when creating it.
  if [ -f "$pulse_dir/default.pa" ] || [ -f /etc/pulse/default.pa ]; then
    mkdir -p "$pulse_dir"
    cp "$bundle/plimo-microphone.pa" "$pulse_dir/plimo-microphone.pa"
    if [ ! -f "$pulse_dir/default.pa" ]; then
      printf '%s\n' "$created_header" "$system_include" >"$pulse_dir/default.pa"
    fi
    if ! grep -qxF "$block_begin" "$pulse_dir/default.pa"; then
      [ ! -s "$pulse_dir/default.pa" ] || [ -z "$(tail -c 1 "$pulse_dir/default.pa")" ] ||
        echo >>"$pulse_dir/default.pa"
      printf '%s\n' "$block_begin" ".include $pulse_dir/plimo-microphone.pa" "$block_end" >>"$pulse_dir/default.pa"
    fi
  fi
  echo "install-driver: \"Plimo Microphone\" will be created at every login (configuration in $config_home)"
fi

if ! command -v pactl >/dev/null 2>&1; then
  echo "install-driver: pactl is not installed (Debian: apt-get install pulseaudio-utils), so the device could not be created now" >&2
  [ "$persist" = yes ] && exit 0 || exit 1
fi
if ! server_info="$(LC_ALL=C pactl info 2>/dev/null)"; then
  echo "install-driver: no sound server answers (PulseAudio or PipeWire), so the device could not be created now" >&2
  [ "$persist" = yes ] && exit 0 || exit 1
fi

# "(null)": the server has no such device, so there is no choice to keep.
default_of() { sed -n "s/^Default $1: //p" <<<"$2" | grep -vxF '(null)' || true; }
sink_before="$(default_of Sink "$server_info")"
source_before="$(default_of Source "$server_info")"
on_pipewire=no
grep -q '^Server Name: .*PipeWire' <<<"$server_info" && on_pipewire=yes

# The module lines of the bundle's PulseAudio file, each loaded unless its device exists.
created=0
while read -r keyword module args; do
  [ "$keyword" = load-module ] || continue
  case "$module" in
    module-null-sink) kind=sinks name="$(sed -n 's/.*sink_name=\([^ ]*\).*/\1/p' <<<"$args")" ;;
    *) kind=sources name="$(sed -n 's/.*source_name=\([^ ]*\).*/\1/p' <<<"$args")" ;;
  esac
  if LC_ALL=C pactl list short "$kind" | awk -v n="$name" '$2 == n { found = 1 } END { exit !found }'; then
    continue
  fi
  [ "$on_pipewire" = no ] || args="${args/ norewinds=1/}"
  pactl load-module "$module" "$args" >/dev/null
  created=$((created + 1))
done <"$bundle/plimo-microphone.pa"

# A server that made the new device its default gets the user's choice back.
server_info="$(LC_ALL=C pactl info)"
if [ -n "$sink_before" ] && [ "$(default_of Sink "$server_info")" != "$sink_before" ]; then
  pactl set-default-sink "$sink_before" || echo "install-driver: could not restore the default output $sink_before" >&2
fi
if [ -n "$source_before" ] && [ "$(default_of Source "$server_info")" != "$source_before" ]; then
  pactl set-default-source "$source_before" || echo "install-driver: could not restore the default input $source_before" >&2
fi

if [ "$created" -gt 0 ]; then
  echo "install-driver: created \"Plimo Microphone\" in the running sound server"
else
  echo "install-driver: \"Plimo Microphone\" already exists in the running sound server"
fi
