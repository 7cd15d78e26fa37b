#!/usr/bin/env bash
# Removes the virtual microphone "Plimo Microphone": from the running sound server and
# from the user's configuration, so it does not come back at the next login. Running
# it again changes nothing. The steps are those of the window's "Uninstall Driver"
# button (driver-steps.sh).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

[ $# -eq 0 ] || {
  echo "usage: $0" >&2
  exit 2
}
exec bash "$root/scripts/driver-steps.sh" uninstall
