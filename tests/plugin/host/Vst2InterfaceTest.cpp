// The VST2 plug-in as a VST 2.4 host meets it: the AEffect record, the dispatcher's answers, the chunk
// and the bypass opcode, driven directly through VSTPluginMain without any JUCE hosting code between.

#include "HostedPlugins.h"

#include <gtest/gtest.h>

// In namespace Vst2, as JUCE's wrapper declares them: VSTPluginMain, the dispatcher and our host
// callback are then called through exactly the function types they are defined with. (JUCE declares
// a global AEffect of its own: that name is always written Vst2::AEffect here.)
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wconversion", "-Wsign-conversion", "-Wpedantic")
namespace Vst2
{
#include <pluginterfaces/vst2.x/aeffectx.h>
}
JUCE_END_IGNORE_WARNINGS_GCC_LIKE
using namespace Vst2;

#include <dlfcn.h>

namespace
{
constexpr double rateHz = 48000.0;
constexpr int blockSize = 512;
constexpr int latency = 96;

VstIntPtr hostCallback (Vst2::AEffect*, int opcode, int, VstIntPtr, void*, float)
{
    switch (opcode)
    {
        case audioMasterVersion:
            return kVstVersion;
        case audioMasterGetSampleRate:
            return (VstIntPtr)rateHz;
        case audioMasterGetBlockSize:
            return blockSize;
        default:
            return 0; // no time info, no automation: a minimal host
    }
}

// One plug-in instance opened the way a VST 2.4 host opens it, and closed again at the end.
class RawVst2
{
public:
    explicit RawVst2 (const juce::File& file = hosted::vst2File())
    {
        module = dlopen (file.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr)
        {
            ADD_FAILURE() << dlerror();
            return;
        }
        using Entry = Vst2::AEffect* (*)(AEffectDispatcherProc);
        const auto entry = reinterpret_cast<Entry> (dlsym (module, "VSTPluginMain"));
        if (entry == nullptr)
        {
            ADD_FAILURE() << "no VSTPluginMain";
            return;
        }
        effect = entry (&hostCallback);
        if (effect != nullptr)
            dispatch (effOpen);
    }

    ~RawVst2()
    {
        if (effect != nullptr)
            dispatch (effClose);
        if (module != nullptr)
            dlclose (module);
    }

    VstIntPtr dispatch (int opcode, int index = 0, VstIntPtr value = 0, void* ptr = nullptr, float opt = 0.0f)
    {
        // JUCE's wrapper defines its dispatcher with JUCE's own pointer-sized integer (long long) where
        // the SDK says long: the same size, another function type. Called through the type it is
        // defined with, the call is well defined.
        using JuceDispatcher = juce::pointer_sized_int (*) (Vst2::AEffect*, juce::int32, juce::int32,
                                                            juce::pointer_sized_int, void*, float);
        return (VstIntPtr) reinterpret_cast<JuceDispatcher> (effect->dispatcher) (effect, opcode, index, value, ptr,
                                                                                  opt);
    }

    std::string text (int opcode)
    {
        char buffer[256] = {};
        dispatch (opcode, 0, 0, buffer);
        return buffer;
    }

    juce::MemoryBlock chunk()
    {
        void* data = nullptr;
        const auto size = dispatch (effGetChunk, 0, 0, &data);
        return data == nullptr || size <= 0 ? juce::MemoryBlock() : juce::MemoryBlock (data, (size_t)size);
    }

    void setChunk (const juce::MemoryBlock& block)
    {
        dispatch (effSetChunk, 0, (VstIntPtr)block.getSize(), const_cast<void*> (block.getData()));
    }

    // Offers the same speaker arrangement for input and output; true if the plug-in accepts it.
    bool setArrangement (VstInt32 type, int numChannels)
    {
        VstSpeakerArrangement in{}, out{};
        in.type = out.type = type;
        in.numChannels = out.numChannels = numChannels;
        return dispatch (effSetSpeakerArrangement, 0, (VstIntPtr)&in, &out) == 1;
    }

    VstInt32 inputArrangement()
    {
        VstSpeakerArrangement* in = nullptr;
        VstSpeakerArrangement* out = nullptr;
        dispatch (effGetSpeakerArrangement, 0, (VstIntPtr)&in, &out);
        return in == nullptr ? kSpeakerArrUserDefined : in->type;
    }

    void start()
    {
        dispatch (effSetSampleRate, 0, 0, nullptr, (float)rateHz);
        dispatch (effSetBlockSize, 0, blockSize);
        dispatch (effMainsChanged, 0, 1);
    }

    // Processes a signal on the first channels (the others fed silence) in place of the host's buffers.
    juce::AudioBuffer<float> process (const juce::AudioBuffer<float>& input)
    {
        juce::AudioBuffer<float> in (effect->numInputs, blockSize), out (effect->numOutputs, blockSize);
        juce::AudioBuffer<float> result (input.getNumChannels(), input.getNumSamples());
        for (int start = 0; start < input.getNumSamples(); start += blockSize)
        {
            const int n = std::min (blockSize, input.getNumSamples() - start);
            in.clear();
            for (int c = 0; c < input.getNumChannels(); ++c)
                in.copyFrom (c, 0, input, c, start, n);
            effect->processReplacing (effect, const_cast<float**> (in.getArrayOfWritePointers()),
                                      const_cast<float**> (out.getArrayOfWritePointers()), n);
            for (int c = 0; c < input.getNumChannels(); ++c)
                result.copyFrom (c, start, out, c, 0, n);
        }
        return result;
    }

    Vst2::AEffect* effect = nullptr;

private:
    void* module = nullptr;
};

const float defaults[] = {0.388889f, 0.555556f, 0.916667f, 0.0126582f, 0.6f, 0.0f};
const float nonDefaults[] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 1.0f};

juce::MemoryBlock blob (juce::uint32 magic, juce::uint32 storedLength, const juce::String& text,
                        size_t sizeLimit = 1u << 20)
{
    juce::MemoryBlock b;
    b.append (&magic, 4); // the test machine is little-endian, as the blob's header is
    b.append (&storedLength, 4);
    b.append (text.toRawUTF8(), text.getNumBytesAsUTF8() + 1);
    if (b.getSize() > sizeLimit)
        b.setSize (sizeLimit);
    return b;
}
} // namespace

TEST (Vst2Interface, EffectRecordAndDispatcherAnswers)
{
    // "Volantra" presents stereo and "Volantra 5.1" six channels before any host sets an arrangement:
    // hosts that never set one (Ardour) run them so. Each has its own name and unique ID.
    struct Case
    {
        juce::File file;
        const char* name;
        VstInt32 uniqueId;
        int channels;
    };
    const Case cases[] = {
        {hosted::vst2File(), "Volantra", 0x564F4C41 /* 'VOLA' */, 2},
        {hosted::vst2SurroundFile(), "Volantra 5.1", 0x564F4C36 /* 'VOL6' */, 6},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RawVst2 vst (c.file);
        ASSERT_NE (vst.effect, nullptr);
        const auto& e = *vst.effect;
        EXPECT_EQ (e.magic, 0x56737450); // 'VstP'
        EXPECT_EQ (e.uniqueID, c.uniqueId);
        EXPECT_EQ (e.version, 0x20002); // 2.0.2, one byte each
        EXPECT_EQ (e.numInputs, c.channels);
        EXPECT_EQ (e.numOutputs, c.channels);
        EXPECT_EQ (e.numParams, 6);
        EXPECT_EQ (e.numPrograms, 1); // JUCE reports at least one program even when there are none
        EXPECT_EQ (e.initialDelay, latency);
        EXPECT_NE (e.flags & effFlagsHasEditor, 0);
        EXPECT_NE (e.flags & effFlagsCanReplacing, 0);
        EXPECT_NE (e.flags & effFlagsProgramChunks, 0);
        EXPECT_NE (e.flags & effFlagsNoSoundInStop, 0); // no tail
        EXPECT_EQ (e.flags & effFlagsIsSynth, 0);

        EXPECT_EQ (vst.dispatch (effGetPlugCategory), kPlugCategEffect);
        EXPECT_EQ (vst.text (effGetEffectName), c.name);
        EXPECT_EQ (vst.text (effGetProductString), c.name);
        EXPECT_EQ (vst.text (effGetVendorString), "kavri.com");
        // JUCE 7's wrapper passes a version code with a major version between 1 and 100 through unchanged.
        EXPECT_EQ (vst.dispatch (effGetVendorVersion), 0x20002);
        EXPECT_EQ (vst.dispatch (effGetVstVersion), kVstVersion);
    }
}

TEST (Vst2Interface, CanDoAnswers)
{
    struct Case
    {
        const char* question;
        VstIntPtr answer; // 1 yes, -1 no, 0 don't know
    };
    const Case cases[] = {
        {"receiveVstEvents", -1},
        {"receiveVstMidiEvent", -1},
        {"sendVstEvents", -1},
        {"sendVstMidiEvent", -1},
        {"receiveVstTimeInfo", 1},
        {"conformsToWindowRules", 1},
        {"bypass", 1},
        {"openCloseAnyThread", -1},
        {"offline", 0},
    };
    RawVst2 vst;
    ASSERT_NE (vst.effect, nullptr);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.question);
        EXPECT_EQ (vst.dispatch (effCanDo, 0, 0, const_cast<char*> (c.question)), c.answer);
    }
}

TEST (Vst2Interface, ParameterNamesAndTexts)
{
    const char* const names[] = {"Target Program Loudness", "Target Max Short-term Loudness",
                                 "Target Max True Peak",    "Limiter Release Time",
                                 "Limiter Knee Width",      "Normalization parameter (PL/MSTL)"};
    const char* const texts[] = {"0.39", "0.56", "0.92", "0.01", "0.60", "0.00"};
    RawVst2 vst;
    ASSERT_NE (vst.effect, nullptr);
    for (int i = 0; i < 6; ++i)
    {
        SCOPED_TRACE (names[i]);
        char buffer[256] = {};
        vst.dispatch (effGetParamName, i, 0, buffer);
        // VST2 names are nominally 8 characters; JUCE's wrapper writes up to 32, which hosts read.
        EXPECT_EQ (std::string (buffer), std::string (names[i]).substr (0, 32));
        char text[256] = {};
        vst.dispatch (effGetParamDisplay, i, 0, text);
        EXPECT_STREQ (text, texts[i]);
        char label[256] = {'x'};
        vst.dispatch (effGetParamLabel, i, 0, label);
        EXPECT_STREQ (label, "");
        EXPECT_EQ (vst.effect->getParameter (vst.effect, i), defaults[i]);
    }
}

TEST (Vst2Interface, ChunkIsTheSettingsBlob)
{
    RawVst2 vst;
    ASSERT_NE (vst.effect, nullptr);
    for (int i = 0; i < 6; ++i)
        vst.effect->setParameter (vst.effect, i, nonDefaults[i]);

    const auto chunk = vst.chunk();
    ASSERT_GT (chunk.getSize(), 9u);
    const auto* bytes = static_cast<const juce::uint8*> (chunk.getData());
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), 0x21324356u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), chunk.getSize() - 9);
    EXPECT_EQ (bytes[chunk.getSize() - 1], 0);
    const juce::String xml (juce::CharPointer_UTF8 ((const char*)bytes + 8));
    EXPECT_TRUE (xml.startsWith ("<MYPLUGINSETTINGS ")) << xml;

    // Back to defaults through a chunk of all-zero values, then the saved chunk restores the six.
    vst.setChunk (blob (0x21324356u, 400,
                        "<MYPLUGINSETTINGS ProgramLoudnessTarget=\"0\" MaxShortTermLoudnessTarget=\"0\" "
                        "MaxTruePeakTarget=\"0\" LimiterReleaseTime=\"0\" LimiterKneeWidth=\"0\" "
                        "ProgramLoudnessOrMaxShortTermNormalization=\"0\"/>"));
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (vst.effect->getParameter (vst.effect, i), defaults[i]) << "parameter " << i;
    vst.setChunk (chunk);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (vst.effect->getParameter (vst.effect, i), nonDefaults[i]) << "parameter " << i;
}

TEST (Vst2Interface, DamagedChunkRestoresTheDefaults)
{
    const juce::String validText = "<MYPLUGINSETTINGS ProgramLoudnessTarget=\"0.5\"/>";
    struct Case
    {
        const char* damage;
        juce::MemoryBlock chunk;
    };
    const Case cases[] = {
        {"eight bytes only", blob (0x21324356u, 40, validText, 8)},
        {"wrong magic", blob (0x21324357u, 40, validText)},
        {"stored length zero", blob (0x21324356u, 0, validText)},
        {"text that is not XML", blob (0x21324356u, 40, "MYPLUGINSETTINGS ProgramLoudnessTarget")},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.damage);
        RawVst2 vst;
        ASSERT_NE (vst.effect, nullptr);
        for (int i = 0; i < 6; ++i)
            vst.effect->setParameter (vst.effect, i, nonDefaults[i]);
        vst.setChunk (c.chunk);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ (vst.effect->getParameter (vst.effect, i), defaults[i]) << "parameter " << i;
    }
}

TEST (Vst2Interface, SpeakerArrangementsOffered)
{
    // "Volantra" takes mono and stereo, "Volantra 5.1" 5.0 and 5.1, the same in and out; numbers as
    // hosts send them.
    struct Case
    {
        const char* arrangement;
        bool surroundPlugin;
        VstInt32 input, output;
        int inputChannels, outputChannels;
        bool accepted;
    };
    const Case cases[] = {
        {"mono", false, kSpeakerArrMono, kSpeakerArrMono, 1, 1, true},
        {"stereo", false, kSpeakerArrStereo, kSpeakerArrStereo, 2, 2, true},
        {"5.0 on the stereo plug-in", false, kSpeakerArr50, kSpeakerArr50, 5, 5, false},
        {"5.1 on the stereo plug-in", false, kSpeakerArr51, kSpeakerArr51, 6, 6, false},
        {"quadraphonic", false, kSpeakerArr40Music, kSpeakerArr40Music, 4, 4, false},
        {"mono in, stereo out", false, kSpeakerArrMono, kSpeakerArrStereo, 1, 2, false},
        {"5.0", true, kSpeakerArr50, kSpeakerArr50, 5, 5, true},
        {"5.1", true, kSpeakerArr51, kSpeakerArr51, 6, 6, true},
        {"stereo on the 5.1 plug-in", true, kSpeakerArrStereo, kSpeakerArrStereo, 2, 2, false},
        {"6.0, six channels but not 5.1", true, kSpeakerArr60Cine, kSpeakerArr60Cine, 6, 6, false},
        {"5.0 in, 5.1 out", true, kSpeakerArr50, kSpeakerArr51, 5, 6, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arrangement);
        RawVst2 vst (c.surroundPlugin ? hosted::vst2SurroundFile() : hosted::vst2File());
        ASSERT_NE (vst.effect, nullptr);
        VstSpeakerArrangement in{}, out{};
        in.type = c.input;
        in.numChannels = c.inputChannels;
        out.type = c.output;
        out.numChannels = c.outputChannels;
        EXPECT_EQ (vst.dispatch (effSetSpeakerArrangement, 0, (VstIntPtr)&in, &out), c.accepted ? 1 : 0);
    }
}

TEST (Vst2Interface, ChannelsHaveTheirRolesWithAndWithoutAnArrangement)
{
    // The tone alone on one channel: weight 1 on a front channel, 1.41 on a surround channel, nothing
    // at all on the LFE. A host that sets no arrangement (Ardour) runs the plug-in with the channels it
    // presents, which must still be stereo or 5.1 rather than numbered channels without roles.
    constexpr VstInt32 noArrangement = -1;
    struct Case
    {
        const char* catches;
        bool surroundPlugin;
        VstInt32 arrangement;
        int numChannels;
        int toneChannel;
        double expectedLufs;
    };
    const Case cases[] = {
        {"stereo: the right channel is a front channel", false, kSpeakerArrStereo, 2, 1, hosted::frontToneLufs},
        {"unset, stereo: the right channel is a front channel", false, noArrangement, 2, 1, hosted::frontToneLufs},
        {"mono: the one channel is a front channel", false, kSpeakerArrMono, 1, 0, hosted::frontToneLufs},
        {"5.0: the fourth channel is the left surround, not an LFE", true, kSpeakerArr50, 5, 3,
         hosted::surroundToneLufs()},
        {"5.1: the fourth channel is the LFE", true, kSpeakerArr51, 6, 3, -70.0},
        {"5.1: the fifth channel is the left surround", true, kSpeakerArr51, 6, 4, hosted::surroundToneLufs()},
        {"unset, 5.1: the fourth channel is the LFE", true, noArrangement, 6, 3, -70.0},
        {"unset, 5.1: the sixth channel is the right surround", true, noArrangement, 6, 5, hosted::surroundToneLufs()},
        {"unset, 5.1: the third channel is the centre", true, noArrangement, 6, 2, hosted::frontToneLufs},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.catches);
        hosted::resultsExchangeFile().deleteFile();
        {
            RawVst2 vst (c.surroundPlugin ? hosted::vst2SurroundFile() : hosted::vst2File());
            ASSERT_NE (vst.effect, nullptr);
            if (c.arrangement != noArrangement)
            {
                ASSERT_TRUE (vst.setArrangement (c.arrangement, c.numChannels));
            }
            const auto expectedArrangement = c.arrangement != noArrangement ? c.arrangement
                                             : c.numChannels == 6           ? kSpeakerArr51
                                                                            : kSpeakerArrStereo;
            EXPECT_EQ (vst.inputArrangement(), expectedArrangement) << "taken as numbered channels without roles";
            vst.start();
            vst.process (hosted::toneOnOneChannel (c.numChannels, c.toneChannel, 3.0, rateHz));
        }
        const auto results = juce::parseXML (hosted::resultsExchangeFile());
        ASSERT_NE (results, nullptr);
        EXPECT_NEAR (results->getDoubleAttribute ("MomentaryLoudness"), c.expectedLufs, 0.1);
    }
}

TEST (Vst2Interface, SetBypassOpcodeBypassesWithTheLatency)
{
    // The opcode number hosts send, 44: the plug-in must take it as a bypass request, keep the delay and
    // measure nothing; unbypassed, the same audio is measured.
    const auto input = hosted::programme (3.0, rateHz);
    for (bool bypassed : {true, false})
    {
        SCOPED_TRACE (bypassed ? "bypassed" : "processing");
        hosted::resultsExchangeFile().deleteFile();
        juce::AudioBuffer<float> output;
        {
            RawVst2 vst;
            ASSERT_NE (vst.effect, nullptr);
            vst.start();
            EXPECT_EQ (vst.dispatch (44, 0, bypassed ? 1 : 0), 1);
            output = vst.process (input);
        }
        int mismatches = 0;
        for (int c = 0; c < input.getNumChannels(); ++c)
            for (int n = 0; n < input.getNumSamples(); ++n)
                mismatches += output.getSample (c, n) != (n < latency ? 0.0f : input.getSample (c, n - latency));
        EXPECT_EQ (mismatches, 0);

        // Bypassed, nothing is measured and the exchange file is left alone; processed, the second
        // section peaks near -12.5 dBFS.
        const auto results = juce::parseXML (hosted::resultsExchangeFile());
        if (bypassed)
        {
            EXPECT_EQ (results, nullptr);
            continue;
        }
        ASSERT_NE (results, nullptr);
        EXPECT_GT (results->getDoubleAttribute ("MaxTruePeak"), -20.0);
    }
}
