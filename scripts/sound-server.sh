#!/usr/bin/env bash
# A private PulseAudio server with virtual devices, for tests and for developers
# without a "Plimo Microphone".
#
#   scripts/sound-server.sh start DIR   start it (everything lives under DIR) and print
#                                       the environment its clients need: eval "$(...)"
#   scripts/sound-server.sh start DIR --no-devices
#                                       the same without any device (as a fresh desktop
#                                       without "Plimo Microphone" for the driver scripts)
#   scripts/sound-server.sh start DIR --from FILE
#                                       the same with the devices of the PulseAudio
#                                       startup file FILE instead (as a login that reads
#                                       a user's default.pa would make them)
#   scripts/sound-server.sh start DIR --login HOME
#                                       the same with the devices of the default.pa
#                                       that PulseAudio itself picks for a login into
#                                       the home folder HOME (with the caller's
#                                       XDG_CONFIG_HOME, else HOME/.config)
#   scripts/sound-server.sh stop DIR    stop it
#   scripts/sound-server.sh env DIR     print the environment again
#
# Devices (description / server name):
#   "Plimo Microphone"   sink plimo_sink (mono float32 48000) and the source plimo_mic
#                        remapped from its monitor, as a Linux virtual microphone is made
#   "Test Mic Feed"      sink test_mic_feed: play into it, record "Monitor of Test Mic Feed"
#   "Test Remote Feed"   sink test_remote_feed, for the remote party
#   "Test Speakers"      stereo sink test_speakers, the default sink
set -euo pipefail

usage() {
  echo "usage: $0 start DIR [--no-devices | --from FILE | --login HOME] | stop DIR | env DIR" >&2
  exit 2
}
devices=yes
if [ $# -eq 3 ] && [ "$1" = start ] && [ "$3" = --no-devices ]; then
  devices=no
elif [ $# -eq 4 ] && [ "$1" = start ] && [ "$3" = --from ]; then
  devices=from
  from="$(cd "$(dirname "$4")" && pwd)/$(basename "$4")"
elif [ $# -eq 4 ] && [ "$1" = start ] && [ "$3" = --login ]; then
  devices=login
  login_home="$4"
elif [ $# -ne 2 ]; then
  usage
fi
action="$1"
mkdir -p "$2"
dir="$(cd "$2" && pwd)"

export PULSE_RUNTIME_PATH="$dir/runtime"
export PULSE_STATE_PATH="$dir/state"
export PULSE_CONFIG="$dir/daemon.conf"
export PULSE_CLIENTCONFIG="$dir/client.conf"
export PULSE_SERVER="unix:$dir/runtime/native"
export PULSE_COOKIE="$dir/cookie"
socket="$dir/runtime/native"

print_env() {
  for name in PULSE_SERVER PULSE_RUNTIME_PATH PULSE_STATE_PATH PULSE_CONFIG PULSE_CLIENTCONFIG PULSE_COOKIE; do
    printf 'export %s=%q\n' "$name" "${!name}"
  done
}

answers() { [ -S "$socket" ] && pactl info >/dev/null 2>&1; }

# The daemon's pid while it is really running: a daemonised server lingers as a
# zombie for a second or two after exiting, which counts as stopped.
live_pid() {
  local pid state
  pid="$(cat "$dir/runtime/pid" 2>/dev/null)" || return 1
  [ -n "$pid" ] || return 1
  state="$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" || return 1
  [ -n "$state" ] && [ "$state" != Z ] || return 1
  echo "$pid"
}

# A null sink; norewinds=1 keeps monitor recordings whole and in real time.
null_sink() {  # name description channels
  echo "load-module module-null-sink sink_name=$1 format=float32le rate=48000 channels=$3 norewinds=1" \
    "sink_properties=\"device.description='$2'\""
}

start() {
  if answers; then
    print_env
    return 0
  fi
  mkdir -p "$dir/runtime" "$dir/state" "$dir/home"
  chmod 700 "$dir/runtime"
  rm -f "$socket" "$dir/runtime/pid"

  # Do not set local-server-type here: the daemon would then skip the -F script.
  # No shared memory: audio goes through the socket. With it, PulseAudio 16 aborts
  # now and then when a client ends while it streams ("Assertion
  # 'pa_atomic_load(&b->pool->stat.n_imported) > 0' failed" in pulse.log), and from
  # then on every connection is refused.
  cat >"$dir/daemon.conf" <<EOF
default-sample-format = float32le
default-sample-rate = 48000
alternate-sample-rate = 48000
avoid-resampling = yes
exit-idle-time = -1
realtime-scheduling = no
high-priority = no
flat-volumes = no
enable-shm = no
EOF
  echo "autospawn = no" >"$dir/client.conf"
  {
    echo ".fail"
    echo "load-module module-native-protocol-unix socket=$socket auth-anonymous=1 auth-cookie-enabled=0"
  } >"$dir/devices.pa"
  if [ "$devices" = from ]; then
    echo ".include $from" >>"$dir/devices.pa"
  elif [ "$devices" = yes ]; then
    {
      null_sink plimo_sink "Plimo Microphone" 1
      echo "load-module module-remap-source source_name=plimo_mic master=plimo_sink.monitor" \
        "master_channel_map=mono channel_map=mono source_properties=\"device.description='Plimo Microphone'\""
      null_sink test_mic_feed "Test Mic Feed" 1
      null_sink test_remote_feed "Test Remote Feed" 1
      null_sink test_speakers "Test Speakers" 2
      echo "set-default-sink test_speakers"
    } >>"$dir/devices.pa"
  fi

  # The daemon never sees the caller's home, session bus or configuration; a login
  # sees its own home and the XDG_CONFIG_HOME it was given (as a login with that
  # setting would), and reads the default.pa it finds there first.
  local home="$dir/home" config_home="$dir/home/.config" default_script=-n
  if [ "$devices" = login ]; then
    home="$login_home" config_home="${XDG_CONFIG_HOME:-$login_home/.config}" default_script=""
  fi
  if ! HOME="$home" XDG_CONFIG_HOME="$config_home" XDG_RUNTIME_DIR="$dir/runtime" \
    DBUS_SESSION_BUS_ADDRESS=disabled: \
    pulseaudio $default_script -F "$dir/devices.pa" --daemonize=yes --use-pid-file=yes \
      --exit-idle-time=-1 --high-priority=no --realtime=no \
      --log-target="file:$dir/pulse.log" >/dev/null 2>&1; then
    echo "sound-server: pulseaudio failed to start; see $dir/pulse.log" >&2
    tail -n 20 "$dir/pulse.log" >&2 2>/dev/null || true
    return 1
  fi
  # It usually answers at once; allow a slow machine five seconds.
  for _ in $(seq 100); do
    if answers; then
      print_env
      return 0
    fi
    sleep 0.05
  done
  echo "sound-server: pulseaudio did not answer on $socket; see $dir/pulse.log" >&2
  stop
  return 1
}

stop() {
  local pid
  if [ -S "$socket" ]; then
    pactl exit >/dev/null 2>&1 || true
  fi
  for _ in $(seq 100); do
    pid="$(live_pid)" || break
    sleep 0.05
  done
  if pid="$(live_pid)"; then
    kill -TERM "$pid" 2>/dev/null || true
    sleep 0.2
    if pid="$(live_pid)"; then kill -KILL "$pid" 2>/dev/null || true; fi
  fi
  rm -f "$socket"
}

case "$action" in
  start) start ;;
  stop) stop ;;
  env) print_env ;;
  *) usage ;;
esac
