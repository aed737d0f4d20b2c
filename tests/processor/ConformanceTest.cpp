// EBU Tech 3341 / 3342 conformance through the whole processor, as hosts and the file chain drive
// it: any host block size, at the rates the meter claims.
#include "support/EbuCases.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

namespace
{
// The sample rates every level case is measured at.
const double rates[] = {44100.0, 48000.0, 32000.0, 96000.0};
// Host block sizes from very small to large; the cases take them in turn rather than running every
// combination.
const int blockSizes[] = {32, 100, 480, 1024, 4096, 8192};

// Measures one whole signal in a fresh headless processor in analyze mode, fed in blocks of
// blockSize, and returns the results it publishes.
LoudnessResults measure (const juce::AudioBuffer<float>& signal, double rate, int blockSize)
{
    AnalizeAudioProcessor p (ProcessorForm::headless);
    harness::prepare (p, rate, signal.getNumChannels(), blockSize);
    p.beginAnalysis();
    harness::run (p, signal, blockSize, true);
    return p.results.load();
}
} // namespace

TEST (Conformance, LevelAndRangeCases)
{
    int rotation = 0;
    for (double rate : rates)
        for (const auto& c : ebucases::levelCases())
        {
            // The rotation carries across rates and cases, so each new case gets the next size and
            // the six sizes cycle: the seventh case measured uses 32 again.
            const int blockSize = blockSizes[(size_t)(rotation++) % std::size (blockSizes)];
            SCOPED_TRACE (juce::String (c.name) + " at " + juce::String (rate) + " Hz, blocks of " +
                          juce::String (blockSize));
            const auto r =
                measure (ebucases::render (c.segments, rate, c.numChannels, c.channelGainDb), rate, blockSize);
            // A case checks only the values it defines; an empty optional skips that comparison.
            if (c.integratedLufs)
            {
                EXPECT_NEAR (r.programLoudness, *c.integratedLufs, 0.1f);
            }
            if (c.maxMomentaryLufs)
            {
                EXPECT_NEAR (r.maxMomentaryLoudness, *c.maxMomentaryLufs, 0.1f);
            }
            if (c.maxShortTermLufs)
            {
                EXPECT_NEAR (r.maxShortTermLoudness, *c.maxShortTermLufs, 0.1f);
            }
            if (c.rangeLu)
            {
                // Loudness range is allowed 1 LU of error, against 0.1 for the levels above.
                EXPECT_NEAR (r.loudnessRange, *c.rangeLu, 1.0f);
            }
        }
}

TEST (Conformance, BurstsAtEveryOffsetReachTheirMaximum)
{
    // Cases 10 and 13: a tone placed at 20 offsets; the maximum may not fall between two windows.
    int rotation = 0;
    for (double rate : {44100.0, 48000.0})
        for (const auto& [toneSeconds, stepSeconds, momentary] :
             {std::tuple{3.0, 0.15, false}, std::tuple{0.4, 0.02, true}})
        {
            int k = 0;
            // Each burst file comes with the maximum it must reach; k numbers the files for the
            // trace.
            for (const auto& burst : ebucases::burstFiles (rate, toneSeconds, stepSeconds))
            {
                const int blockSize = blockSizes[(size_t)(rotation++) % std::size (blockSizes)];
                SCOPED_TRACE (juce::String (momentary ? "3341-13" : "3341-10") + " file " + juce::String (k++) +
                              " at " + juce::String (rate) + " Hz, blocks of " + juce::String (blockSize));
                const auto r = measure (burst.audio, rate, blockSize);
                // The 3 s tone in 0.15 s steps tests the short-term maximum; the 0.4 s tone in
                // 0.02 s steps tests the momentary one.
                EXPECT_NEAR (momentary ? r.maxMomentaryLoudness : r.maxShortTermLoudness, burst.expectedMaxLufs, 0.1f);
            }
        }
}
