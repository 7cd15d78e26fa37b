#!/usr/bin/env bash
# Installs everything the build and the tests need: Debian packages and the page's
# npm packages. Safe to run again; it only installs what is missing.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  # toolchain and test frameworks
  build-essential cmake pkg-config git
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # native libraries
  libasio-dev libspdlog-dev libfmt-dev nlohmann-json3-dev
  libcurl4-openssl-dev libssl-dev libcpp-httplib-dev
  libpulse-dev libbrotli-dev libpng-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev
  # RNNoise arrives as WebAssembly and is turned into C
  wabt
  # sound server and test signals
  pulseaudio pulseaudio-utils sox espeak-ng
  # the driver tests: a PipeWire login (the daemon alone: pipewire-pulse would start
  # itself at every login of this machine's users), a language's sort order, pgrep
  pipewire-bin locales procps
  # opens the recordings folder in the file manager
  xdg-utils
  # the page's preset icons are emoji
  fonts-noto-color-emoji
  # the real window in tests
  xvfb xauth x11-utils xdotool imagemagick webkit2gtk-driver
  # page build
  nodejs
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  echo "setup: installing ${missing[*]}"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The page and the RNNoise model come from the npm registry, pinned by the lock file.
if [ -f "$root/apps/desktop/package.json" ]; then
  cd "$root/apps/desktop"
  if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    npm ci --no-audit --no-fund --loglevel=error
  fi
fi
