#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
# the native unit and integration tests (CTest) and the page's tests (Vitest).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${PLIMO_BUILD_DIR:-$root/apps/desktop/native/build}"

bash "$root/scripts/setup.sh"
# Warnings are errors here, so that none creeps in.
bash "$root/scripts/build.sh" -DPLIMO_WERROR=ON

status=0
(cd "$build" && ctest --output-on-failure --timeout 600 -j"$(nproc)") || status=$?
if [ -d "$root/apps/desktop/ui" ] && [ -f "$root/apps/desktop/vitest.config.js" ]; then
  (cd "$root/apps/desktop" && npx vitest run) || status=$?
fi
exit $status
