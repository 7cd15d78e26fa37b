#!/usr/bin/env bash
# Builds the page (when present) and the native core into apps/desktop/native/build.
# Arguments go to CMake's configure step (e.g. -DPLIMO_WERROR=ON); they stay in the
# build folder's cache.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${PLIMO_BUILD_DIR:-$root/apps/desktop/native/build}"
cmake -S "$root/apps/desktop/native" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
