# Our own sources, shared by every front end through the plug-in's shared-code library.
file(GLOB VOLANTRA_CORE_SOURCES CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/metering/*.cpp
    ${CMAKE_SOURCE_DIR}/processor/*.cpp
    ${CMAKE_SOURCE_DIR}/editor/*.cpp
    ${CMAKE_SOURCE_DIR}/standalone/*.cpp)

# Applies our warning set to the given sources without touching JUCE's.
function(volantra_strict_sources)
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "${VOLANTRA_WARNINGS}")
endfunction()

# Makes a consumer (tests, CLI, benchmarks) see the shared library's JUCE include paths as system
# headers and its compile definitions, so it links JUCE instead of compiling it again.
function(volantra_link_core target)
    target_link_libraries(${target} PRIVATE VolantraPlugin)
    target_include_directories(${target} SYSTEM PRIVATE
        $<TARGET_PROPERTY:VolantraPlugin,INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE
        $<TARGET_PROPERTY:VolantraPlugin,COMPILE_DEFINITIONS>)
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
endfunction()
