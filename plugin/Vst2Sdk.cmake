# The VST 2.4 declarations our VST2 wrapper and test host compile against: Debian's FST headers, with
# some declarations made to match what hosts and JUCE expect. The copy lives in the build folder;
# VOLANTRA_VST2_SDK_DIR is its root (the folder holding pluginterfaces/vst2.x).
#
# 1. effSetBypass. FST does not know this opcode's number and gives it a placeholder far outside the
#    opcode range, so the wrapper would never see a real host's bypass request (opcode 44, the one
#    before effGetEffectName) and would go on processing, gain included, while the host believes the
#    plug-in bypassed. With the number known the wrapper routes it to processBlockBypassed.
# 2. Speaker arrangement and speaker numbers. FST lists the surround arrangements in order between
#    kSpeakerArrStereo (1) and kSpeakerArr102 (28), and the speakers C to Lfe2 in order after kSpeakerR
#    (2), but leaves their numbers unknown; the wrapper would then take a host's 5.0 or 5.1 for numbered
#    channels without roles, and meter a 5.0 surround channel as if it were the LFE. Their numbers
#    follow from that order: 2 to 27 and 3 to 19.
# 3. VstSpeakerArrangement::speakers. JUCE's VST2 host code sizes speaker arrangements for an array of
#    eight, as the original SDK declared it; with FST's flexible array a host overruns its heap blocks.
#    The plug-in side sizes its arrangements from offsetof and is correct either way.
find_file(VOLANTRA_FST_HEADER pluginterfaces/vst2.x/fst.h PATHS /usr/include REQUIRED NO_DEFAULT_PATH)
get_filename_component(volantra_fst_dir "${VOLANTRA_FST_HEADER}" DIRECTORY)
set(VOLANTRA_VST2_SDK_DIR "${CMAKE_BINARY_DIR}/vst2-sdk")
set(volantra_vst2_header_dir "${VOLANTRA_VST2_SDK_DIR}/pluginterfaces/vst2.x")

file(READ "${VOLANTRA_FST_HEADER}" volantra_fst_text)
function(volantra_replace_in_fst text_var from to)
    string(FIND "${${text_var}}" "${from}" position)
    if(position EQUAL -1)
        message(FATAL_ERROR "${VOLANTRA_FST_HEADER} no longer contains '${from}': check whether FST now declares "
                            "it as the VST 2.4 SDK does before adapting plugin/Vst2Sdk.cmake.")
    endif()
    string(REPLACE "${from}" "${to}" replaced "${${text_var}}")
    set(${text_var} "${replaced}" PARENT_SCOPE)
endfunction()

set(volantra_patched_fst "${volantra_fst_text}")
volantra_replace_in_fst(volantra_patched_fst "FST_EFFECT_OPCODE_UNKNOWN(SetBypass)," "FST_EFFECT_OPCODE(SetBypass, 44),")
set(number 2)
foreach(arrangement StereoSurround StereoCenter StereoSide StereoCLfe 30Cine 30Music 31Cine 31Music 40Cine 40Music
                    41Cine 41Music 50 51 60Cine 60Music 61Cine 61Music 70Cine 70Music 71Cine 71Music 80Cine 80Music
                    81Cine 81Music)
    volantra_replace_in_fst(volantra_patched_fst "FST_SPEAKER_UNKNOWN(Arr${arrangement}),"
                            "FST_SPEAKER(Arr${arrangement}, ${number}),")
    math(EXPR number "${number} + 1")
endforeach()
set(number 3)
foreach(speaker C Lfe Ls Rs Lc Rc S Sl Sr Tm Tfl Tfc Tfr Trl Trc Trr Lfe2)
    volantra_replace_in_fst(volantra_patched_fst "FST_SPEAKER_UNKNOWN(${speaker})," "FST_SPEAKER(${speaker}, ${number}),")
    math(EXPR number "${number} + 1")
endforeach()
volantra_replace_in_fst(volantra_patched_fst "t_fstSpeakerProperties speakers[];" "t_fstSpeakerProperties speakers[8];")
# 4. VstPinProperties ends in 48 reserved bytes in the SDK, which FST leaves out. JUCE's wrapper writes
#    a nine-byte short label (its terminating zero into the first reserved byte); into a host's
#    FST-sized record it wrote one byte past the end (AddressSanitizer in the test host).
volantra_replace_in_fst(volantra_patched_fst "  char shortLabel[8];\n} FST_UNKNOWN(t_fstPinProperties);"
                        "  char shortLabel[8];\n  char future[48];\n} FST_UNKNOWN(t_fstPinProperties);")

# configure_file keeps the time stamps of unchanged copies, so a new configure rebuilds nothing.
file(WRITE "${CMAKE_BINARY_DIR}/fst.h.patched" "${volantra_patched_fst}")
configure_file("${CMAKE_BINARY_DIR}/fst.h.patched" "${volantra_vst2_header_dir}/fst.h" COPYONLY)
configure_file("${volantra_fst_dir}/aeffect.h" "${volantra_vst2_header_dir}/aeffect.h" COPYONLY)
configure_file("${volantra_fst_dir}/aeffectx.h" "${volantra_vst2_header_dir}/aeffectx.h" COPYONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${VOLANTRA_FST_HEADER}")
