# The VST3 bundle carries the program's Resources in its Contents/Resources, so that a bundle
# copied anywhere (~/.vst3 by tools/install.sh) still finds its kits, fonts and FX samples.
# `cmake --install` runs tools/install.sh on this build.
set(ZARVIK_RESOURCES_DIR "${CMAKE_BINARY_DIR}/Resources")
set(ZARVIK_VST3_BUNDLE "${CMAKE_BINARY_DIR}/app/ZarvikTrelm_artefacts/$<CONFIG>/VST3/ZARVIK Trelm.vst3")
set(ZARVIK_BUNDLE_STAMP "${CMAKE_BINARY_DIR}/app/bundle-resources-$<CONFIG>.stamp")
add_custom_command(
    OUTPUT "${ZARVIK_BUNDLE_STAMP}"
    COMMAND "${CMAKE_COMMAND}" -E rm -rf "${ZARVIK_VST3_BUNDLE}/Contents/Resources"
    COMMAND "${CMAKE_COMMAND}" -E copy_directory "${ZARVIK_RESOURCES_DIR}" "${ZARVIK_VST3_BUNDLE}/Contents/Resources"
    COMMAND "${CMAKE_COMMAND}" -E touch "${ZARVIK_BUNDLE_STAMP}"
    DEPENDS ${ZARVIK_FONT_OUTPUTS} "${ZARVIK_KITS_DIR}/sources.txt" ${ZARVIK_FX_OUTPUTS}
            "${ZARVIK_RESOURCES_DIR}/Eight08Calibration/defaults.json"
    COMMENT "Copying the Resources into the VST3 bundle"
    VERBATIM)
add_custom_target(zarvik_bundle_resources ALL DEPENDS "${ZARVIK_BUNDLE_STAMP}")
add_dependencies(zarvik_bundle_resources zarvik_fonts zarvik_kits zarvik_fx_samples)
add_dependencies(ZarvikTrelm_VST3 zarvik_bundle_resources)

# The configuration installed is the one `cmake --install` is given (--config), else the built one.
install(CODE "execute_process(COMMAND bash \"${CMAKE_SOURCE_DIR}/tools/install.sh\" \"${CMAKE_BINARY_DIR}\"
                                           \"\${CMAKE_INSTALL_CONFIG_NAME}\"
                              COMMAND_ERROR_IS_FATAL ANY)")
