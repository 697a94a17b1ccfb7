# The built-in drum kits are made at build time from the samples of Debian's Hydrogen drum
# kits (hydrogen-data, hydrogen-drumkits) into Resources/Kits at the top of the build tree,
# one folder per kit style, where the programs, the plug-in and the tests find them.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(ZARVIK_HYDROGEN_DRUMKITS "/usr/share/hydrogen/data/drumkits" CACHE PATH
    "Folder of the Hydrogen drum kits the built-in kits are made from")
set(ZARVIK_KITS_DIR "${CMAKE_BINARY_DIR}/Resources/Kits")
add_custom_command(
    OUTPUT "${ZARVIK_KITS_DIR}/sources.txt"
    COMMAND Python3::Interpreter "${CMAKE_SOURCE_DIR}/tools/make-kits/make_kits.py"
            "${ZARVIK_HYDROGEN_DRUMKITS}" "${ZARVIK_KITS_DIR}"
    DEPENDS "${CMAKE_SOURCE_DIR}/tools/make-kits/make_kits.py"
    COMMENT "Making the built-in drum kits"
    VERBATIM)
add_custom_target(zarvik_kits ALL DEPENDS "${ZARVIK_KITS_DIR}/sources.txt")
add_dependencies(ZarvikTrelm zarvik_kits)
