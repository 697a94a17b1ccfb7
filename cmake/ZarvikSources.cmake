# Every subsystem folder under src/ contributes its .cpp files to the shared code
# library; adding a file needs no edit here.
file(GLOB_RECURSE ZARVIK_SHARED_SOURCES CONFIGURE_DEPENDS
    "${CMAKE_SOURCE_DIR}/src/*.cpp"
    "${CMAKE_SOURCE_DIR}/src/*.h")

# Module options shared by every target that compiles JUCE.
set(ZARVIK_JUCE_DEFINITIONS
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=1
    # Reference audio may arrive as MP3; the basic formats include it only with this switch.
    JUCE_USE_MP3AUDIOFORMAT=1
    JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
    JUCE_PLUGINHOST_VST3=1
    JUCE_VST3_CAN_REPLACE_VST2=0
    # Incoming MIDI is discarded, so hosts get no hidden controller parameters.
    JUCE_VST3_EMULATE_MIDI_CC_WITH_PARAMETERS=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

# Gives a test, tool or benchmark the include paths and definitions of the shared
# code library and links it, so JUCE's modules are compiled once for everything.
function(zarvik_link_shared_code target)
    target_link_libraries(${target} PRIVATE ZarvikTrelm zarvik_flags
        juce::juce_recommended_config_flags juce::juce_recommended_warning_flags)
    target_include_directories(${target} PRIVATE
        $<TARGET_PROPERTY:ZarvikTrelm,INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE
        $<TARGET_PROPERTY:ZarvikTrelm,COMPILE_DEFINITIONS>)
    target_compile_options(${target} PRIVATE $<TARGET_PROPERTY:ZarvikTrelm,COMPILE_OPTIONS>)
endfunction()
