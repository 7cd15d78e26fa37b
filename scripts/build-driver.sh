#!/usr/bin/env bash
# Builds the virtual-microphone bundle PlimoMic.driver into
# apps/desktop/native/target/driver/, where the installer looks for it, or into the
# folder given as the only argument.
#
#   scripts/build-driver.sh [OUT_DIR]
#
# On Linux "the driver" is sound-server configuration that publishes the device
# "Plimo Microphone": a null sink of that name, which the engine plays into, and a
# source of the same name remapped from the sink's monitor, which call applications
# record from. The bundle holds one file for PulseAudio and one drop-in for
# PipeWire's PulseAudio layer: data only. The steps that put them in place
# (driver-steps.sh) are carried by the program and run by scripts/install-driver.sh.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
[ $# -le 1 ] || {
  echo "usage: $0 [OUT_DIR]" >&2
  exit 2
}
out_dir="${1:-$root/apps/desktop/native/target/driver}"
bundle="$out_dir/PlimoMic.driver"

mkdir -p "$out_dir"
# Two builds at once would move one bundle into the other: one at a time.
exec 9>"$out_dir/.build.lock"
flock 9
# Built aside and moved in, so that nobody reads a half-written file.
work="$(mktemp -d "$out_dir/.PlimoMic.driver.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# 48000 Hz float mono, as the engine treats every sample; norewinds keeps what the
# source hears whole and in time (PulseAudio only: PipeWire has no rewinds).
sink_args="sink_name=plimo_sink format=float32le rate=48000 channels=1 norewinds=1"
sink_props="sink_properties=\"device.description='Plimo Microphone'\""
source_args="source_name=plimo_mic master=plimo_sink.monitor master_channel_map=mono channel_map=mono"
source_props="source_properties=\"device.description='Plimo Microphone'\""

cat >"$work/plimo-microphone.pa" <<PA
# "Plimo Microphone" for PulseAudio (included from the user's default.pa).
# A failure here must not keep the sound server from starting.
.nofail
load-module module-null-sink $sink_args $sink_props
load-module module-remap-source $source_args $source_props
PA

# SPA-JSON strings: the double quotes of the module arguments are escaped.
pipewire_args() { printf '%s' "$*" | sed 's/"/\\"/g'; }
cat >"$work/plimo-microphone.conf" <<CONF
# "Plimo Microphone" for PipeWire's PulseAudio layer (a pipewire-pulse.conf.d drop-in).
pulse.cmd = [
  { cmd = "load-module" args = "module-null-sink $(pipewire_args "${sink_args% norewinds=1}" "$sink_props")" flags = [ "nofail" ] }
  { cmd = "load-module" args = "module-remap-source $(pipewire_args "$source_args" "$source_props")" flags = [ "nofail" ] }
]
CONF

cat >"$work/README" <<'README'
PlimoMic.driver: the "Plimo Microphone" device for Linux sound servers.

  plimo-microphone.pa    PulseAudio: a null sink "Plimo Microphone" (plimo_sink) that
                         Plimo Desktop plays into, and a source of the same name
                         (plimo_mic) remapped from its monitor, that call applications
                         record from
  plimo-microphone.conf  the same for PipeWire (pipewire-pulse.conf.d drop-in)

Install for the current user (no administrator rights; the default input and output
stay as they are): the window's "Install Virtual Mic" button, or
                       bash scripts/install-driver.sh
Remove:                the window's "Uninstall Driver" button, or
                       bash scripts/uninstall-driver.sh
README

chmod 755 "$work"
if [ -d "$bundle" ] && [ ! -L "$bundle" ]; then
  # An install may be reading the bundle right now: each file is renamed over its
  # old copy, so that it reads the old file or the new one, never none.
  for file in "$work"/*; do mv -fT "$file" "$bundle/$(basename "$file")"; done
  rm -rf "$work"
else
  rm -rf "$bundle"
  mv "$work" "$bundle"
fi
trap - EXIT
echo "build-driver: built $bundle"
