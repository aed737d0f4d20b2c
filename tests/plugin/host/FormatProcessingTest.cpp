// Audio, bypass and saved state through each built format. In analyze mode the plug-in passes audio
// unchanged apart from its 96-sample latency, so every format's output must be the input delayed by
// exactly 96 samples, the same in all three.

#include "HostedPlugins.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

using hosted::Format;

namespace
{
constexpr double rateHz = 48000.0;
constexpr int blockSize = 512;
constexpr int latency = 96;

std::string traceFor (Format format)
{
    return std::string ("format ") + hosted::formatName (format);
}

// Parameter values away from the defaults, set the same way through every format (normalised values:
// JUCE's VST2 host cannot turn text into a value).
const float nonDefaultValues[] = {0.25f, 0.75f, 0.5f, 0.2f, 0.3f, 1.0f};

// A loaded, prepared instance in stereo (the LV2's ports are fixed to stereo).
std::unique_ptr<juce::AudioPluginInstance> prepared (Format format)
{
    auto instance = hosted::load (format, rateHz, blockSize);
    if (instance == nullptr)
        return nullptr;
    if (format != Format::lv2 && !hosted::setMainLayout (*instance, juce::AudioChannelSet::stereo()))
    {
        ADD_FAILURE() << "stereo refused";
        return nullptr;
    }
    instance->prepareToPlay (rateHz, blockSize);
    return instance;
}

// A prepared instance whose six parameters hold nonDefaultValues, set through the format and taken in
// by one processed block; its saved state goes to state.
std::unique_ptr<juce::AudioPluginInstance> withNonDefaultValues (Format format, juce::MemoryBlock& state)
{
    auto instance = prepared (format);
    if (instance == nullptr)
        return nullptr;
    auto parameters = hosted::productParameters (*instance);
    if (parameters.size() != std::size (nonDefaultValues))
    {
        ADD_FAILURE() << "expected " << std::size (nonDefaultValues) << " parameters, found " << parameters.size();
        return nullptr;
    }
    for (size_t i = 0; i < parameters.size(); ++i)
        parameters[i]->setValue (nonDefaultValues[i]);
    hosted::processInBlocks (*instance, juce::AudioBuffer<float> (2, blockSize), blockSize);
    instance->getStateInformation (state);
    return instance;
}

// Counts output samples that are not the input delayed by the latency (silence on channels without input).
int countDelayMismatches (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output)
{
    int mismatches = 0;
    for (int c = 0; c < output.getNumChannels(); ++c)
    {
        for (int n = 0; n < output.getNumSamples(); ++n)
        {
            const float expected =
                (c < input.getNumChannels() && n >= latency) ? input.getSample (c, n - latency) : 0.0f;
            if (output.getSample (c, n) != expected && mismatches++ == 0)
                ADD_FAILURE() << "first mismatch at channel " << c << " sample " << n << ": " << output.getSample (c, n)
                              << " instead of " << expected;
        }
    }
    return mismatches;
}

// The measurements an instance leaves in the exchange file when it is destroyed.
std::unique_ptr<juce::XmlElement> resultsLeftBehind (std::unique_ptr<juce::AudioPluginInstance> instance)
{
    instance->releaseResources();
    instance.reset();
    return juce::parseXML (hosted::resultsExchangeFile());
}

// The six values the instance holds, read back from the settings it saves now: this also covers hosts
// whose own view of the parameters is not refreshed by a restore (an LV2 host learns of parameter changes
// only from notifications, and restoring settings sends none).
std::vector<float> savedParameterValues (Format format, juce::AudioPluginInstance& instance)
{
    const char* const attributes[] = {"ProgramLoudnessTarget", "MaxShortTermLoudnessTarget",
                                      "MaxTruePeakTarget",     "LimiterReleaseTime",
                                      "LimiterKneeWidth",      "ProgramLoudnessOrMaxShortTermNormalization"};
    juce::MemoryBlock state;
    instance.getStateInformation (state);
    std::unique_ptr<juce::XmlElement> settings;
    hosted::editSettingsBlob (format, state,
                              [&settings] (juce::MemoryBlock& blob) {
                                  settings =
                                      juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int)blob.getSize());
                              });
    std::vector<float> values;
    if (settings == nullptr || !settings->hasTagName ("MYPLUGINSETTINGS"))
    {
        ADD_FAILURE() << "the saved state holds no settings";
        return values;
    }
    for (const auto* attribute : attributes)
        values.push_back ((float)settings->getDoubleAttribute (attribute, -1.0));
    return values;
}

const char* const resultAttributes[] = {"ProgramLoudness", "MomentaryLoudness", "ShortTermLoudness", "LoudnessRange",
                                        "MaxTruePeak"};
} // namespace

class FormatProcessing : public testing::Test
{
protected:
    // Every instance starts from "nothing measured" rather than from the previous instance's results.
    void SetUp() override { hosted::resultsExchangeFile().deleteFile(); }
};

TEST_F (FormatProcessing, AnalyzeModeOutputIsTheInputDelayedAndEqualInEveryFormat)
{
    const auto input = hosted::programme (10.0, rateHz);
    std::map<Format, juce::AudioBuffer<float>> outputs;
    std::map<Format, std::unique_ptr<juce::XmlElement>> measurements;

    for (auto format : hosted::allFormats())
    {
        SCOPED_TRACE (traceFor (format));
        hosted::resultsExchangeFile().deleteFile();
        auto instance = prepared (format);
        ASSERT_NE (instance, nullptr);

        auto parameters = hosted::productParameters (*instance);
        ASSERT_EQ (parameters.size(), std::size (nonDefaultValues));
        for (size_t i = 0; i < parameters.size(); ++i)
            parameters[i]->setValue (nonDefaultValues[i]);

        auto output = hosted::processInBlocks (*instance, input, blockSize);
        for (size_t i = 0; i < parameters.size(); ++i)
            EXPECT_FLOAT_EQ (parameters[i]->getValue(), nonDefaultValues[i]) << "parameter " << i;

        EXPECT_EQ (countDelayMismatches (input, output), 0);
        outputs[format] = output;
        measurements[format] = resultsLeftBehind (std::move (instance));
        ASSERT_NE (measurements[format], nullptr) << "no results exchange file";
    }

    // The same audio measured through three wrappers gives the same results, and they are real
    // measurements (the loudest section of the programme is far above the -70 floor).
    for (auto format : {Format::vst3, Format::lv2})
    {
        SCOPED_TRACE (traceFor (format));
        for (int c = 0; c < input.getNumChannels(); ++c)
            EXPECT_TRUE (std::equal (outputs[format].getReadPointer (c),
                                     outputs[format].getReadPointer (c) + input.getNumSamples(),
                                     outputs[Format::vst2].getReadPointer (c)))
                << "channel " << c << " differs from the VST2's";
        for (auto* attribute : resultAttributes)
            EXPECT_EQ (measurements[format]->getDoubleAttribute (attribute),
                       measurements[Format::vst2]->getDoubleAttribute (attribute))
                << attribute;
    }
    EXPECT_GT (measurements[Format::vst2]->getDoubleAttribute ("MomentaryLoudness"), -20.0);
    EXPECT_GT (measurements[Format::vst2]->getDoubleAttribute ("MaxTruePeak"), -6.0);
}

TEST_F (FormatProcessing, SurroundPluginsRunSixChannelsWithTheirRolesUnasked)
{
    // "Volantra 5.1" loaded without being asked for a layout runs 5.1: all six channels pass through
    // delayed by the latency, and each is measured with its role (the tone alone on one channel).
    struct Case
    {
        const char* catches;
        int toneChannel;
        double expectedLufs;
    };
    const Case cases[] = {
        {"the first channel is the left front", 0, hosted::frontToneLufs},
        {"the fourth channel is the LFE", 3, -70.0},
        {"the fifth channel is the left surround", 4, hosted::surroundToneLufs()},
    };
    for (auto format : {Format::vst2Surround, Format::vst3Surround})
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (traceFor (format) + ": " + c.catches);
            hosted::resultsExchangeFile().deleteFile();
            auto instance = hosted::load (format, rateHz, blockSize);
            ASSERT_NE (instance, nullptr);
            ASSERT_EQ (instance->getMainBusNumInputChannels(), 6);
            ASSERT_EQ (instance->getMainBusNumOutputChannels(), 6);
            instance->prepareToPlay (rateHz, blockSize);
            const auto tone = hosted::toneOnOneChannel (6, c.toneChannel, 3.0, rateHz);
            EXPECT_EQ (countDelayMismatches (tone, hosted::processInBlocks (*instance, tone, blockSize)), 0);
            const auto results = resultsLeftBehind (std::move (instance));
            ASSERT_NE (results, nullptr);
            EXPECT_NEAR (results->getDoubleAttribute ("MomentaryLoudness"), c.expectedLufs, 0.1);
        }
    }
}

TEST_F (FormatProcessing, BypassKeepsTheLatencyAndMeasuresNothing)
{
    const auto input = hosted::programme (4.0, rateHz);
    for (auto format : hosted::allFormats())
    {
        SCOPED_TRACE (traceFor (format));
        hosted::resultsExchangeFile().deleteFile();
        auto instance = prepared (format);
        ASSERT_NE (instance, nullptr);
        auto* bypass = instance->getBypassParameter();
        ASSERT_NE (bypass, nullptr);

        bypass->setValue (1.0f);
        const auto output = hosted::processInBlocks (*instance, input, blockSize);
        EXPECT_EQ (countDelayMismatches (input, output), 0);

        // Nothing measured, so the instance leaves the exchange file alone.
        const auto results = resultsLeftBehind (std::move (instance));
        EXPECT_EQ (results, nullptr) << "an instance that measured nothing wrote the exchange file";
    }
}

TEST_F (FormatProcessing, SwitchingBypassDropsAndRepeatsNoSample)
{
    const auto input = hosted::programme (3.0, rateHz);
    for (auto format : hosted::allFormats())
    {
        SCOPED_TRACE (traceFor (format));
        auto instance = prepared (format);
        ASSERT_NE (instance, nullptr);
        auto* bypass = instance->getBypassParameter();
        ASSERT_NE (bypass, nullptr);

        // On for two blocks, off for three, and so on: switches land on every phase of the delay line.
        const auto output = hosted::processInBlocks (
            *instance, input, blockSize, [bypass] (int block) { bypass->setValue (block % 5 < 2 ? 1.0f : 0.0f); });
        EXPECT_EQ (countDelayMismatches (input, output), 0);

        // Part of the programme went through unbypassed, and that part was measured.
        const auto results = resultsLeftBehind (std::move (instance));
        ASSERT_NE (results, nullptr);
        EXPECT_GT (results->getDoubleAttribute ("MaxTruePeak"), -70.0);
    }
}

TEST_F (FormatProcessing, StateRestoresTheSixParameters)
{
    const std::vector<float> expected (std::begin (nonDefaultValues), std::end (nonDefaultValues));
    for (auto format : hosted::allFormats())
    {
        SCOPED_TRACE (traceFor (format));
        juce::MemoryBlock state;
        auto instance = withNonDefaultValues (format, state);
        ASSERT_NE (instance, nullptr);

        // Restored into a fresh instance, as a host reopening a project does.
        auto restored = prepared (format);
        ASSERT_NE (restored, nullptr);
        restored->setStateInformation (state.getData(), (int)state.getSize());
        hosted::processInBlocks (*restored, juce::AudioBuffer<float> (2, blockSize), blockSize);
        EXPECT_EQ (savedParameterValues (format, *restored), expected);

        if (format != Format::lv2)
        {
            const auto restoredParameters = hosted::productParameters (*restored);
            for (size_t i = 0; i < restoredParameters.size(); ++i)
                EXPECT_FLOAT_EQ (restoredParameters[i]->getValue(), nonDefaultValues[i]) << "parameter " << i;
        }
    }
}

TEST_F (FormatProcessing, DamagedSettingsRestoreTheDefaults)
{
    const std::vector<float> defaults{0.388889f, 0.555556f, 0.916667f, 0.0126582f, 0.6f, 0.0f};
    for (auto format : hosted::allFormats())
    {
        SCOPED_TRACE (traceFor (format));
        juce::MemoryBlock state;
        auto instance = withNonDefaultValues (format, state);
        ASSERT_NE (instance, nullptr);

        // The blob's magic damaged, restored over the same non-default values: only the damage can
        // bring the defaults back.
        const auto damaged = hosted::editSettingsBlob (format, state,
                                                       [] (juce::MemoryBlock& blob)
                                                       {
                                                           ASSERT_GT (blob.getSize(), 4u);
                                                           static_cast<char*> (blob.getData())[3] = '?';
                                                       });
        instance->setStateInformation (damaged.getData(), (int)damaged.getSize());
        hosted::processInBlocks (*instance, juce::AudioBuffer<float> (2, blockSize), blockSize);
        EXPECT_EQ (savedParameterValues (format, *instance), defaults);

        if (format != Format::lv2)
        {
            const auto parameters = hosted::productParameters (*instance);
            for (size_t i = 0; i < parameters.size(); ++i)
                EXPECT_FLOAT_EQ (parameters[i]->getValue(), defaults[i]) << "parameter " << i;
        }
    }
}
