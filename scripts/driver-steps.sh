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
# Both change nothing when run again, and both are all or nothing: a run that fails
# puts back the devices and files it changed, so the configuration never says more
# or less than the window shows. One run at a time per user: a second one waits for
# the first, then finds its work done. Install repairs a login configuration it
# finds broken (a block without its include, an include of another path, a missing
# file). pactl speaks to PulseAudio and to PipeWire's PulseAudio layer alike. On
# failure the last line of standard error says why.
#
# PLIMO_SYSTEM_DEFAULT_PA names the system's default.pa (/etc/pulse/default.pa);
# tests point it elsewhere.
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
system_default_pa="${PLIMO_SYSTEM_DEFAULT_PA:-/etc/pulse/default.pa}"
created_header="# Created by Plimo Desktop's install-driver.sh: the system's configuration, then the virtual microphone."
# The block in default.pa. The second first line marks a block after a last line
# without a line break: the break added before it goes again with the block.
block_begin="### Plimo Microphone (install-driver.sh; uninstall-driver.sh removes these lines)"
block_begin_joined="### Plimo Microphone (install-driver.sh; uninstall-driver.sh removes these lines and the line break above)"
block_end="### end of Plimo Microphone"
# How long a run waits for another one to finish.
lock_wait_seconds=60

# --- Failing and undoing -----------------------------------------------------
# What this run changed, newest last, so that a failure can put it back:
#   unload ID          a module it loaded
#   restore OLD PATH   PATH replaced or removed; OLD holds what was there
#   remove PATH        PATH is new
#   rmdir DIR          DIR is new
undo_kind=() undo_a=() undo_b=()
staged=()  # new files not yet in place: removed whatever happens
failure=""

fail() {
  failure="$*"
  exit 1
}
warn() { echo "$*" >&2; }
will_undo() {
  undo_kind+=("$1")
  undo_a+=("$2")
  undo_b+=("${3:-}")
}

undo() {
  local i
  for ((i = ${#undo_kind[@]} - 1; i >= 0; i--)); do
    case "${undo_kind[i]}" in
      unload) pa unload-module "${undo_a[i]}" >/dev/null 2>&1 ;;
      restore) mv -fT -- "${undo_a[i]}" "${undo_b[i]}" 2>/dev/null ;;
      remove) rm -f -- "${undo_a[i]}" 2>/dev/null ;;
      # A folder that others have put files in since stays.
      rmdir) rmdir -- "${undo_a[i]}" 2>/dev/null || true ;;
    esac || failure="$failure (and could not put back ${undo_b[i]:-${undo_a[i]}})"
  done
}

# The one way out: a failed run is undone, a finished one drops what it kept for
# undoing. The reason comes last, after any warning.
finish() {
  local status=$?
  trap - EXIT INT TERM HUP
  set +e
  ((${#staged[@]} == 0)) || rm -f -- "${staged[@]}"
  if [ "$status" -ne 0 ]; then
    undo
  else
    local i
    for ((i = 0; i < ${#undo_kind[@]}; i++)); do
      [ "${undo_kind[i]}" != restore ] || rm -f -- "${undo_a[i]}"
    done
  fi
  [ -z "$failure" ] || echo "$failure" >&2
  exit "$status"
}
trap finish EXIT
trap 'fail "The driver steps were interrupted"' INT TERM HUP

# --- The sound server ----------------------------------------------------------
# pactl with a bound on its wait: a server that accepts but never answers must not
# keep the window's installer waiting. It does not inherit the lock: a sound server
# it starts must not hold it.
pa() { LC_ALL=C timeout 10 pactl "$@" 9>&-; }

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

# --- One run at a time ---------------------------------------------------------
take_lock() {
  local dir="${XDG_RUNTIME_DIR:-}"
  [[ "$dir" == /* ]] && [ -d "$dir" ] && [ -w "$dir" ] || dir=/tmp
  local lock
  lock="$dir/plimo-microphone-$(id -u).lock"
  { exec 9>>"$lock"; } 2>/dev/null || fail "Cannot open the lock file $lock"
  flock -w "$lock_wait_seconds" 9 ||
    fail "Another install or uninstall of \"$name\" is still running: try again when it has finished"
}

# --- Files, written beside their place and renamed into it ----------------------
# Paths as they appear in messages: a line break shown as \n.
shown() {
  local text="${1//$'\n'/\\n}"
  printf '%s' "${text//$'\r'/\\r}"
}
# Creates the missing folders above a file, each to be removed again on failure.
make_folders() {  # folder, the file they are for
  local dir="$1" missing=() error
  while [ ! -e "$dir" ] && [ ! -L "$dir" ]; do
    missing=("$dir" ${missing[@]+"${missing[@]}"})
    dir="$(dirname -- "$dir")"
  done
  [ -d "$dir" ] || fail "Cannot write $(shown "$2"): Not a directory"
  for dir in ${missing[@]+"${missing[@]}"}; do
    error="$(mkdir -- "$dir" 2>&1)" || fail "Cannot write $(shown "$2"): ${error##*: }"
    will_undo rmdir "$dir"
  done
}
# Where a file is really written, in `real`: through a link to an existing file,
# never over the link itself.
real=""
resolve() {  # path
  real="$1"
  [ -L "$1" ] || return 0
  [ -e "$1" ] || fail "Cannot write $(shown "$1"): it is a link to a missing file"
  real="$(readlink -f -- "$1")"
}
# A new copy of `path` beside it, to be filled by the caller and put in place by
# `put_in_place`; the copy keeps the mode of the file it replaces.
staged_copy=""
stage() {  # path
  local mode
  resolve "$1"
  if [ -e "$real" ]; then
    [ -f "$real" ] || fail "Cannot write $(shown "$1"): Not a regular file"
    [ -w "$real" ] || fail "Cannot write $(shown "$1"): Permission denied"
  else
    make_folders "$(dirname -- "$real")" "$1"
  fi
  staged_copy="$(mktemp -- "$(dirname -- "$real")/.$(basename -- "$real").XXXXXX" 2>&1)" ||
    fail "Cannot write $(shown "$1"): ${staged_copy##*: }"
  staged+=("$staged_copy")
  if [ -e "$real" ]; then
    mode="$(stat -c %a -- "$real")"
  else
    mode="$(printf '%o' $((0666 & ~$(umask))))"
  fi
  chmod "$mode" -- "$staged_copy"
}
# The name beside `path` under which this run keeps what was there, for an undo.
kept_aside() { printf '%s/.%s.plimo-old-%s' "$(dirname -- "$1")" "$(basename -- "$1")" "$$"; }
# Renames the staged copy over `path` (keeping what was there for an undo), or
# drops it when nothing would change.
put_in_place() {  # staged copy, path
  local old error
  resolve "$2"
  if [ -f "$real" ] && cmp -s -- "$1" "$real"; then
    rm -f -- "$1"
    return 0
  fi
  if [ -e "$real" ]; then
    old="$(kept_aside "$real")"
    error="$(ln -f -- "$real" "$old" 2>&1)" || fail "Cannot write $(shown "$2"): ${error##*: }"
    will_undo restore "$old" "$real"
  else
    will_undo remove "$real"
  fi
  error="$(mv -fT -- "$1" "$real" 2>&1)" || fail "Cannot write $(shown "$2"): ${error##*: }"
}
# Moves the file or link `path` aside (so that an undo can bring it back) when it
# is there.
take_away() {  # path
  [ -f "$1" ] || [ -L "$1" ] || return 0
  local old error
  old="$(kept_aside "$1")"
  error="$(mv -fT -- "$1" "$old" 2>&1)" || fail "Cannot remove $(shown "$1"): ${error##*: }"
  will_undo restore "$old" "$1"
}

# --- default.pa -----------------------------------------------------------------
has_block() { [ -f "$default_pa" ] && grep -qaxF -e "$block_begin" -e "$block_begin_joined" -- "$default_pa"; }
holds_nul() { ! tr -d '\000' <"$1" | cmp -s - "$1"; }
# The file behind the user's default.pa, in `real`, when it can be rewritten line by line.
readable_default_pa() {
  resolve "$default_pa"
  [ -f "$real" ] || fail "Cannot write $(shown "$default_pa"): Not a regular file"
  [ -r "$real" ] || fail "Cannot read $(shown "$default_pa"): Permission denied"
  ! holds_nul "$real" || fail "Cannot change $(shown "$default_pa"): it holds a NUL byte"
}
# The default.pa that install creates when the user has none.
created_default_pa() { printf '%s\n' "$created_header" ".include $system_default_pa"; }

# default.pa from `source` in one pass: "strip" takes our blocks out, leaving the
# user's own bytes as they were; "put" leaves one block that includes our file,
# where the first block was (at the end when there was none). A block runs from a
# first line to the next last line; a first line with no last line before the next
# first line is no block: what follows it may be the user's.
rewrite_default_pa() {  # strip|put, source
  local ends_with_break=1
  [ ! -s "$2" ] || [ -z "$(tail -c 1 -- "$2")" ] || ends_with_break=0
  PLIMO_BEGIN="$block_begin" PLIMO_BEGIN_JOINED="$block_begin_joined" PLIMO_END="$block_end" \
    PLIMO_INCLUDE=".include $pulse_file" LC_ALL=C awk -v mode="$1" -v ends_with_break="$ends_with_break" '
    { line[NR] = $0 }
    END {
      b = ENVIRON["PLIMO_BEGIN"]; bj = ENVIRON["PLIMO_BEGIN_JOINED"]; e = ENVIRON["PLIMO_END"]
      n = NR
      end_at = begin_at = 0
      for (i = n; i >= 1; i--) {
        if (line[i] == e) end_at = i
        if (line[i] == b || line[i] == bj) begin_at = i
        next_end[i] = end_at; next_begin[i] = begin_at
      }
      m = 0; at = -1
      for (i = 1; i <= n; i++) {
        if (next_begin[i] == i && i < n && next_end[i + 1] > 0 &&
            (next_begin[i + 1] == 0 || next_begin[i + 1] > next_end[i + 1])) {
          if (at < 0) at = m
          i = next_end[i + 1]
          continue
        }
        kept[++m] = line[i]; from[m] = i
      }
      # The last kept line keeps its line break, unless the break was added with a
      # block that followed it.
      last_break = m > 0 && (from[m] < n || ends_with_break)
      if (m > 0 && from[m] < n && line[from[m] + 1] == bj) last_break = 0
      for (j = 1; j <= m; j++) {
        if (mode == "put" && at >= 0 && at < m && j == at + 1) put_block(b)
        printf "%s", kept[j]
        if (j < m || last_break) printf "\n"
      }
      if (mode == "put" && (at < 0 || at >= m)) {
        if (m > 0 && !last_break) { printf "\n"; put_block(bj) } else put_block(b)
      }
    }
    function put_block(first) { printf "%s\n%s\n%s\n", first, ENVIRON["PLIMO_INCLUDE"], e }
  ' "$2"
}

# --- Install and uninstall -------------------------------------------------------
# Everything the login configuration needs, staged beside its place.
stage_login_configuration() {  # bundle; sets the pairs in `to_put`
  to_put=()
  # PulseAudio reads the user's default.pa instead of the system's: when there is
  # none, one is created that includes the system's first.
  if [ -e "$default_pa" ] || [ -L "$default_pa" ] || [ -f "$system_default_pa" ]; then
    stage "$pulse_file"
    cp -- "$1/plimo-microphone.pa" "$staged_copy" || fail "Cannot write $(shown "$pulse_file")"
    to_put+=("$staged_copy" "$pulse_file")

    local source=/dev/null
    if [ -e "$default_pa" ] || [ -L "$default_pa" ]; then
      readable_default_pa
      source="$real"
    fi
    stage "$default_pa"
    {
      [ "$source" != /dev/null ] || created_default_pa
      rewrite_default_pa put "$source"
    } >"$staged_copy" || fail "Cannot write $(shown "$default_pa")"
    to_put+=("$staged_copy" "$default_pa")
  fi
  stage "$pipewire_file"
  cp -- "$1/plimo-microphone.conf" "$staged_copy" || fail "Cannot write $(shown "$pipewire_file")"
  to_put+=("$staged_copy" "$pipewire_file")
}

install() {  # bundle, [--no-persist]
  local bundle="$1" keep=yes
  [ "${2:-}" != --no-persist ] || keep=no
  local file
  for file in plimo-microphone.pa plimo-microphone.conf; do
    [ -f "$bundle/$file" ] || fail "$bundle has no $file: build it again with scripts/build-driver.sh"
  done
  if [ "$keep" = yes ]; then
    # PulseAudio reads a line break as the end of the .include line: the rest of
    # the path would be read as a command of its own at the next login.
    case "$pulse_file" in
      /*) ;;
      *) fail "Cannot install \"$name\": the configuration folder $(shown "$config_home") is not an absolute path" ;;
    esac
    case "$pulse_file" in
      *$'\n'* | *$'\r'*)
        fail "Cannot install \"$name\": the configuration folder $(shown "$config_home") holds a line break"
        ;;
    esac
  fi
  take_lock
  # Nothing is written unless a server takes the device now.
  require_server
  local to_put=()
  [ "$keep" = no ] || stage_login_configuration "$bundle"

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
    [[ "$out" =~ ^[0-9]+$ ]] && will_undo unload "$out"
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

  local i
  for ((i = 0; i < ${#to_put[@]}; i += 2)); do put_in_place "${to_put[i]}" "${to_put[i + 1]}"; done
  if [ "$created" -gt 0 ]; then
    echo "created \"$name\" in the running sound server"
  else
    echo "\"$name\" already exists in the running sound server"
  fi
  [ "$keep" = no ] || echo "\"$name\" will be created at every login (configuration in $(shown "$config_home"))"
}

uninstall() {
  take_lock
  # default.pa without our blocks, byte for byte as the user left it; or gone when
  # it held only what install created.
  if has_block; then
    readable_default_pa
    local source="$real"
    stage "$default_pa"
    rewrite_default_pa strip "$source" >"$staged_copy" || fail "Cannot write $(shown "$default_pa")"
    if [ "$(cat -- "$staged_copy" && printf x)" = "$(created_default_pa && printf x)" ]; then
      take_away "$default_pa"  # ours alone: the system's applies again
    else
      put_in_place "$staged_copy" "$default_pa"
    fi
  fi
  take_away "$pulse_file"
  take_away "$pipewire_file"

  if ! command -v pactl >/dev/null 2>&1 || ! pa info >/dev/null 2>&1; then
    echo "\"$name\" is no longer created at login"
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
  echo "\"$name\" is no longer created at login"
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
