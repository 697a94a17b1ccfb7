# Sourced by the tools that use a build's products. build_config <build folder> prints the
# configuration the folder was configured with, whose name the artefact folders carry
# (app/ZarvikTrelm_artefacts/<configuration>/...); RelWithDebInfo, as tools/build.sh
# configures it, when the cache names none.
build_config() {
    local config
    config=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$1/CMakeCache.txt" 2>/dev/null | head -n 1)
    printf '%s\n' "${config:-RelWithDebInfo}"
}
