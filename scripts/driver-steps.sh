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
# and files it changed and removes the folders it made, so the configuration never
# says more or less than the window shows. A command that fails is never taken for
# an answer ("no block", "no such file"): the run ends and is undone. One run at a
# time per user: a second one waits for the first, then finds its work done, and
# sweeps away what runs that were killed outright left behind (names only these
# steps make; nothing of the user's). Install repairs a login configuration it finds
# broken (a block without its include, an include of another path, a missing file).
# The block goes into the default.pa that PulseAudio reads (~/.pulse/default.pa when
# there is one, else ~/.config/pulse/default.pa, whatever XDG_CONFIG_HOME says),
# written through a link to the user's file, and it includes our file only when it
# exists, so that no state of our files can keep PulseAudio from starting. An edit
# the user saves to default.pa while a run works, in place or by renaming a new file
# over it, is kept, and a default.pa the user removes stays removed.
# pactl speaks to PulseAudio and to PipeWire's PulseAudio layer alike. On failure
# the last line of standard error says why.
#
# PLIMO_SYSTEM_DEFAULT_PA names the system's default.pa (/etc/pulse/default.pa) and
# PLIMO_RUNTIME_ROOT the folder of the users' runtime folders (/run/user); tests
# point them elsewhere.
set -euo pipefail

name="Plimo Microphone"
# One spelling of a folder, the one the window compares with: doubled and trailing
# slashes dropped.
one_spelling() {  # name of the variable
  local -n spelled="$1"
  while [[ "$spelled" == *//* ]]; do spelled="${spelled//\/\//\/}"; done
  [ "$spelled" = / ] || spelled="${spelled%/}"
}
home="${HOME:-}"
[ -n "$home" ] || home="$(getent passwd "$(id -u)" | cut -d: -f6)" || home=""
[ -z "$home" ] || one_spelling home
config_home="${XDG_CONFIG_HOME:-}"
# A relative XDG path is invalid by the base-directory rules and is ignored.
[[ "$config_home" == /* ]] || config_home="$home/.config"
one_spelling config_home
# Our file, which the block includes, beside PulseAudio's own files (its cookie)
# in the configuration folder.
pulse_dir="${config_home%/}/pulse"
pulse_file="$pulse_dir/plimo-microphone.pa"
# PulseAudio 16 reads ~/.pulse/default.pa when there is one, else
# ~/.config/pulse/default.pa, both under HOME: it never looks for default.pa under
# XDG_CONFIG_HOME, where earlier installs put the block when that was elsewhere.
home_default_pa="${home%/}/.pulse/default.pa"
config_default_pa="${home%/}/.config/pulse/default.pa"
xdg_default_pa="$pulse_dir/default.pa"
# Every default.pa a block of ours may be in: the ones PulseAudio reads, and the
# one earlier installs wrote under another XDG_CONFIG_HOME.
default_pas=("$home_default_pa" "$config_default_pa")
[ "$xdg_default_pa" = "$config_default_pa" ] || default_pas+=("$xdg_default_pa")
pipewire_dir="${config_home%/}/pipewire/pipewire-pulse.conf.d"
# PipeWire (0.3.65) runs the pulse.cmd of its drop-ins in the order of their names,
# and one that loads a module can end the list: ours goes first, under a name that
# sorts before the names people give theirs, in the C order and in a language's.
pipewire_file="$pipewire_dir/00-00-plimo-microphone.conf"
earlier_pipewire_file="$pipewire_dir/plimo-microphone.conf"  # earlier installs' name
system_default_pa="${PLIMO_SYSTEM_DEFAULT_PA:-/etc/pulse/default.pa}"
runtime_root="${PLIMO_RUNTIME_ROOT:-/run/user}"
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
#   rewritten REAL PATH     the default.pa at PATH (its file REAL) gets a new text
#                           (`settle`)
#   remove PATH             PATH is new
#   rmdir DIR               DIR is new
undo_kind=() undo_a=() undo_b=()
staged=()  # new files not yet in place: removed whatever happens
lock_waiter=""  # a flock waiting for the lock, ended with the run
# Per default.pa rewritten: the text its undo makes of the user's (put or strip),
# and whether this run made the file.
declare -A inverse=() made_new=()
# Every text this run put or meant to put at a default.pa ("" for no file), each
# recorded before its command runs: a file that holds one of them is ours.
ours_path=() ours_text=()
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
  local listed line module="${2%% *}" arguments=""
  listed="$(pa list short modules)" || return 1
  while IFS= read -r line; do
    [ "${line%%$'\t'*}" != "$1" ] || return 0
  done <<<"$listed"
  [ "$module" = "$2" ] || arguments="${2#* }"
  pa load-module "$module" ${arguments:+"$arguments"} >/dev/null
}
unload_new() {  # kind, server name
  local ids id
  ids="$(plimo_modules "$1" "$2")" || return 1
  for id in $ids; do pa unload-module "$id" || return 1; done
}

# Removes the staged copies in `folder` (all of them without one).
unstage() {  # [folder]
  local i
  for i in "${!staged[@]}"; do
    [ $# -eq 0 ] || [ "$(folder_of "${staged[i]}")" = "$1" ] || continue
    ! rm -f -- "${staged[i]}" 2>/dev/null || unset 'staged[i]'
  done
}

undo() {
  local i
  for ((i = ${#undo_kind[@]} - 1; i >= 0; i--)); do
    case "${undo_kind[i]}" in
      unload_new) unload_new "${undo_a[i]}" "${undo_b[i]}" >/dev/null 2>&1 ;;
      reload) reload "${undo_a[i]}" "${undo_b[i]}" >/dev/null 2>&1 ;;
      restore) put_back "${undo_a[i]}" "${undo_b[i]}" 2>/dev/null ;;
      # In a subshell of its own, so that a failure there ends the undo of this
      # file alone.
      rewritten) (settle back "${undo_b[i]}") 2>/dev/null && rm -f -- "$(beside "${undo_a[i]}" old)" ;;
      remove) rm -f -- "${undo_a[i]}" 2>/dev/null ;;
      # A folder that others have put files in since stays; the run's own staged
      # copies in it go first.
      rmdir)
        unstage "${undo_a[i]}"
        [ ! -d "${undo_a[i]}" ] || rmdir -- "${undo_a[i]}" 2>/dev/null || true
        ;;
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
  # A wait for the lock ends with the run: nothing of it outlives the run.
  [ -z "$lock_waiter" ] || ! kill "$lock_waiter" 2>/dev/null || wait "$lock_waiter" 2>/dev/null
  if [ "$status" -ne 0 ]; then
    [ -n "$failure" ] || [ -z "$signalled" ] || failure="$interrupted_text"
    # A command that failed where the steps expect none: still a reason of our own.
    [ -n "$failure" ] || failure="The driver steps stopped at an unexpected error (exit code $status)"
    undo
  else
    local i
    for ((i = 0; i < ${#undo_kind[@]}; i++)); do
      case "${undo_kind[i]}" in
        restore) rm -f -- "${undo_a[i]}" ;;
        rewritten) rm -f -- "$(beside "${undo_a[i]}" old)" "$(replaced_name "${undo_a[i]}")" ;;
      esac
    done
  fi
  # After the undo, which may still need a staged copy to tell how far a
  # replace went.
  unstage
  [ -z "$failure" ] || echo "$failure" >&7
  exit "$status"
}
trap finish EXIT
trap on_signal INT TERM HUP
uid="$(id -u)" || fail "Cannot tell which user runs the driver steps: id failed"
[ -n "$home" ] ||
  fail "Cannot find the home folder: HOME is not set and the password database has none for user ID $uid"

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

# The value of the line "KEY: VALUE" of the server's info; empty without one.
info_of() {  # key, info
  local line
  while IFS= read -r line; do
    [[ "$line" != "$1: "* ]] || { printf '%s' "${line#"$1: "}"; return 0; }
  done <<<"$2"
}
# "(null)": the server has no such device, so there is no choice to keep.
default_of() {  # Sink|Source, info
  local device
  device="$(info_of "Default $1" "$2")"
  [ "$device" = "(null)" ] || printf '%s' "$device"
}

# --- One run at a time ---------------------------------------------------------
# The lock is one for every run of the user, whatever its environment, and no other
# user can take it or make it first: a lock file in the user's runtime folder
# (/run/user/UID, checked to be theirs and private), else the home folder itself
# (flock needs no file, so nothing is written under it), else, on a file system
# that keeps no lock on a folder (NFS), a lock file in XDG_RUNTIME_DIR when that is
# private too. Never a shared folder such as /tmp.
#
# Whether a folder is the user's own and closed to everyone else (not a link).
private_folder() {  # path
  local owner_mode
  [ -d "$1" ] && [ ! -L "$1" ] || return 1
  owner_mode="$(stat -c '%u %a' -- "$1" 2>&1)" || fail "Cannot read $(shown "$1")$(why "$owner_mode")"
  [ "${owner_mode% *}" = "$uid" ] && (((8#${owner_mode#* } & 8#077) == 0))
}
# Opens the lock file in a private folder as descriptor 9 (0), or says it cannot (1).
open_lock_file() {  # folder
  lock="$1/plimo-microphone.lock"
  [ ! -L "$lock" ] && { [ ! -e "$lock" ] || [ -f "$lock" ]; } || return 1
  { exec 9>>"$lock"; } 2>/dev/null
}
# Locks descriptor 9 in the background, so that a signal ends the wait: 0 when
# locked, 75 when another run held it too long, else the file system refused it.
# The waiting flock holds none of the run's output, and ends with the run.
lock_fd9() {
  local status=0
  flock -E 75 -w "$lock_wait_seconds" 9 >/dev/null 2>&1 7>&- &
  lock_waiter=$!
  wait "$lock_waiter" || status=$?
  lock_waiter=""
  return "$status"
}
take_lock() {
  local status=1 lock="" runtime="$runtime_root/$uid"
  if private_folder "$runtime"; then
    open_lock_file "$runtime" || fail "Cannot lock $(shown "$lock"): Not a regular file"
    status=0
    lock_fd9 || status=$?
  else
    { exec 9<"$home"; } 2>/dev/null || fail "Cannot lock the home folder $(shown "$home"): $(
      [ -d "$home" ] && echo "Permission denied" || echo "No such directory"
    )"
    status=0
    lock_fd9 || status=$?
    if [ "$status" -ne 0 ] && [ "$status" -ne 75 ] && private_folder "${XDG_RUNTIME_DIR:-}" &&
      open_lock_file "$XDG_RUNTIME_DIR"; then
      status=0
      lock_fd9 || status=$?
    fi
  fi
  [ "$status" -ne 75 ] ||
    fail "Another install or uninstall of \"$name\" is still running: try again when it has finished"
  [ "$status" -eq 0 ] || fail "Cannot lock $(shown "${lock:-the home folder $home}") for one run at a time"
}

# Removes what runs that were killed outright left beside our files: the staged
# copies, kept-aside and replaced files (".NAME.plimo-new-PID", ".NAME.plimo-old-PID",
# "NAME.plimo-old-PID", names only these steps make, with nothing but a process
# number at the end) of runs no longer alive (this run has made none yet). Under
# the lock no run of these steps is under way. Files and links only: a link is
# removed, never followed.
sweep() {  # folder, names of our files in it
  local dir="$1" base prefix file pid
  shift
  [ -d "$dir" ] || return 0
  for base in "$@"; do
    for prefix in ".$base.plimo-new-" ".$base.plimo-old-" "$base.plimo-old-"; do
      for file in "$dir/$prefix"*; do
        [ -f "$file" ] || [ -L "$file" ] || continue
        pid="${file#"$dir/$prefix"}"
        [[ "$pid" =~ ^[0-9]+$ ]] || continue
        [ "$pid" = "$$" ] || [ ! -e "/proc/$pid" ] || continue
        rm -f -- "$file" 2>/dev/null || true
      done
    done
  done
}
sweep_leftovers() {
  local file
  sweep "$pulse_dir" plimo-microphone.pa
  sweep "$pipewire_dir" "${pipewire_file##*/}" "${earlier_pipewire_file##*/}"
  for file in "${default_pas[@]}"; do
    sweep "$(folder_of "$file")" default.pa
    # A default.pa may be a link to a file of the user's elsewhere, rewritten there.
    if [ -L "$file" ] && resolve "$file"; then sweep "$(folder_of "$real")" "${real##*/}"; fi
  done
}

# --- Files, written beside their place and renamed into it ----------------------
# The folder a file is in (the paths here are absolute).
folder_of() {
  local folder="${1%/*}"
  printf '%s' "${folder:-/}"
}
# Paths as they appear in messages: a line break shown as \n.
shown() {
  local text="${1//$'\n'/\\n}"
  printf '%s' "${text//$'\r'/\\r}"
}
# ": " and the reason in a command's error message (its last line, after the last
# ": "), or the steps' own when it gave none.
why() {  # message, [reason when it gave none]
  local line="${1%$'\n'}"
  line="${line##*$'\n'}"
  line="${line##*: }"
  printf ': %s' "${line:-${2:-the system gave no reason}}"
}
# Runs a command that answers a question about `file` with 0 (yes) or 1 (no).
# Any other end is trouble, never the answer "no": it ends the run, unless the file
# is gone meanwhile, which makes the answer no.
answered() {  # file, command...
  local file="$1" status=0 error
  shift
  error="$("$@" 2>&1)" || status=$?
  ((status <= 1)) || [ ! -e "$file" ] || fail "Cannot read $(shown "$file")$(why "$error")"
  ((status == 0))
}
# Removes names of the run's own (a staged copy, what a replace moved aside);
# a failure says so.
discard() {  # names...
  local error
  error="$(rm -f -- "$@" 2>&1)" || fail "Cannot remove $(shown "$1")$(why "$error")"
}
# Creates the missing folders above a file, each to be removed again on failure.
make_folders() {  # folder, the file they are for
  local dir="$1" missing=() error
  while [ ! -e "$dir" ] && [ ! -L "$dir" ]; do
    missing=("$dir" ${missing[@]+"${missing[@]}"})
    dir="$(folder_of "$dir")"
  done
  [ -d "$dir" ] || fail "Cannot write $(shown "$2"): Not a directory"
  for dir in ${missing[@]+"${missing[@]}"}; do
    will_undo rmdir "$dir"
    error="$(mkdir -- "$dir" 2>&1)" || fail "Cannot write $(shown "$2")$(why "$error")"
  done
}
# Where a file is really written, in `real`: through a link to an existing file,
# never over the link itself. `resolve` says whether there is one; `writable`
# fails when a link leads nowhere.
real=""
resolve() {  # path
  real="$1"
  [ -L "$1" ] || return 0
  real="$(readlink -m -- "$1" 2>&1)" || fail "Cannot read the link $(shown "$1")$(why "$real")"
  [ -e "$real" ]
}
writable() {  # path
  resolve "$1" || fail "Cannot write $(shown "$1"): it is a link to a missing file"
}
# The names beside `path` under which this run stages a new copy ("new") and keeps
# aside what was there ("old"): made new by this run, never followed through what
# is there. `sweep` knows them by the same scheme.
beside() {  # path, new|old
  printf '%s/.%s.plimo-%s-%s' "${1%/*}" "${1##*/}" "$2" "$$"
}
# A file that is there must be one the user may replace.
may_replace() {  # real, path as named
  [ ! -e "$1" ] || [ -f "$1" ] || fail "Cannot write $(shown "$2"): Not a regular file"
  [ ! -e "$1" ] || [ -w "$1" ] || fail "Cannot write $(shown "$2"): Permission denied"
}
# A new staged copy beside `real`, in `copy` (with the folders above it). Always
# made new, with noclobber, so created here and now or not at all: the name may be
# a second name of the file in place (a new file is linked into place from it),
# which must never be written through.
copy_beside() {  # real, path as named
  local error
  copy="$(beside "$1" new)"
  make_folders "$(folder_of "$1")" "$2"
  staged+=("$copy")
  error="$( (rm -f -- "$copy" && set -C && : >"$copy") 2>&1)" || fail "Cannot write $(shown "$2")$(why "$error")"
}
# A new copy of `path` beside it, in `staged_copy`, to be filled by `fill` and put
# in place by `put_in_place`; the copy keeps the mode of the file it replaces.
staged_copy=""
stage() {  # path
  local copy
  writable "$1"
  may_replace "$real" "$1"
  copy_beside "$real" "$1"
  staged_copy="$copy"
  mode_like "$staged_copy" "$real" "$1"
}
# Gives a copy the mode of the file it stands for, or a new file's when that is
# gone.
mode_like() {  # copy, file, path as named
  local mode="" error
  if [ -e "$2" ] && ! mode="$(stat -c %a -- "$2" 2>&1)"; then
    [ ! -e "$2" ] || fail "Cannot read $(shown "$3")$(why "$mode")"
    mode=""  # gone meanwhile
  fi
  [ -n "$mode" ] || mode="$(printf '%o' $((0666 & ~$(umask))))"
  error="$(chmod "$mode" -- "$1" 2>&1)" || fail "Cannot write $(shown "$3")$(why "$error")"
}
# Writes what the command prints into the staged copy of `path`; a failure (a full
# disk) says why.
fill() {  # staged copy, path, command...
  local copy="$1" path="$2" error
  shift 2
  error="$({ "$@" | cat >"$copy"; } 2>&1)" || fail "Cannot write $(shown "$path")$(why "$error")"
}
# Renames the staged copy over `path` (keeping what was there for an undo), or
# drops it when nothing would change.
put_in_place() {  # staged copy, path
  local old error
  writable "$2"
  if [ -f "$real" ] && answered "$real" cmp -s -- "$1" "$real"; then
    discard "$1"
    return 0
  fi
  if [ -e "$real" ]; then
    old="$(beside "$real" old)"
    will_undo restore "$old" "$real"
    error="$(ln -T -- "$real" "$old" 2>&1)" || fail "Cannot write $(shown "$2")$(why "$error")"
  else
    will_undo remove "$real"
  fi
  error="$(mv -fT -- "$1" "$real" 2>&1)" || fail "Cannot write $(shown "$2")$(why "$error")"
}
# Moves the file or link `path` aside (so that an undo can bring it back) when it
# is there.
take_away() {  # path
  [ -f "$1" ] || [ -L "$1" ] || return 0
  local old error
  old="$(beside "$1" old)"
  will_undo restore "$old" "$1"
  error="$(mv -fT -- "$1" "$old" 2>&1)" || fail "Cannot remove $(shown "$1")$(why "$error")"
}

# --- default.pa -----------------------------------------------------------------
# Our marker and include lines are ours also with a CR before their line break (a
# CRLF file: PulseAudio reads its lines as any others).
has_block() {  # path
  [ -f "$1" ] || return 1
  answered "$1" grep -qaxF -e "$block_begin" -e "$block_begin"$'\r' \
    -e "$block_begin_joined" -e "$block_begin_joined"$'\r' -- "$1"
}
# Fails when a file holds a NUL byte (a line-by-line rewrite would lose it) or
# cannot be read, from one read of it: a file that changes meanwhile is still
# told right.
no_nul() {  # file, path as named
  local count
  count="$(tr -cd '\000' <"$1" | wc -c)" || fail "Cannot read $(shown "$2")$(why "")"
  [ "$count" -eq 0 ] || fail "Cannot change $(shown "$2"): it holds a NUL byte"
}
# The file behind a default.pa of the user's, in `real`, when it can be rewritten
# line by line.
readable_default_pa() {  # path
  writable "$1"
  [ -f "$real" ] || fail "Cannot write $(shown "$1"): Not a regular file"
  [ -r "$real" ] || fail "Cannot read $(shown "$1"): Permission denied"
  no_nul "$real" "$1"
}
# A file's bytes as a command substitution keeps them: an "x" after them, so that
# its last line breaks stay (empty when it cannot be read).
bytes_of() { cat -- "$1" && printf x; }
# The default.pa that install creates when the user has none.
created_default_pa() { printf '%s\n' "$created_header" ".include $system_default_pa"; }

# default.pa from the bytes in `text` (an "x" after them; empty: there is no file)
# in one pass: "strip" takes our blocks out, leaving the user's own bytes as they
# were; "put" leaves one block that includes our file, where the first block was
# (at the end when there was none), and starts a default.pa that is not there yet
# as install creates it. A block runs from a first line to the next last line; a
# first line with no last line before the next first line is no block: what
# follows it may be the user's. The block includes our file only when it exists: a
# missing file costs the device, never the sound server.
rewritten_default_pa() {  # strip|put
  local bytes="${text%x}" ends_with_break=1
  [ -z "$bytes" ] || [ "${bytes: -1}" = $'\n' ] || ends_with_break=0
  [ "$1" != put ] || [ -n "$text" ] || created_default_pa
  printf '%s' "$bytes" | PLIMO_BEGIN="$block_begin" PLIMO_BEGIN_JOINED="$block_begin_joined" PLIMO_END="$block_end" \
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
  '
}

# The default.pa PulseAudio reads at login.
pulseaudio_default_pa() {
  if [ -e "$home_default_pa" ]; then echo "$home_default_pa"; else echo "$config_default_pa"; fi
}
# The text `goal` ("put" or "strip") makes of the user's bytes in `user`, in
# `target`, with an "x" after it; empty for no file: a default.pa that would hold
# only what install creates goes, unless it is the one in ~/.pulse or a link (the
# user keeps it). Set here, not printed: a failure must end the run, not a
# subshell.
text_for() {  # put|strip, path as named
  target="$(text="$user" && rewritten_default_pa "$1" && printf x)" ||
    fail "Cannot change $(shown "$2"): its new text could not be made"
  if [ "$1" = strip ] && [ "$2" != "$home_default_pa" ] && [ ! -L "$2" ] &&
    [ "$target" = "$(created_default_pa && printf x)" ]; then
    target=""
  fi
}
# Whether `real` holding `1` ("" for no file) holds what this run put there.
is_ours() {  # real, bytes
  local i
  for ((i = 0; i < ${#ours_path[@]}; i++)); do
    [ "${ours_path[i]}" != "$1" ] || [ "${ours_text[i]}" != "$2" ] || return 0
  done
  return 1
}
# What `mv --backup` moves aside when it puts a new text in place.
replaced_name() { printf '%s.plimo-old-%s' "$1" "$$"; }
# Sorts what a replace moved aside: the user's bytes are kept for an undo (the
# newest replace the older), a text of this run's own goes. What cannot be read
# ends the run, or is kept when the run is being undone.
keep_replaced() {  # real, [its bytes, when read already]
  local replaced bytes error
  replaced="$(replaced_name "$1")"
  if [ $# -ge 2 ]; then
    bytes="$2"
  else
    bytes="$(bytes_of "$replaced")" || { [ -n "$finishing" ] || fail "Cannot read $(shown "$1")$(why "")"; bytes=""; }
  fi
  if [[ "$bytes" == *x ]] && is_ours "$1" "$bytes"; then
    discard "$replaced"
  else
    error="$(mv -fT -- "$replaced" "$(beside "$1" old)" 2>&1)" || fail "Cannot write $(shown "$1")$(why "$error")"
  fi
}
# Moves `real` out of its place (under the replaced name) when it holds `bytes`;
# else it is the user's and goes back, unless a newer file has taken its place,
# and the answer is 1. A file already gone counts as taken out.
take_out() {  # real, path as named, bytes
  local replaced error bytes
  replaced="$(replaced_name "$1")"
  if ! error="$(mv -fT -- "$1" "$replaced" 2>&1)"; then
    [ -e "$1" ] || [ -L "$1" ] || return 0
    fail "Cannot remove $(shown "$2")$(why "$error")"
  fi
  bytes="$(bytes_of "$replaced")" || fail "Cannot read $(shown "$2")$(why "")"
  [ "$bytes" != "$3" ] || return 0
  if ! error="$(ln -T -- "$replaced" "$1" 2>&1)" && [ ! -e "$1" ] && [ ! -L "$1" ]; then
    fail "Cannot write $(shown "$2")$(why "$error")"
  fi
  discard "$replaced"
  return 1
}
# The bytes of `real` in `found` (empty when there is no file), from one read into
# the staged copy, so that the check for a NUL byte and the text are of the same
# bytes.
read_default_pa() {  # real, path as named
  local error
  found=""
  if ! error="$(cat -- "$1" 2>&1 >"$copy")"; then
    [ -e "$1" ] || [ -L "$1" ] || return 0
    [ -r "$1" ] || fail "Cannot read $(shown "$2"): Permission denied"
    fail "Cannot write $(shown "$2")$(why "$error")"  # the copy (a full disk)
  fi
  no_nul "$copy" "$2"
  found="$(bytes_of "$copy")" || fail "Cannot read $(shown "$2")$(why "")"
}

# Puts a default.pa's new text in place, made from the file as it is at that moment
# ("put": one block of ours; "strip": none; "back": an undo's, below). The user may
# save the file at any moment, in place or by renaming a new file over it, or
# remove it. The text goes in with `mv --backup`, which moves what it replaces
# aside within the same command: when that is not the bytes the text was made
# from, it is the user's save, and the text is made again from it and put over
# ours. So a save ends in the file the run leaves, or the run fails and leaves the
# save. A file that is gone stays gone: only "put" makes one, where PulseAudio
# reads it at that moment. Each change is recorded (`ours`) before it is made.
#
# "back" undoes the run's change: a file that still holds a text of the run's gets
# the user's bytes back (kept aside by the first replace), or goes when the run
# made it; a file the user changed since keeps the change, with our block taken
# out or put back in (`inverse`); a file the user removed stays removed.
settle() {  # put|strip|back, path
  local goal="$1" path="$2" try at="" user="" target copy kept replaced error read=yes changed=no last=""
  if [ "$goal" = back ] && resolve "$path"; then
    replaced="$(replaced_name "$real")"
    if [ -e "$replaced" ] || [ -L "$replaced" ]; then
      # A replace the run did not see to its end.
      if [ ! -e "$real" ] && [ ! -L "$real" ] && [ -e "$(beside "$real" new)" ]; then
        ln -T -- "$replaced" "$real" && discard "$replaced"  # stopped between its two renames
      else
        keep_replaced "$real"
      fi
    fi
  fi
  for ((try = 1; try <= 8; try++)); do
    if [ "$goal" = put ]; then
      path="$(pulseaudio_default_pa)"
      writable "$path"
    elif ! resolve "$path"; then
      return 0  # the file behind a link is gone: nothing to take out
    fi
    [ "$real" = "$last" ] || read=yes  # a new place (PulseAudio's choice changed): read it
    [ "$goal" = back ] || may_replace "$real" "$path"
    last="$real" kept="$(beside "$real" old)" replaced="$(replaced_name "$real")"
    copy_beside "$real" "$path"
    if [ "$read" = yes ]; then
      read_default_pa "$real" "$path"
      at="$found" user="$found" read=no
    fi
    if [ "$goal" != back ]; then
      [ -n "$at" ] || [ "$goal" = put ] || return 0
      # ~/.pulse/default.pa gone since it was chosen: PulseAudio reads the other one.
      [ -n "$at" ] || [ "$path" != "$home_default_pa" ] || continue
      text_for "$goal" "$path"
    elif [ "$changed" = no ] && is_ours "$real" "$at"; then
      target=""
      [ ! -e "$kept" ] || target="$(bytes_of "$kept")" || fail "Cannot read $(shown "$kept")$(why "")"
    elif [ "$changed" = yes ] || [ -e "$kept" ] || [ -n "${made_new[$real]:-}" ]; then
      [ -n "$user" ] || return 0
      text_for "${inverse[$real]}" "$path"
    else
      return 0  # never changed
    fi
    [ "$target" != "$at" ] || { discard "$copy"; return 0; }
    if [ -z "${inverse[$real]+set}" ]; then
      will_undo rewritten "$real" "$path"
      inverse[$real]=put
      [ "$goal" = strip ] || inverse[$real]=strip
    fi
    ours_path+=("$real") ours_text+=("$target")

    if [ -z "$target" ]; then
      if take_out "$real" "$path" "$at"; then
        if [ "$goal" != back ] && [ -e "$replaced" ]; then keep_replaced "$real" "$at"; fi
        discard "$replaced"
        return 0
      fi
      read=yes  # the user saved meanwhile
      continue
    fi
    fill "$copy" "$path" printf '%s' "${target%x}"
    if [ "$goal" = back ] && [ "$changed" = no ] && [ -e "$kept" ]; then
      mode_like "$copy" "$kept" "$path"
    else
      mode_like "$copy" "$real" "$path"
    fi
    if [ -z "$at" ]; then
      # A new file: linked into place only while there is still none.
      made_new[$real]=1
      if error="$(ln -T -- "$copy" "$real" 2>&1)"; then
        discard "$copy"
        return 0
      fi
      unset 'made_new[$real]'
      [ -e "$real" ] || [ -L "$real" ] || fail "Cannot write $(shown "$path")$(why "$error")"
      read=yes  # the user made one meanwhile
      continue
    fi
    error="$(mv -fT --backup=simple --suffix=".plimo-old-$$" -- "$copy" "$real" 2>&1)" ||
      fail "Cannot write $(shown "$path")$(why "$error")"
    if [ ! -e "$replaced" ] && [ ! -L "$replaced" ]; then
      # The file was gone (removed, or moved away): ours goes again, and the place
      # is read anew.
      ! take_out "$real" "$path" "$target" || discard "$replaced"
      read=yes
      continue
    fi
    found="$(bytes_of "$replaced")" || fail "Cannot read $(shown "$path")$(why "")"
    if [ "$goal" = back ]; then discard "$replaced"; else keep_replaced "$real" "$found"; fi
    [ "$found" != "$at" ] || return 0
    # The user saved meanwhile: their save is what the text is made from now.
    at="$target" user="$found" changed=yes
  done
  fail "Cannot change $(shown "$path"): it was changed again and again while the driver steps wrote it; try again"
}

# --- Install and uninstall -------------------------------------------------------
# Everything the login configuration needs, staged beside its place: our files in
# `to_put`; `default_pa` says whether default.pa gets its block once the device is
# made.
stage_login_configuration() {  # bundle
  to_put=() default_pa=no
  local file
  file="$(pulseaudio_default_pa)"
  # PulseAudio reads the user's default.pa instead of the system's: when there is
  # none, one is created that includes the system's first.
  if [ -e "$file" ] || [ -L "$file" ] || [ -f "$system_default_pa" ]; then
    stage "$pulse_file"
    fill "$staged_copy" "$pulse_file" cat -- "$1/plimo-microphone.pa"
    to_put+=("$staged_copy" "$pulse_file")
    # What could keep default.pa from being written is found now, before anything
    # changes; its text and its place are decided when it is written.
    [ ! -e "$file" ] && [ ! -L "$file" ] || readable_default_pa "$file"
    stage "$file"
    default_pa=yes
  fi
  stage "$pipewire_file"
  fill "$staged_copy" "$pipewire_file" cat -- "$1/plimo-microphone.conf"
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
  local to_put=() default_pa=no
  [ "$keep" = no ] || stage_login_configuration "$bundle"

  local sink_before source_before on_pipewire=no
  sink_before="$(default_of Sink "$server_info")"
  source_before="$(default_of Source "$server_info")"
  [[ "$(info_of "Server Name" "$server_info")" != *PipeWire* ]] || on_pipewire=yes

  # The module lines of the bundle's PulseAudio file, each loaded unless its device exists.
  local keyword module args kind key dev out created=0
  while read -r keyword module args; do
    [ "$keyword" = load-module ] || continue
    kind=sources key=source_name dev=""
    [ "$module" != module-null-sink ] || kind=sinks key=sink_name
    [[ " $args" =~ \ $key=([^ ]*) ]] && dev="${BASH_REMATCH[1]}"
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
  # The drop-in of earlier installs goes: ours now runs under the first name.
  [ "$keep" = no ] || take_away "$earlier_pipewire_file"
  # Last, so that nothing after it can fail, and from the file as it is now.
  [ "$default_pa" = no ] || settle put ""
  if [ "$created" -gt 0 ]; then
    echo "created \"$name\" in the running sound server"
  else
    echo "\"$name\" already exists in the running sound server"
  fi
  if [ "$keep" = yes ]; then
    local where="PipeWire: $(shown "$pipewire_file")"
    [ "$default_pa" = no ] ||
      where="PulseAudio: $(shown "$(pulseaudio_default_pa)") includes $(shown "$pulse_file"); $where"
    echo "\"$name\" will be created at every login ($where)"
  fi
}

uninstall() {
  take_lock
  sweep_leftovers
  # Every default.pa with a block of ours without it, byte for byte as the user
  # left it, or gone when it held only what install created.
  local file
  for file in "${default_pas[@]}"; do
    has_block "$file" || continue
    settle strip "$file"
  done
  take_away "$pulse_file"
  take_away "$pipewire_file"
  take_away "$earlier_pipewire_file"

  local unreached=""
  if ! command -v pactl >/dev/null 2>&1; then
    unreached="pactl is not installed (Debian: apt-get install pulseaudio-utils), so nothing was removed from a running sound server"
  elif ! pa info >/dev/null 2>&1; then
    unreached="no sound server answers, so nothing was removed from a running one"
  fi
  if [ -n "$unreached" ]; then
    echo "\"$name\" is no longer created at login"
    warn "$unreached"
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
