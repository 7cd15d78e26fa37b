#!/usr/bin/env bash
# The install and uninstall steps of the virtual microphone "Plimo Microphone", for
# the current user and without administrator rights. The one implementation: the
# window's installer carries this file inside the program and runs it with bash,
# scripts/install-driver.sh and scripts/uninstall-driver.sh run it from here.
#
#   driver-steps.sh install BUNDLE [--no-persist]
#       creates the device from BUNDLE (PlimoMic.driver) in the running sound server
#       now, and at every login (the user's own sound-server configuration) unless
#       --no-persist; the default input and output stay as they are
#   driver-steps.sh uninstall
#       removes the device from the login configuration and from the running server;
#       needs no bundle
#
# Both change nothing when run again. pactl speaks to PulseAudio and to PipeWire's
# PulseAudio layer alike. On failure the last line of standard error says why.
set -euo pipefail

name="Plimo Microphone"
home="${HOME:-}"
[ -n "$home" ] || home="$(getent passwd "$(id -u)" | cut -d: -f6)"
config_home="${XDG_CONFIG_HOME:-}"
# A relative XDG path is invalid by the base-directory rules and is ignored.
[[ "$config_home" == /* ]] || config_home="$home/.config"
pulse_dir="$config_home/pulse"
default_pa="$pulse_dir/default.pa"
pulse_file="$pulse_dir/plimo-microphone.pa"
pipewire_file="$config_home/pipewire/pipewire-pulse.conf.d/plimo-microphone.conf"
system_default_pa=/etc/pulse/default.pa
created_header="# Created by Plimo Desktop's install-driver.sh: the system's configuration, then the virtual microphone."
system_include=".include $system_default_pa"
# The block in default.pa. The second first line marks a block after a last line
# without a line break: the break added before it goes again with the block.
block_begin="### Plimo Microphone (install-driver.sh; uninstall-driver.sh removes these lines)"
block_begin_joined="### Plimo Microphone (install-driver.sh; uninstall-driver.sh removes these lines and the line break above)"
block_end="### end of Plimo Microphone"

fail() {
  echo "$*" >&2
  exit 1
}
warn() { echo "$*" >&2; }

# pactl with a bound on its wait: a server that accepts but never answers must not
# keep the window's installer waiting.
pa() { LC_ALL=C timeout 10 pactl "$@"; }

server_info=""
require_server() {
  command -v pactl >/dev/null 2>&1 || fail "pactl is not installed (Debian: apt-get install pulseaudio-utils)"
  server_info="$(pa info 2>/dev/null)" || fail "No sound server answers (PulseAudio or PipeWire)"
}

# Every sink or source ("sinks", "sources"): owner module, name and description, tab-separated.
devices() {
  pa list "$1" | awk -F': ' '
    function flush() { if (seen) printf "%s\t%s\t%s\n", owner, dev, desc; seen = 0; owner = dev = desc = "" }
    /^(Sink|Source) #/ { flush(); seen = 1; next }
    /^\tName: / { dev = substr($0, index($0, ": ") + 2) }
    /^\tDescription: / { desc = substr($0, index($0, ": ") + 2) }
    /^\tOwner Module: / { owner = substr($0, index($0, ": ") + 2) }
    END { flush() }'
}
# The owner modules of the devices of `kind` that are "Plimo Microphone", by
# description or by the name our bundle gives them.
plimo_modules() {  # kind, server name
  devices "$1" | awk -F'\t' -v n="$2" -v d="$name" '($2 == n || $3 == d) && $1 ~ /^[0-9]+$/ { print $1 }' | sort -un
}

# "(null)": the server has no such device, so there is no choice to keep.
default_of() { sed -n "s/^Default $1: //p" <<<"$2" | grep -vxF '(null)' || true; }

has_block() { [ -f "$default_pa" ] && grep -qxF -e "$block_begin" -e "$block_begin_joined" "$default_pa"; }

put_file() {  # source, destination
  local error
  error="$(mkdir -p "$(dirname "$2")" 2>&1 && cp "$1" "$2" 2>&1)" || fail "Cannot write $2: ${error##*: }"
}

persist() {  # bundle
  put_file "$1/plimo-microphone.conf" "$pipewire_file"
  # PulseAudio reads the user's default.pa instead of the system's: include the
  # system's first when creating it.
  [ -f "$default_pa" ] || [ -f "$system_default_pa" ] || return 0
  put_file "$1/plimo-microphone.pa" "$pulse_file"
  has_block && return 0
  local error begin="$block_begin"
  if [ ! -e "$default_pa" ]; then
    error="$(printf '%s\n' "$created_header" "$system_include" 2>&1 >"$default_pa")" ||
      fail "Cannot write $default_pa: ${error##*: }"
  elif [ -s "$default_pa" ] && [ -n "$(tail -c 1 "$default_pa")" ]; then
    begin="$block_begin_joined"
  fi
  error="$( { [ "$begin" = "$block_begin" ] || echo; printf '%s\n' "$begin" ".include $pulse_file" "$block_end"; } \
    2>&1 >>"$default_pa")" || fail "Cannot write $default_pa: ${error##*: }"
}

# default.pa without our blocks, byte for byte as the user left it.
unpersist() {
  rm -f "$pipewire_file" "$pulse_file" 2>/dev/null || true
  [ -f "$pipewire_file" ] && fail "Cannot remove $pipewire_file"
  has_block || return 0
  local content kept="" line before rest
  content="$(cat "$default_pa" && printf x)" || fail "Cannot read $default_pa"
  content="${content%x}"
  while [ -n "$content" ]; do
    line="${content%%$'\n'*}"
    if [ "$line" = "$content" ]; then rest=""; else rest="${content#*$'\n'}"; fi
    # A block without its last line is left whole: what follows may be the user's.
    if { [ "$line" = "$block_begin" ] || [ "$line" = "$block_begin_joined" ]; } &&
      grep -qxF "$block_end" <<<"$rest"; then
      while [ "$line" != "$block_end" ]; do
        line="${rest%%$'\n'*}"
        if [ "$line" = "$rest" ]; then rest=""; else rest="${rest#*$'\n'}"; fi
      done
      [ "${content%%$'\n'*}" != "$block_begin_joined" ] || kept="${kept%$'\n'}"
    else
      kept+="$line"
      [ -z "$rest" ] && [ "${content: -1}" != $'\n' ] || kept+=$'\n'
    fi
    content="$rest"
  done
  if [ "$kept" = "$(printf '%s\n%s' "$created_header" "$system_include")"$'\n' ]; then
    rm -f "$default_pa" || fail "Cannot remove $default_pa"  # ours alone: the system's applies again
  else
    printf '%s' "$kept" 2>/dev/null >"$default_pa" || fail "Cannot write $default_pa"
  fi
}

install() {  # bundle, [--no-persist]
  local bundle="$1" keep=yes
  [ "${2:-}" != --no-persist ] || keep=no
  local file
  for file in plimo-microphone.pa plimo-microphone.conf; do
    [ -f "$bundle/$file" ] || fail "$bundle has no $file: build it again with scripts/build-driver.sh"
  done
  # Nothing is written unless a server takes the device now.
  require_server
  local sink_before source_before on_pipewire=no
  sink_before="$(default_of Sink "$server_info")"
  source_before="$(default_of Source "$server_info")"
  grep -q '^Server Name: .*PipeWire' <<<"$server_info" && on_pipewire=yes

  # The module lines of the bundle's PulseAudio file, each loaded unless its device exists.
  local keyword module args kind dev out created=0
  while read -r keyword module args; do
    [ "$keyword" = load-module ] || continue
    case "$module" in
      module-null-sink) kind=sinks dev="$(sed -n 's/.*sink_name=\([^ ]*\).*/\1/p' <<<"$args")" ;;
      *) kind=sources dev="$(sed -n 's/.*source_name=\([^ ]*\).*/\1/p' <<<"$args")" ;;
    esac
    out="$(plimo_modules "$kind" "$dev")" || fail "No sound server answers (PulseAudio or PipeWire)"
    [ -z "$out" ] || continue
    [ "$on_pipewire" = no ] || args="${args/ norewinds=1/}"
    out="$(pa load-module "$module" "$args" 2>&1)" || fail "The sound server did not create \"$name\": ${out:-pactl failed}"
    created=$((created + 1))
  done <"$bundle/plimo-microphone.pa"

  # A server that made the new device its default gets the user's choice back.
  if ! server_info="$(pa info 2>/dev/null)"; then
    warn "could not read the default input and output back from the sound server"
  else
    if [ -n "$sink_before" ] && [ "$(default_of Sink "$server_info")" != "$sink_before" ]; then
      pa set-default-sink "$sink_before" || warn "could not restore the default output $sink_before"
    fi
    if [ -n "$source_before" ] && [ "$(default_of Source "$server_info")" != "$source_before" ]; then
      pa set-default-source "$source_before" || warn "could not restore the default input $source_before"
    fi
  fi
  if [ "$created" -gt 0 ]; then
    echo "created \"$name\" in the running sound server"
  else
    echo "\"$name\" already exists in the running sound server"
  fi

  [ "$keep" = yes ] || return 0
  persist "$bundle"
  echo "\"$name\" will be created at every login (configuration in $config_home)"
}

uninstall() {
  unpersist
  echo "\"$name\" is no longer created at login"
  if ! command -v pactl >/dev/null 2>&1 || ! pa info >/dev/null 2>&1; then
    warn "no sound server answers, so nothing was removed from a running one"
    return 0
  fi
  # The source first: it records from the sink's monitor.
  local ids id removed=0
  ids="$(plimo_modules sources plimo_mic && plimo_modules sinks plimo_sink)" ||
    fail "The sound server did not list its devices"
  for id in $ids; do
    pa unload-module "$id" 2>/dev/null || fail "The sound server did not remove module $id of \"$name\""
    removed=$((removed + 1))
  done
  if [ "$removed" -gt 0 ]; then
    echo "removed \"$name\" from the running sound server"
  else
    echo "the running sound server has no \"$name\""
  fi
}

case "${1:-}/$#" in
  install/2 | install/3)
    [ $# -eq 2 ] || [ "$3" = --no-persist ] || fail "usage: $0 install BUNDLE [--no-persist]"
    install "$2" "${3:-}"
    ;;
  uninstall/1) uninstall ;;
  *) fail "usage: $0 install BUNDLE [--no-persist] | uninstall" ;;
esac
