# The editor's pictures, embedded in the shared-code library, and the two tools that draw and
# photograph the window. Included from plugin/CMakeLists.txt once VolantraPlugin exists.

set(VOLANTRA_ARTWORK_DIR ${CMAKE_SOURCE_DIR}/editor/artwork)
set(VOLANTRA_ARTWORK_FILES
    ${VOLANTRA_ARTWORK_DIR}/VST_Settings_Button1.png # radio button off
    ${VOLANTRA_ARTWORK_DIR}/VST_Settings_Button2.png # radio button on
    ${VOLANTRA_ARTWORK_DIR}/b2_state1.png            # mode switch off (Render)
    ${VOLANTRA_ARTWORK_DIR}/b2_state1_d.png          # mode switch off, pressed
    ${VOLANTRA_ARTWORK_DIR}/b2_state2.png            # mode switch on (Analyze)
    ${VOLANTRA_ARTWORK_DIR}/b2_state2_d.png          # mode switch on, pressed
    ${VOLANTRA_ARTWORK_DIR}/Kavrilogo_small.png      # maker logo
    ${VOLANTRA_ARTWORK_DIR}/volantralogo.png)        # product logo

juce_add_binary_data(VolantraArtwork NAMESPACE BinaryData HEADER_NAME BinaryData.h SOURCES ${VOLANTRA_ARTWORK_FILES})
# The plug-in shared objects link the shared-code library, and this library with it; they export their
# entry points only, not the pictures.
set_target_properties(VolantraArtwork PROPERTIES POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET hidden)
# JUCE's rule that encodes the pictures depends on the list of files only: configure again when a
# picture changes, which rewrites that list and so embeds the new picture.
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VOLANTRA_ARTWORK_FILES})
target_link_libraries(VolantraPlugin PRIVATE VolantraArtwork)

# Draws the pictures above; run by hand (see the comment at the top of the source).
add_executable(volantra-artwork ${VOLANTRA_ARTWORK_DIR}/GenerateArtwork.cpp)
volantra_link_core(volantra-artwork)
target_compile_options(volantra-artwork PRIVATE ${VOLANTRA_WARNINGS})

# Renders the window of each build to PNG without a display, or shows it in a real window for
# scripts/snapshot-window.
add_executable(volantra-snapshot ${CMAKE_SOURCE_DIR}/editor/snapshot/VolantraSnapshot.cpp)
volantra_link_core(volantra-snapshot)
target_compile_options(volantra-snapshot PRIVATE ${VOLANTRA_WARNINGS})

# At the top of the build folder, where scripts/snapshot and scripts/snapshot-window look for them.
set_target_properties(volantra-artwork volantra-snapshot PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
