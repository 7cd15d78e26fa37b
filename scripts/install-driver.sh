#!/usr/bin/env bash
# Installs the virtual microphone "Plimo Microphone" for the current user, without
# administrator rights: builds the bundle, then creates the device now in the running
# sound server and at every later login (the user's own sound-server configuration).
# Running it again changes nothing; the default input and output stay as they are.
# The steps are those of the window's "Install Virtual Mic" button (driver-steps.sh).
#
#   scripts/install-driver.sh               now and at every login
#   scripts/install-driver.sh --no-persist  now only, until the next login
#
# Undo with scripts/uninstall-driver.sh.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bundle="$root/apps/desktop/native/target/driver/PlimoMic.driver"

case "${1:-}/$#" in
  /0 | --no-persist/1) ;;
  *)
    echo "usage: $0 [--no-persist]" >&2
    exit 2
    ;;
esac

bash "$root/scripts/build-driver.sh" >/dev/null
exec bash "$root/scripts/driver-steps.sh" install "$bundle" "$@"
