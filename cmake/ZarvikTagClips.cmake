# The four built-in tag voice clips are spoken at build time by our own tool (espeak-ng
# and sox) and compiled into the shared code as base64 WAV text; the tool fails the build
# when a clip does not come out at its exact length.
set(ZARVIK_TAG_CLIPS_SOURCE "${CMAKE_BINARY_DIR}/generated/TagClips.cpp")
add_custom_command(
    OUTPUT "${ZARVIK_TAG_CLIPS_SOURCE}"
    COMMAND Python3::Interpreter "${CMAKE_SOURCE_DIR}/tools/make-tag/make_tag.py"
            "${ZARVIK_TAG_CLIPS_SOURCE}" "${CMAKE_BINARY_DIR}/generated/tag-clips"
    DEPENDS "${CMAKE_SOURCE_DIR}/tools/make-tag/make_tag.py"
    COMMENT "Speaking the built-in tag voice clips"
    VERBATIM)
target_sources(ZarvikTrelm PRIVATE "${ZARVIK_TAG_CLIPS_SOURCE}")
# The plug-in's shared code target lives in app/, so the rule runs through a target here.
add_custom_target(zarvik_tag_clips DEPENDS "${ZARVIK_TAG_CLIPS_SOURCE}")
add_dependencies(ZarvikTrelm zarvik_tag_clips)
