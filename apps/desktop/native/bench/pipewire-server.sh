#!/usr/bin/env bash
# A private PipeWire (with its PulseAudio layer) holding the same devices as
# scripts/sound-server.sh, for bench/latency.sh --pipewire. Benchmarks only: the
# tests run on PulseAudio.
#
#   bench/pipewire-server.sh start DIR   start it under DIR and print the client environment
#   bench/pipewire-server.sh stop DIR    stop what start started
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 start|stop DIR" >&2; exit 2; }
action="$1"
mkdir -p "$2"
dir="$(cd "$2" && pwd)"

export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" XDG_CONFIG_HOME="$dir/home/.config"
export XDG_STATE_HOME="$dir/home/.local/state" XDG_DATA_HOME="$dir/home/.local/share"
export PULSE_SERVER="unix:$dir/runtime/pulse/native" PULSE_CLIENTCONFIG="$dir/client.conf"

null_sink() {  # name description channels
  pactl load-module module-null-sink "sink_name=$1" format=float32le rate=48000 "channels=$3" \
    "sink_properties=\"device.description='$2'\"" >/dev/null
}

start() {
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" "$XDG_STATE_HOME" "$XDG_DATA_HOME"
  chmod 700 "$XDG_RUNTIME_DIR"
  echo "autospawn = no" >"$PULSE_CLIENTCONFIG"
  dbus-daemon --session --fork --print-pid --address="unix:path=$dir/bus" >"$dir/dbus.pid"
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus"
  for daemon in pipewire wireplumber pipewire-pulse; do
    "$daemon" >"$dir/$daemon.log" 2>&1 &
    echo $! >"$dir/$daemon.pid"
    sleep 0.3
  done
  for _ in $(seq 100); do
    if pactl info >/dev/null 2>&1; then break; fi
    sleep 0.1
  done
  pactl info >/dev/null 2>&1 || { echo "pipewire-pulse did not answer; see $dir/*.log" >&2; stop; return 1; }
  null_sink plimo_sink "Plimo Microphone" 1
  pactl load-module module-remap-source source_name=plimo_mic master=plimo_sink.monitor \
    master_channel_map=mono channel_map=mono "source_properties=\"device.description='Plimo Microphone'\"" >/dev/null
  null_sink test_mic_feed "Test Mic Feed" 1
  null_sink test_remote_feed "Test Remote Feed" 1
  null_sink test_speakers "Test Speakers" 2
  pactl set-default-sink test_speakers
  # The nodes appear asynchronously.
  for _ in $(seq 50); do
    if pactl list short sinks | grep -q test_speakers; then break; fi
    sleep 0.1
  done
  for name in PULSE_SERVER PULSE_CLIENTCONFIG; do printf 'export %s=%q\n' "$name" "${!name}"; done
}

stop() {
  for daemon in pipewire-pulse wireplumber pipewire dbus; do
    if pid="$(cat "$dir/$daemon.pid" 2>/dev/null)" && [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  done
}

case "$action" in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop DIR" >&2; exit 2 ;;
esac
