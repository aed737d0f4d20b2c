/*
 * Checks the processor's six host parameters and its saved-state blob. The table pins each
 * parameter's name, normalised default and two-decimal text in host order, and the linear maps
 * from those defaults to physical units are checked against NormalizationParameters' own defaults.
 * Parameters are set and read by index. getStateInformation writes them as attributes of one XML
 * element inside JUCE's binary XML layout, and setStateInformation reads them back. Restore tests
 * start from non-default values, so keeping a value and falling back to the default can be told
 * apart.
 */
#include "processor/AnalizeAudioProcessor.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
struct ParameterRow
{
    const char* name;
    float defaultValue;
    const char* defaultText;
};

// Decoded with the maps in PhysicalDefaultsFollowFromTheNormalisedOnes: 0.388889 is -23 LUFS,
// 0.555556 is -20 LUFS, 0.916667 is -1 dBTP, 0.0126582 gives 0.025 + 1.975 x 0.0126582 ≈ 0.05 s,
// 0.6 is 6 dB, and selector 0 chooses programme loudness. Each text is its value rounded to two
// decimals.
const ParameterRow parameterTable[] = {
    {"Target Program Loudness", 0.388889f, "0.39"}, {"Target Max Short-term Loudness", 0.555556f, "0.56"},
    {"Target Max True Peak", 0.916667f, "0.92"},    {"Limiter Release Time", 0.0126582f, "0.01"},
    {"Limiter Knee Width", 0.6f, "0.60"},           {"Normalization parameter (PL/MSTL)", 0.0f, "0.00"},
};

// Each call gives a fresh processor holding only its defaults.
AnalizeAudioProcessor makeProcessor()
{
    return AnalizeAudioProcessor (ProcessorForm::headless);
}

// Writes the values to indices 0, 1, 2 and on, in list order. Values past the sixth would reach
// indices that setParameterValue ignores.
void setAll (AnalizeAudioProcessor& p, std::initializer_list<float> values)
{
    int i = 0;
    for (auto v : values)
        p.setParameterValue (i++, v);
}
} // namespace

TEST (Parameters, NamesDefaultsAndTextsInOrder)
{
    AnalizeAudioProcessor p (ProcessorForm::headless);
    const auto& params = p.getParameters();
    // There are exactly six parameters. Index 6 is past the end and must read as an empty name and
    // 0 rather than failing.
    ASSERT_EQ (params.size(), 6);
    for (int i = 0; i < 6; ++i)
    {
        SCOPED_TRACE (parameterTable[i].name);
        EXPECT_EQ (params[i]->getName (100), parameterTable[i].name);
        EXPECT_EQ (AnalizeAudioProcessor::parameterName (i), parameterTable[i].name);
        // Exact float equality, so the stored defaults must equal the table's literals bit for
        // bit.
        EXPECT_EQ (params[i]->getValue(), parameterTable[i].defaultValue);
        EXPECT_EQ (params[i]->getDefaultValue(), parameterTable[i].defaultValue);
        EXPECT_EQ (params[i]->getCurrentValueAsText(), parameterTable[i].defaultText);
        EXPECT_EQ (params[i]->getLabel(), "");
    }
    EXPECT_EQ (AnalizeAudioProcessor::parameterName (6), "");
    EXPECT_EQ (p.getParameterValue (6), 0.0f);
}

TEST (Parameters, PhysicalDefaultsFollowFromTheNormalisedOnes)
{
    const auto d = NormalizationParameters{};
    // Loudness targets map onto -30..-12 LUFS, the ceiling onto -12..0 dBTP, release onto 0.025..2
    // s and knee onto 0..10 dB.
    EXPECT_NEAR (-30.0 + 18.0 * d.programLoudnessTarget, -23.0, 1e-5);
    EXPECT_NEAR (-30.0 + 18.0 * d.maxShortTermLoudnessTarget, -20.0, 1e-5);
    EXPECT_NEAR (-12.0 + 12.0 * d.maxTruePeakTarget, -1.0, 1e-5);
    EXPECT_NEAR (0.025 + 1.975 * d.limiterReleaseTime, 0.05, 1e-5);
    EXPECT_NEAR (10.0 * d.limiterKneeWidth, 6.0, 1e-5);
}

TEST (Parameters, StoredUnclampedAndSelectorTruncated)
{
    struct Case
    {
        const char* catches;
        int index;
        float set;
        float expected;
        const char* text;
    };
    // Float parameters keep any finite value, even outside 0..1, and show it with two decimals.
    // The selector is truncated toward zero, so 0.99 and -0.5 store 0 and 2.5 stores 2. Non-finite
    // values are dropped, leaving the previous value.
    const Case cases[] = {
        {"no clamping of a float parameter", 0, 1.5f, 1.5f, "1.50"},
        {"negative values kept too", 4, -0.25f, -0.25f, "-0.25"},
        {"just below one selects programme loudness", 5, 0.99f, 0.0f, "0.00"},
        {"one selects max short-term", 5, 1.0f, 1.0f, "1.00"},
        {"truncation toward zero above one", 5, 2.5f, 2.0f, "2.00"},
        {"truncation toward zero below zero", 5, -0.5f, 0.0f, "0.00"},
        // A non-finite move would reach the gain and, through the saved state, JUCE's number writer.
        {"NaN leaves a float parameter as it was", 0, std::numeric_limits<float>::quiet_NaN(),
         parameterTable[0].defaultValue, "0.39"},
        {"infinity leaves a float parameter as it was", 2, -std::numeric_limits<float>::infinity(),
         parameterTable[2].defaultValue, "0.92"},
        {"NaN leaves the selector as it was", 5, std::numeric_limits<float>::quiet_NaN(), 0.0f, "0.00"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.catches);
        // A fresh processor per case, so an earlier case's value cannot stand in for the expected
        // default.
        auto p = makeProcessor();
        p.setParameterValue (c.index, c.set);
        EXPECT_EQ (p.getParameterValue (c.index), c.expected);
        EXPECT_EQ (p.getParameters()[c.index]->getCurrentValueAsText(), c.text);
    }

    auto p = makeProcessor();
    p.setParameterValue (6, 0.7f); // out of range: ignored
    // None of the six may have changed.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (p.getParameterValue (i), parameterTable[i].defaultValue);
}

TEST (Parameters, ShortTermSelectorDrivesTheNormalisation)
{
    auto p = makeProcessor();
    // The second field is the max short-term loudness and the third the programme loudness.
    p.setSourceMeasurement ({-15.0f, -15.0f, -30.0f, 5.0f, -10.0f});
    p.setParameterValue (5, 2.5f); // stored as 2: any nonzero value selects max short-term
    // The gain is read from the settings published once beginRender has run.
    p.beginRender();
    // Max short-term -15 against the -20 target: -5 dB (programme loudness would have given +7 dB).
    EXPECT_NEAR (20.0 * std::log10 (p.getPublishedRenderSettings().gain), -5.0, 1e-4);
}

TEST (Parameters, HostAnswers)
{
    auto p = makeProcessor();
    EXPECT_EQ (p.getName(), "Volantra");
    // 96 samples is the limiter's delay; PeakLimiterTest checks that every channel comes out
    // exactly that late.
    EXPECT_EQ (p.getLatencySamples(), 96);
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getNumPrograms(), 0);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "");
}

TEST (SettingsBlob, LayoutIsJucesBinaryXml)
{
    auto p = makeProcessor();
    juce::MemoryBlock blob;
    // Bytes 0 to 3 hold a little-endian magic number and bytes 4 to 7 the text length. The UTF-8
    // text follows, then one terminating zero byte. The stored length is therefore the blob size
    // minus the 8 header bytes and the terminator.
    p.getStateInformation (blob);
    // More than 9 bytes means at least one text character sits between the header and the
    // terminator.
    ASSERT_GT (blob.getSize(), 9u);
    const auto* bytes = static_cast<const unsigned char*> (blob.getData());
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), 0x21324356u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) (blob.getSize() - 9));
    EXPECT_EQ (bytes[blob.getSize() - 1], 0);
    const juce::String text (juce::CharPointer_UTF8 ((const char*)bytes + 8));
    // The text is a single element, with no XML declaration and no line breaks.
    EXPECT_TRUE (text.startsWith ("<MYPLUGINSETTINGS ")) << text;
    EXPECT_FALSE (text.contains ("<?xml"));
    EXPECT_FALSE (text.containsChar ('\n'));
    // Attribute order as hosts have always stored it.
    const char* order[] = {"ProgramLoudnessTarget", "MaxShortTermLoudnessTarget",
                           "MaxTruePeakTarget",     "LimiterReleaseTime",
                           "LimiterKneeWidth",      "ProgramLoudnessOrMaxShortTermNormalization"};
    // Each attribute must be found after the one before it. A missing name gives -1, which fails
    // against last because the comparison is strict.
    int last = -1;
    for (auto* name : order)
    {
        const int at = text.indexOf (juce::String (name) + "=");
        EXPECT_GT (at, last) << name;
        last = at;
    }
}

TEST (SettingsBlob, RoundTripsAllSixValues)
{
    auto a = makeProcessor();
    // Every slot gets a non-default value, including selector 1, so a restore that skipped any
    // attribute would leave b's default and fail.
    setAll (a, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 1.0f});
    juce::MemoryBlock blob;
    a.getStateInformation (blob);

    auto b = makeProcessor();
    b.setStateInformation (blob.getData(), (int)blob.getSize());
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (b.getParameterValue (i), a.getParameterValue (i)) << i;
}

TEST (SettingsBlob, DamagedOrForeignBlobs)
{
    // Every case starts from these values, so keeping them and falling back to the defaults give
    // different results.
    const float custom[] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 1.0f};
    // The table's defaults restated, so a case can list all six.
    const float defaults[] = {0.388889f, 0.555556f, 0.916667f, 0.0126582f, 0.6f, 0.0f};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    juce::ignoreUnused (nan);

    struct Case
    {
        const char* catches;
        juce::MemoryBlock blob;
        std::array<float, 6> expected;
    };

    // Eight header bytes and no text.
    juce::MemoryBlock shortBlob ("\x56\x43\x32\x21\x00\x00\x00\x00", 8);
    auto wrongMagic = harness::stateBlobWithXml ("<MYPLUGINSETTINGS ProgramLoudnessTarget=\"0.7\"/>");
    // Overwrites the first magic byte.
    static_cast<char*> (wrongMagic.getData())[0] = 'X';
    auto zeroLength = harness::stateBlobWithXml ("<MYPLUGINSETTINGS ProgramLoudnessTarget=\"0.7\"/>");
    // Byte 4 is the low byte of the little-endian length. Text this short has zero in the other
    // three bytes, so the length reads as 0.
    static_cast<char*> (zeroLength.getData())[4] = 0;

    // Outcomes fall into three groups. A blob that cannot be read as the expected layout and a
    // clean document restores all defaults. A readable document with another root changes nothing.
    // A matching root, compared ignoring case, updates only the attributes present with finite
    // values. Six zero attributes are also read as a reset to the defaults.
    const std::vector<Case> cases = {
        {"eight bytes or fewer restore the defaults",
         shortBlob,
         {defaults[0], defaults[1], defaults[2], defaults[3], defaults[4], defaults[5]}},
        {"another magic restores the defaults",
         wrongMagic,
         {defaults[0], defaults[1], defaults[2], defaults[3], defaults[4], defaults[5]}},
        {"a stored length of zero restores the defaults",
         zeroLength,
         {defaults[0], defaults[1], defaults[2], defaults[3], defaults[4], defaults[5]}},
        {"unparsable text restores the defaults",
         harness::stateBlobWithXml ("<MYPLUGINSETTINGS <<"),
         {defaults[0], defaults[1], defaults[2], defaults[3], defaults[4], defaults[5]}},
        {"another root element changes nothing",
         harness::stateBlobWithXml ("<OTHER ProgramLoudnessTarget=\"0.7\"/>"),
         {custom[0], custom[1], custom[2], custom[3], custom[4], custom[5]}},
        {"root compared ignoring case",
         harness::stateBlobWithXml ("<mypluginsettings ProgramLoudnessTarget=\"0.7\"/>"),
         {0.7f, custom[1], custom[2], custom[3], custom[4], custom[5]}},
        {"missing attributes keep their values",
         harness::stateBlobWithXml (
             "<MYPLUGINSETTINGS MaxTruePeakTarget=\"0.25\" ProgramLoudnessOrMaxShortTermNormalization=\"0\"/>"),
         {custom[0], custom[1], 0.25f, custom[3], custom[4], 0.0f}},
        {"all six zero restore the defaults",
         harness::stateBlobWithXml ("<MYPLUGINSETTINGS ProgramLoudnessTarget=\"0\" MaxShortTermLoudnessTarget=\"0\" "
                                    "MaxTruePeakTarget=\"0\" LimiterReleaseTime=\"0\" LimiterKneeWidth=\"0\" "
                                    "ProgramLoudnessOrMaxShortTermNormalization=\"0\"/>"),
         {defaults[0], defaults[1], defaults[2], defaults[3], defaults[4], defaults[5]}},
        // JUCE's parser loops for ever on a processing instruction followed by text inside an element,
        // and a document type could define entities that expand to one.
        {"a processing instruction inside the element restores the defaults",
         harness::stateBlobWithXml ("<MYPLUGINSETTINGS ProgramLoudnessTarget=\"0.7\"><?x y?>\n4</MYPLUGINSETTINGS>"),
         {defaults[0], defaults[1], defaults[2], defaults[3], defaults[4], defaults[5]}},
        {"a document type declaration restores the defaults",
         harness::stateBlobWithXml ("<!DOCTYPE MYPLUGINSETTINGS [<!ENTITY e \"x\">]>"
                                    "<MYPLUGINSETTINGS ProgramLoudnessTarget=\"0.7\"/>"),
         {defaults[0], defaults[1], defaults[2], defaults[3], defaults[4], defaults[5]}},
        {"a byte-order mark and an XML declaration are read past",
         harness::stateBlobWithXml (juce::String::fromUTF8 ("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                                            "<MYPLUGINSETTINGS ProgramLoudnessTarget=\"0.7\"/>")),
         {0.7f, custom[1], custom[2], custom[3], custom[4], custom[5]}},
        {"non-finite values leave their parameter as it was",
         harness::stateBlobWithXml (
             "<MYPLUGINSETTINGS ProgramLoudnessTarget=\"nan\" MaxShortTermLoudnessTarget=\"inf\" "
             "MaxTruePeakTarget=\"0.5\"/>"),
         {custom[0], custom[1], 0.5f, custom[3], custom[4], custom[5]}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.catches);
        auto p = makeProcessor();
        for (int i = 0; i < 6; ++i)
            p.setParameterValue (i, custom[i]);
        // Restoring into a processor already holding custom shows whether each value was reset,
        // kept or changed.
        p.setStateInformation (c.blob.getData(), (int)c.blob.getSize());
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ (p.getParameterValue (i), c.expected[(size_t)i]) << "parameter " << i;
    }
}
