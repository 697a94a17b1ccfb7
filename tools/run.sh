#!/usr/bin/env bash
# Builds the program and the plug-in, installs them for the current user (tools/install.sh)
# and starts the standalone program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${ZARVIK_BUILD_DIR:-$root/build}"
bash "$root/tools/build.sh" --target ZarvikTrelm_Standalone ZarvikTrelm_VST3
bash "$root/tools/install.sh" "$build"
source "$root/tools/build_config.sh"
exec "$build/app/ZarvikTrelm_artefacts/$(build_config "$build")/Standalone/ZARVIK Trelm" "$@"
