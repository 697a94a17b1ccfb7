# The built-in SoundFonts are made at build time from presets of Debian's General MIDI
# SoundFont (fluid-soundfont-gm) into Resources/Instruments at the top of the build
# tree, where the programs, the plug-in and the tests find them by walking up.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(ZARVIK_GM_SOUNDFONT "/usr/share/sounds/sf2/FluidR3_GM.sf2" CACHE FILEPATH
    "General MIDI SoundFont the built-in fonts are made from")
set(ZARVIK_FONTS_DIR "${CMAKE_BINARY_DIR}/Resources/Instruments")
set(ZARVIK_FONT_OUTPUTS
    freepats-natural-piano.sf2 freepats-natural-guitar.sf2 florestan-subset.sf2
    zarvik-trap-textures.sf2 studio-grand.sf2 steel-guitar.sf2 clean-electric.sf2
    surge-lead.sf2 fifths-lead.sf2 choir-pad.sf2 sweep-pad.sf2 fm-electric.sf2 kalimba.sf2
    finger-bass.sf2 synth-strings.sf2 distorted-electric.sf2 drawbar-organ.sf2 tenor-sax.sf2
    sources.txt)
list(TRANSFORM ZARVIK_FONT_OUTPUTS PREPEND "${ZARVIK_FONTS_DIR}/")
add_custom_command(
    OUTPUT ${ZARVIK_FONT_OUTPUTS}
    COMMAND Python3::Interpreter "${CMAKE_SOURCE_DIR}/tools/make-fonts/make_fonts.py"
            "${ZARVIK_GM_SOUNDFONT}" "${ZARVIK_FONTS_DIR}"
    DEPENDS "${CMAKE_SOURCE_DIR}/tools/make-fonts/make_fonts.py" "${ZARVIK_GM_SOUNDFONT}"
    COMMENT "Making the built-in SoundFonts"
    VERBATIM)
add_custom_target(zarvik_fonts ALL DEPENDS ${ZARVIK_FONT_OUTPUTS})
add_dependencies(ZarvikTrelm zarvik_fonts)
