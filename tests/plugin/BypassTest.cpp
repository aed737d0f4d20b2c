// A host that bypasses the plug-in keeps compensating the latency the plug-in reports, so bypassed
// audio must leave exactly latencySamples late, unmeasured and ungained, and switching bypass on or off
// in the middle of a stream must neither drop nor repeat a sample.

#include "processor/AnalizeAudioProcessor.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
constexpr double rateHz = 48000.0;
constexpr int latency = AnalizeAudioProcessor::latencySamples;

struct Fixture
{
    Fixture (int numChannels, int blockSize)
        : resultsFile (juce::File::createTempFile (".xml"))
        , processor (ProcessorForm::headless, resultsFile.getFile())
    {
        processor.setPlayConfigDetails (numChannels, numChannels, rateHz, blockSize);
        processor.prepareToPlay (rateHz, blockSize);
    }

    juce::TemporaryFile resultsFile;
    AnalizeAudioProcessor processor;
};

// Runs the input through the processor block by block, bypassed where isBypassed(blockIndex) says so.
juce::AudioBuffer<float> runBlocks (AnalizeAudioProcessor& p, const juce::AudioBuffer<float>& input, int blockSize,
                                    const std::function<bool (int)>& isBypassed)
{
    const int channels = input.getNumChannels();
    juce::AudioBuffer<float> output (channels, input.getNumSamples());
    juce::AudioBuffer<float> block;
    juce::MidiBuffer midi;
    for (int start = 0, index = 0; start < input.getNumSamples(); start += blockSize, ++index)
    {
        const int n = std::min (blockSize, input.getNumSamples() - start);
        block.setSize (channels, n, false, false, true);
        for (int c = 0; c < channels; ++c)
            block.copyFrom (c, 0, input, c, start, n);
        if (isBypassed (index))
            p.processBlockBypassed (block, midi);
        else
            p.processBlock (block, midi);
        for (int c = 0; c < channels; ++c)
            output.copyFrom (c, start, block, c, 0, n);
    }
    return output;
}

// Counts the samples that differ from the input delayed by the latency and scaled by gainAt(input index);
// reports the first one.
int countDelayMismatches (
    const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output,
    const std::function<float (int)>& gainAt = [] (int) { return 1.0f; })
{
    int mismatches = 0;
    for (int c = 0; c < input.getNumChannels(); ++c)
    {
        for (int n = 0; n < input.getNumSamples(); ++n)
        {
            const float expected = n < latency ? 0.0f : input.getSample (c, n - latency) * gainAt (n - latency);
            if (output.getSample (c, n) != expected && mismatches++ == 0)
                ADD_FAILURE() << "channel " << c << " sample " << n << ": " << output.getSample (c, n) << ", expected "
                              << expected;
        }
    }
    return mismatches;
}

juce::AudioBuffer<float> testNoise (int numChannels, double seconds)
{
    // Independent noise on every channel, so a swapped or shifted channel shows.
    juce::AudioBuffer<float> signal (numChannels, (int)(seconds * rateHz));
    for (int c = 0; c < numChannels; ++c)
    {
        const auto channel = testsignals::noise (0.1, seconds, rateHz, 1, (juce::uint32) (c + 7));
        signal.copyFrom (c, 0, channel, 0, 0, signal.getNumSamples());
    }
    return signal;
}
} // namespace

TEST (HostBypass, BypassedAudioIsTheInputDelayedByTheLatency)
{
    for (int channels : {1, 2, 5, 6})
    {
        for (int blockSize : {1, 7, 95, 96, 97, 512, 8192})
        {
            SCOPED_TRACE (testing::Message() << channels << " channels, blocks of " << blockSize);
            Fixture f (channels, blockSize);
            const auto input = testNoise (channels, 0.5);
            const auto output = runBlocks (f.processor, input, blockSize, [] (int) { return true; });
            EXPECT_EQ (countDelayMismatches (input, output), 0);
        }
    }
}

TEST (HostBypass, BypassedAudioIsNotMeasured)
{
    const auto input = testNoise (2, 4.0);

    Fixture bypassed (2, 512);
    runBlocks (bypassed.processor, input, 512, [] (int) { return true; });
    EXPECT_EQ (bypassed.processor.results.load(), LoudnessResults{});
    EXPECT_EQ (bypassed.processor.countedSamples.load(), 0.0);

    // The same audio processed normally is measured, so the check above can tell the two apart.
    Fixture processed (2, 512);
    runBlocks (processed.processor, input, 512, [] (int) { return false; });
    EXPECT_GT (processed.processor.results.load().maxMomentaryLoudness, LoudnessResults::notMeasured);
    EXPECT_GT (processed.processor.results.load().maxTruePeak, LoudnessResults::notMeasured);
}

// Toggle patterns over blocks: each row is a host switching bypass at different moments.
struct TogglePattern
{
    const char* catches;
    std::function<bool (int)> isBypassed;
};

const TogglePattern togglePatterns[] = {
    {"every other block", [] (int b) { return b % 2 == 1; }},
    {"short bypass inside a long run", [] (int b) { return b >= 10 && b < 12; }},
    {"long bypass, then back", [] (int b) { return b >= 3 && b < 40; }},
    {"irregular switching", [] (int b) { return (b * 7 + 3) % 5 < 2; }},
};

TEST (HostBypass, SwitchingInAnalyzeModeDropsAndRepeatsNoSample)
{
    // Analyze mode passes audio unchanged, so the whole output stream is the input delayed by the latency,
    // whichever blocks were bypassed.
    for (int blockSize : {13, 64, 96, 500})
    {
        for (const auto& pattern : togglePatterns)
        {
            SCOPED_TRACE (testing::Message() << pattern.catches << ", blocks of " << blockSize);
            Fixture f (2, blockSize);
            const auto input = testNoise (2, 1.0);
            const auto output = runBlocks (f.processor, input, blockSize, pattern.isBypassed);
            EXPECT_EQ (countDelayMismatches (input, output), 0);
        }
    }
}

TEST (HostBypass, SwitchingInRenderModeGainsOnlyTheSamplesThatEnteredWhileProcessing)
{
    // Measured 10 LU under the programme target and far under the ceiling: render applies a plain gain,
    // without the limiter. A sample takes the gain of the block in which it entered and leaves
    // latencySamples later whatever the state then; bypass itself never gains.
    for (int blockSize : {13, 96, 500})
    {
        for (const auto& pattern : togglePatterns)
        {
            SCOPED_TRACE (testing::Message() << pattern.catches << ", blocks of " << blockSize);
            Fixture f (2, blockSize);
            LoudnessResults measured;
            measured.programLoudness = -33.0f;
            measured.maxShortTermLoudness = -30.0f;
            measured.maxMomentaryLoudness = -28.0f;
            measured.maxTruePeak = -40.0f;
            f.processor.setSourceMeasurement (measured);
            f.processor.beginRender();

            const auto settings = f.processor.getPublishedRenderSettings();
            ASSERT_FALSE (settings.limiterEngaged);
            ASSERT_GT (settings.gain, 1.5f); // a gain the comparison can see

            // The render pass starts at its first processed block; start it before any bypass.
            const auto isBypassed = [&pattern] (int b) { return b > 0 && pattern.isBypassed (b); };
            const auto input = testNoise (2, 1.0);
            const auto output = runBlocks (f.processor, input, blockSize, isBypassed);
            const auto gainAt = [&] (int n) { return isBypassed (n / blockSize) ? 1.0f : settings.gain; };

            // The render path multiplies in single precision, exactly like input * gain here.
            EXPECT_EQ (countDelayMismatches (input, output, gainAt), 0);
        }
    }
}
