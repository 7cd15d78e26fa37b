#!/usr/bin/env bash
# A PipeWire with its PulseAudio layer started as a login into a home folder starts
# it: the layer reads the drop-ins in the login's pipewire-pulse.conf.d, under the
# caller's XDG_CONFIG_HOME when that is set, else under HOME/.config. For the
# driver tests, which ask it what devices the login made.
#
#   pipewire-login.sh start DIR HOME   start it (its sockets under DIR) and print the
#                                      PulseAudio server address once its start-up
#                                      commands have made their devices
#   pipewire-login.sh stop DIR         stop what start started
#
# The language of the login (the order in which the drop-ins run follows it) comes
# from LANG and LOCPATH. The layer's own configuration is the one Debian's
# pipewire-pulse package ships, reduced to what makes it serve, and written into
# that configuration folder, where PipeWire reads it first: that package is not
# installed for the tests, since it would start itself at every login of the
# machine's users.
set -euo pipefail
usage() { echo "usage: $0 start DIR HOME | stop DIR" >&2; exit 2; }
[ $# -ge 2 ] || usage
action="$1"
mkdir -p "$2"
dir="$(cd "$2" && pwd)"

stop() {
  local daemon pid
  for daemon in pulse graph; do
    if pid="$(cat "$dir/$daemon.pid" 2>/dev/null)" && [ -n "$pid" ]; then
      kill "$pid" 2>/dev/null || true
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      rm -f "$dir/$daemon.pid"
    fi
  done
}

start() {
  local home="$1" server="unix:$dir/runtime/pulse/native" sinks="" settled
  export HOME="$home" XDG_CONFIG_HOME="${XDG_CONFIG_HOME:-$home/.config}" XDG_RUNTIME_DIR="$dir/runtime"
  export XDG_STATE_HOME="$dir/state" DBUS_SESSION_BUS_ADDRESS=disabled:
  # The sockets go where a login puts them, not where a private PulseAudio of the
  # caller has its own.
  unset PULSE_SERVER PULSE_RUNTIME_PATH PULSE_STATE_PATH PULSE_CONFIG PULSE_CLIENTCONFIG PULSE_COOKIE
  unset PIPEWIRE_REMOTE PIPEWIRE_CONFIG_DIR PIPEWIRE_RUNTIME_DIR
  mkdir -p "$XDG_RUNTIME_DIR" "$XDG_STATE_HOME" "$XDG_CONFIG_HOME/pipewire"
  chmod 700 "$XDG_RUNTIME_DIR"
  cat >"$XDG_CONFIG_HOME/pipewire/pipewire-pulse.conf" <<'CONF'
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.*       = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-protocol-pulse }
]
pulse.cmd = [
    { cmd = "load-module" args = "module-always-sink" flags = [ ] }
]
pulse.properties = {
    server.address = [ "unix:native" ]
}
CONF
  pipewire >"$dir/graph.log" 2>&1 &
  echo $! >"$dir/graph.pid"
  for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] && break; sleep 0.05; done
  pipewire -c pipewire-pulse.conf >"$dir/pulse.log" 2>&1 &
  echo $! >"$dir/pulse.pid"
  for _ in $(seq 100); do pactl -s "$server" info >/dev/null 2>&1 && break; sleep 0.05; done
  pactl -s "$server" info >/dev/null 2>&1 || { echo "pipewire-login: no answer; see $dir/*.log" >&2; stop; return 1; }
  # The start-up commands make their devices one after the other: wait until the
  # list has stayed the same a while.
  settled=0
  for _ in $(seq 50); do
    local now
    now="$(pactl -s "$server" list short sinks; pactl -s "$server" list short sources)"
    if [ -n "$now" ] && [ "$now" = "$sinks" ]; then
      settled=$((settled + 1))
      [ "$settled" -lt 3 ] || break
    else
      settled=0 sinks="$now"
    fi
    sleep 0.1
  done
  echo "$server"
}

case "$action" in
  start) [ $# -eq 3 ] || usage; start "$3" ;;
  stop) [ $# -eq 2 ] || usage; stop ;;
  *) usage ;;
esac
