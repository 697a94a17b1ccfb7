#!/usr/bin/env bash
# Builds and starts the standalone program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${ZARVIK_BUILD_DIR:-$root/build}"
bash "$root/tools/build.sh" --target ZarvikTrelm_Standalone
exec "$build/app/ZarvikTrelm_artefacts/RelWithDebInfo/Standalone/ZARVIK Trelm" "$@"
