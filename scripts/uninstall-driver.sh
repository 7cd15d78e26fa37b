#!/usr/bin/env bash
# Removes the virtual microphone "Plimo Microphone" that scripts/install-driver.sh
# created: from the running sound server and from the user's configuration, so it
# does not come back at the next login. Running it again changes nothing.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=driver-config.sh
source "$root/scripts/driver-config.sh"

[ $# -eq 0 ] || {
  echo "usage: $0" >&2
  exit 2
}

rm -f "$pipewire_dropins/plimo-microphone.conf" "$pulse_dir/plimo-microphone.pa"
default_pa="$pulse_dir/default.pa"
if [ -f "$default_pa" ] && grep -qxF "$block_begin" "$default_pa"; then
  kept="$(awk -v begin="$block_begin" -v end="$block_end" \
    '$0 == begin { skip = 1; next } skip && $0 == end { skip = 0; next } !skip' "$default_pa")"
  if [ "$kept" = "$(printf '%s\n%s' "$created_header" "$system_include")" ]; then
    rm -f "$default_pa"  # ours alone: the system's configuration applies again
  else
    printf '%s\n' "$kept" >"$default_pa"
  fi
fi
echo "uninstall-driver: \"Plimo Microphone\" is no longer created at login"

if ! command -v pactl >/dev/null 2>&1 || ! modules="$(LC_ALL=C pactl list short modules 2>/dev/null)"; then
  echo "uninstall-driver: no sound server answers, so nothing was removed from a running one" >&2
  exit 0
fi
# The source first: it records from the sink's monitor.
ids() {  # module, its argument naming the device
  awk -F'\t' -v module="$1" -v arg="$2" \
    '$2 == module { n = split($3, words, " "); for (i = 1; i <= n; i++) if (words[i] == arg) print $1 }' <<<"$modules"
}
removed=0
for id in $(ids module-remap-source source_name=plimo_mic) $(ids module-null-sink sink_name=plimo_sink); do
  pactl unload-module "$id"
  removed=$((removed + 1))
done
if [ "$removed" -gt 0 ]; then
  echo "uninstall-driver: removed \"Plimo Microphone\" from the running sound server"
else
  echo "uninstall-driver: the running sound server has no \"Plimo Microphone\""
fi
