#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the Resources need.
# Safe to run again: it asks apt only for what is missing and stays quiet otherwise.
set -euo pipefail

packages=(
    build-essential cmake ninja-build ccache pkg-config git clang libclang-rt-14-dev
    juce-modules-source
    libasound2-dev libcurl4-gnutls-dev libfreetype-dev libgl-dev libgtk-3-dev libwebkit2gtk-4.0-dev
    libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev libxcomposite-dev
    libpng-dev libjpeg-dev libflac-dev libvorbis-dev libogg-dev zlib1g-dev
    libgtest-dev libgmock-dev googletest libbenchmark-dev
    xvfb xauth x11-utils x11-apps netpbm fonts-dejavu-core
    python3 fluidsynth fluid-soundfont-gm hydrogen-data hydrogen-drumkits sox libsox-fmt-base espeak-ng ffmpeg
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
echo "Installing: ${missing[*]}"
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
