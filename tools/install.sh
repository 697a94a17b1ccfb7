#!/usr/bin/env bash
# Installs a build for the current user, as an installer does on this platform:
#   - the VST3 bundle (carrying its Resources) into ~/.vst3, replacing an older one;
#   - the built-in SoundFonts into Documents/"ZARVIK Trelm"/Instruments, each only when
#     no file of its name is there yet, so a font the user put there is never overwritten.
# usage: install.sh [build folder [configuration]]
#   build folder: default $ZARVIK_BUILD_DIR or build/;
#   configuration: default the one the build folder was configured with (Release, Debug, ...).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-${ZARVIK_BUILD_DIR:-$root/build}}" && pwd)
source "$root/tools/build_config.sh"
config=${2:-$(build_config "$build")}
bundle="$build/app/ZarvikTrelm_artefacts/$config/VST3/ZARVIK Trelm.vst3"
fonts="$build/Resources/Instruments"
[ -d "$bundle/Contents/Resources" ] || { echo "install.sh: no built VST3 bundle at $bundle" >&2; exit 1; }
ls "$fonts"/*.sf2 >/dev/null 2>&1 || { echo "install.sh: no built fonts in $fonts" >&2; exit 1; }

# The Documents folder as the program finds it: XDG_DOCUMENTS_DIR from ~/.config/user-dirs.dirs
# when that folder exists, else ~/Documents.
documents="$HOME/Documents"
if [ -f "$HOME/.config/user-dirs.dirs" ]; then
    line=$(grep -E '^[[:space:]]*XDG_DOCUMENTS_DIR' "$HOME/.config/user-dirs.dirs" | head -n 1 || true)
    if [ -n "$line" ]; then
        value=${line#*=}; value=${value%\"}; value=${value#\"}
        value=${value//\$HOME/$HOME}
        [ -d "$value" ] && documents=$value
    fi
fi

plugins="$HOME/.vst3"
mkdir -p "$plugins"
staging=$(mktemp -d "$plugins/.zarvik-install.XXXXXX")
trap 'rm -rf "$staging"' EXIT
cp -R "$bundle" "$staging/"
rm -rf "$plugins/ZARVIK Trelm.vst3"
mv "$staging/ZARVIK Trelm.vst3" "$plugins/"
echo "VST3 plug-in: $plugins/ZARVIK Trelm.vst3"

instruments="$documents/ZARVIK Trelm/Instruments"
mkdir -p "$instruments"
for font in "$fonts"/*.sf2; do
    target="$instruments/$(basename "$font")"
    if [ ! -e "$target" ]; then
        cp "$font" "$target.part"
        mv "$target.part" "$target"
    fi
done
echo "SoundFonts: $instruments"
