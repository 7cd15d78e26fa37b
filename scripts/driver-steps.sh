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
# Both change nothing when run again, and both are all or nothing: a run that fails,
# or that a signal (INT, TERM, HUP) interrupts at any moment, puts back the devices
# and files it changed, so the configuration never says more or less than the
# window shows. One run at a time per home folder: a second one waits for the
# first, then finds its work done, and sweeps away what runs that were killed
# outright left behind. Install repairs a login configuration it finds broken (a
# block without its include, an include of another path, a missing file). The block
# in default.pa includes our file only when it exists, so that no state of our
# files can keep PulseAudio from starting. pactl speaks to PulseAudio and to
# PipeWire's PulseAudio layer alike. On failure the last line of standard error
# says why.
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
# One spelling of the folder, the one the window compares with: doubled and
# trailing slashes dropped.
while [[ "$config_home" == *//* ]]; do config_home="${config_home//\/\//\/}"; done
[ "$config_home" = / ] || config_home="${config_home%/}"
pulse_dir="${config_home%/}/pulse"
default_pa="$pulse_dir/default.pa"
pulse_file="$pulse_dir/plimo-microphone.pa"
pipewire_dir="${config_home%/}/pipewire/pipewire-pulse.conf.d"
pipewire_file="$pipewire_dir/plimo-microphone.conf"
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
# What this run changes, newest last, so that a failure can put it back. Each entry
# is recorded before its change is made, and its undo takes either state, so that
# a run stopped between the two still ends whole:
#   unload_new KIND DEV     the devices of KIND named DEV were none: any now are ours
#   reload ID MODULE        module ID (MODULE: its name and arguments) was unloaded
#   restore OLD PATH        PATH was replaced or moved aside; OLD keeps what was there
#   remove PATH             PATH is new
#   rmdir DIR               DIR is new
undo_kind=() undo_a=() undo_b=()
staged=()  # new files not yet in place: removed whatever happens
failure=""
interrupted_text="The driver steps were interrupted"
# A signal is acted on at once, except while an entry is being recorded (`holding`)
# and once the run is ending (`finishing`): the undo is never cut short.
signalled="" holding="" finishing=""

# The reason goes to the standard error the run was given: a signal may end the run
# while a command's own is sent elsewhere.
exec 7>&2
fail() {
  failure="$*"
  # A command that failed because the signal reached it too says nothing true.
  [ -z "$signalled" ] || failure="$interrupted_text"
  finishing=1
  exit 1
}
warn() { echo "$*" >&2; }
on_signal() {
  signalled=1
  [ -n "$finishing" ] || [ -n "$holding" ] || fail "$interrupted_text"
}
will_undo() {
  holding=1
  undo_kind+=("$1")
  undo_a+=("$2")
  undo_b+=("${3:-}")
  holding=""
  [ -z "$signalled" ] || fail "$interrupted_text"
}

# Puts back what was kept aside as OLD, if the change was made at all.
put_back() {  # old, path
  [ -e "$1" ] || [ -L "$1" ] || return 0
  if [ "$1" -ef "$2" ]; then
    rm -f -- "$1"  # only kept aside: the file itself was never replaced
  else
    mv -fT -- "$1" "$2"
  fi
}
reload() {  # id, module name and arguments
  pa list short modules | awk -v id="$1" '$1 == id { found = 1 } END { exit !found }' && return 0
  local module="${2%% *}" arguments=""
  [ "$module" = "$2" ] || arguments="${2#* }"
  pa load-module "$module" ${arguments:+"$arguments"} >/dev/null
}
unload_new() {  # kind, server name
  local ids id
  ids="$(plimo_modules "$1" "$2")" || return 1
  for id in $ids; do pa unload-module "$id" || return 1; done
}

undo() {
  local i
  for ((i = ${#undo_kind[@]} - 1; i >= 0; i--)); do
    case "${undo_kind[i]}" in
      unload_new) unload_new "${undo_a[i]}" "${undo_b[i]}" >/dev/null 2>&1 ;;
      reload) reload "${undo_a[i]}" "${undo_b[i]}" >/dev/null 2>&1 ;;
      restore) put_back "${undo_a[i]}" "${undo_b[i]}" 2>/dev/null ;;
      remove) rm -f -- "${undo_a[i]}" 2>/dev/null ;;
      # A folder that others have put files in since stays.
      rmdir) [ ! -d "${undo_a[i]}" ] || rmdir -- "${undo_a[i]}" 2>/dev/null || true ;;
    esac || case "${undo_kind[i]}" in
      unload_new | reload) failure="$failure (and could not put back the sound server's \"$name\")" ;;
      *) failure="$failure (and could not put back $(shown "${undo_b[i]:-${undo_a[i]}}"))" ;;
    esac
  done
}

# The one way out: a failed or interrupted run is undone, a finished one drops what
# it kept for undoing. Signals are ignored from here on, by the undo's commands too.
# The reason comes last, after any warning.
finish() {
  local status=$?
  trap '' INT TERM HUP
  finishing=1
  trap - EXIT
  set +e
  ((${#staged[@]} == 0)) || rm -f -- "${staged[@]}"
  if [ "$status" -ne 0 ]; then
    [ -n "$failure" ] || [ -z "$signalled" ] || failure="$interrupted_text"
    undo
  else
    local i
    for ((i = 0; i < ${#undo_kind[@]}; i++)); do
      [ "${undo_kind[i]}" != restore ] || rm -f -- "${undo_a[i]}"
    done
  fi
  [ -z "$failure" ] || echo "$failure" >&7
  exit "$status"
}
trap finish EXIT
trap on_signal INT TERM HUP

# --- The sound server ----------------------------------------------------------
# pactl with a bound on its wait: a server that accepts but never answers must not
# keep the window's installer waiting. It does not inherit the lock: a sound server
# it starts must not hold it.
pa() { LC_ALL=C timeout 10 pactl "$@" 7>&- 9>&-; }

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

# The name and arguments of module `id`, as load-module takes them.
module_of() {  # id
  pa list modules | awk -v id="#$1" '
    /^Module #/ { here = ($2 == id); next }
    here && /^\tName: / { name = substr($0, index($0, ": ") + 2) }
    here && /^\tArgument: / { args = substr($0, index($0, ": ") + 2) }
    END { if (name == "") exit 1; print (args == "" ? name : name " " args) }'
}

# "(null)": the server has no such device, so there is no choice to keep.
default_of() { sed -n "s/^Default $1: //p" <<<"$2" | grep -vxF '(null)' || true; }

# --- One run at a time ---------------------------------------------------------
# The lock is the home folder itself (flock needs no file): every run for one home
# takes the same one, whatever its environment, it writes nothing, and no other
# user can make it first or point it elsewhere. A file system that keeps no lock
# on a folder (NFS) gets a lock file of the user's in the runtime folder instead.
# The wait can be interrupted.
# Locks descriptor 9 in the background, so that a signal ends the wait: 0 when
# locked, 75 when another run held it too long, else the file system refused it.
lock_fd9() {
  local status=0
  flock -E 75 -w "$lock_wait_seconds" 9 &
  wait "$!" || status=$?
  return "$status"
}
take_lock() {
  { exec 9<"$home"; } 2>/dev/null || fail "Cannot lock the home folder $(shown "$home"): $(
    [ -d "$home" ] && echo "Permission denied" || echo "No such directory"
  )"
  local status=0 lock
  lock_fd9 || status=$?
  if [ "$status" -ne 0 ] && [ "$status" -ne 75 ]; then
    lock="${XDG_RUNTIME_DIR:-}"
    [[ "$lock" == /* ]] && [ -d "$lock" ] && [ -w "$lock" ] || lock=/tmp
    lock="$lock/plimo-microphone-$(id -u).lock"
    status=0
    { exec 9>>"$lock"; } 2>/dev/null && lock_fd9 || status=$?
  fi
  [ "$status" -ne 75 ] ||
    fail "Another install or uninstall of \"$name\" is still running: try again when it has finished"
  [ "$status" -eq 0 ] || fail "Cannot lock the home folder $(shown "$home") nor $(shown "$lock")"
}

# Removes what runs that were killed outright left beside our files: the staged
# copies and kept-aside files (".NAME.plimo-new-PID", ".NAME.plimo-old-PID") of runs
# no longer alive (this run has made none yet) and, in our own folders only, the
# staged copies of earlier versions of these steps (".NAME.XXXXXX", mktemp's six
# letters and digits; a plain word such as ".default.pa.backup" is the user's).
# Under the lock no run of these steps is under way. Files and links only: a link
# is removed, never followed.
sweep() {  # with-legacy yes|no, folder, names of our files in it
  local legacy="$1" dir="$2" base file pid
  shift 2
  [ -d "$dir" ] || return 0
  for base in "$@"; do
    for file in "$dir/.$base".plimo-new-* "$dir/.$base".plimo-old-* "$dir/.$base".??????; do
      [ -f "$file" ] || [ -L "$file" ] || continue
      case "${file#"$dir/.$base".}" in
        plimo-new-* | plimo-old-*)
          pid="${file##*-}"
          [[ "$pid" =~ ^[0-9]+$ ]] || continue
          [ "$pid" = "$$" ] || [ ! -e "/proc/$pid" ] || continue
          ;;
        *)
          [ "$legacy" = yes ] && [[ "${file##*.}" =~ ^[A-Za-z0-9]{6}$ ]] &&
            [[ "${file##*.}" =~ [A-Z0-9] ]] || continue
          ;;
      esac
      rm -f -- "$file" 2>/dev/null || true
    done
  done
}
sweep_leftovers() {
  sweep yes "$pulse_dir" default.pa plimo-microphone.pa
  sweep yes "$pipewire_dir" plimo-microphone.conf
  # default.pa may be a link to a file of the user's elsewhere, rewritten there.
  if [ -L "$default_pa" ] && [ -e "$default_pa" ]; then
    local target
    target="$(readlink -f -- "$default_pa")"
    sweep no "$(dirname -- "$target")" "$(basename -- "$target")"
  fi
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
    will_undo rmdir "$dir"
    error="$(mkdir -- "$dir" 2>&1)" || fail "Cannot write $(shown "$2"): ${error##*: }"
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
# The names beside `path` under which this run stages a new copy ("new") and keeps
# aside what was there ("old"): made new by this run, never followed through what
# is there. `sweep` knows them by the same scheme.
beside() {  # path, new|old
  printf '%s/.%s.plimo-%s-%s' "$(dirname -- "$1")" "$(basename -- "$1")" "$2" "$$"
}
# A new copy of `path` beside it, to be filled by the caller and put in place by
# `put_in_place`; the copy keeps the mode of the file it replaces.
staged_copy=""
stage() {  # path
  local mode error
  resolve "$1"
  if [ -e "$real" ]; then
    [ -f "$real" ] || fail "Cannot write $(shown "$1"): Not a regular file"
    [ -w "$real" ] || fail "Cannot write $(shown "$1"): Permission denied"
  else
    make_folders "$(dirname -- "$real")" "$1"
  fi
  staged_copy="$(beside "$real" new)"
  staged+=("$staged_copy")
  # noclobber: created here and now, or not at all.
  error="$( (set -C && : >"$staged_copy") 2>&1)" || fail "Cannot write $(shown "$1"): ${error##*: }"
  if [ -e "$real" ]; then
    mode="$(stat -c %a -- "$real")"
  else
    mode="$(printf '%o' $((0666 & ~$(umask))))"
  fi
  chmod "$mode" -- "$staged_copy"
}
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
    old="$(beside "$real" old)"
    will_undo restore "$old" "$real"
    error="$(ln -T -- "$real" "$old" 2>&1)" || fail "Cannot write $(shown "$2"): ${error##*: }"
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
  old="$(beside "$1" old)"
  will_undo restore "$old" "$1"
  error="$(mv -fT -- "$1" "$old" 2>&1)" || fail "Cannot remove $(shown "$1"): ${error##*: }"
}

# --- default.pa -----------------------------------------------------------------
# Our marker and include lines are ours also with a CR before their line break (a
# CRLF file: PulseAudio reads its lines as any others).
has_block() {
  [ -f "$default_pa" ] && grep -qaxF -e "$block_begin" -e "$block_begin"$'\r' \
    -e "$block_begin_joined" -e "$block_begin_joined"$'\r' -- "$default_pa"
}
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
# first line is no block: what follows it may be the user's. The block includes our
# file only when it exists: a missing file costs the device, never the sound server.
rewrite_default_pa() {  # strip|put, source
  local ends_with_break=1
  [ ! -s "$2" ] || [ -z "$(tail -c 1 -- "$2")" ] || ends_with_break=0
  PLIMO_BEGIN="$block_begin" PLIMO_BEGIN_JOINED="$block_begin_joined" PLIMO_END="$block_end" \
    PLIMO_FILE="$pulse_file" LC_ALL=C awk -v mode="$1" -v ends_with_break="$ends_with_break" '
    { line[NR] = $0; key[NR] = $0; sub(/\r$/, "", key[NR]) }
    END {
      b = ENVIRON["PLIMO_BEGIN"]; bj = ENVIRON["PLIMO_BEGIN_JOINED"]; e = ENVIRON["PLIMO_END"]
      n = NR
      end_at = begin_at = 0
      for (i = n; i >= 1; i--) {
        if (key[i] == e) end_at = i
        if (key[i] == b || key[i] == bj) begin_at = i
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
      # block that followed it (an editor may have made that break CRLF since).
      last_break = m > 0 && (from[m] < n || ends_with_break)
      if (m > 0 && from[m] < n && key[from[m] + 1] == bj) {
        last_break = 0
        if (line[from[m] + 1] != key[from[m] + 1]) sub(/\r$/, "", kept[m])
      }
      for (j = 1; j <= m; j++) {
        if (mode == "put" && at >= 0 && at < m && j == at + 1) put_block(b)
        printf "%s", kept[j]
        if (j < m || last_break) printf "\n"
      }
      if (mode == "put" && (at < 0 || at >= m)) {
        if (m > 0 && !last_break) { printf "\n"; put_block(bj) } else put_block(b)
      }
    }
    function put_block(first,  file) {
      file = ENVIRON["PLIMO_FILE"]
      printf "%s\n.ifexists %s\n.include %s\n.endif\n%s\n", first, file, file, e
    }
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
  sweep_leftovers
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
    will_undo unload_new "$kind" "$dev"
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
  sweep_leftovers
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
  # The source first: it records from the sink's monitor. Each module's name and
  # arguments are kept, so that an undo can load it again.
  local ids id module removed=0
  ids="$(plimo_modules sources plimo_mic && plimo_modules sinks plimo_sink)" ||
    fail "The sound server did not list its devices"
  for id in $ids; do
    module="$(module_of "$id")" || fail "The sound server did not list its modules"
    will_undo reload "$id" "$module"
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
finishing=1
