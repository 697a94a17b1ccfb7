# The built-in FX samples and their catalogue are synthesised at build time by our own
# tool into Resources/FX Samples at the top of the build tree, where the programs find
# them by walking up.
set(ZARVIK_FX_DIR "${CMAKE_BINARY_DIR}/Resources/FX Samples")
set(ZARVIK_FX_OUTPUTS
    riser-noise-sweep.wav riser-dark-sweep.wav riser-tonal.wav downlifter-noise.wav
    impact-sub-boom.wav impact-tonal-hit.wav catalog.json)
list(TRANSFORM ZARVIK_FX_OUTPUTS PREPEND "${ZARVIK_FX_DIR}/")
add_custom_command(
    OUTPUT ${ZARVIK_FX_OUTPUTS}
    COMMAND Python3::Interpreter "${CMAKE_SOURCE_DIR}/tools/make-fx/make_fx.py" "${ZARVIK_FX_DIR}"
    DEPENDS "${CMAKE_SOURCE_DIR}/tools/make-fx/make_fx.py"
    COMMENT "Making the built-in FX samples"
    VERBATIM)
add_custom_target(zarvik_fx_samples ALL DEPENDS ${ZARVIK_FX_OUTPUTS})
add_dependencies(ZarvikTrelm zarvik_fx_samples)
