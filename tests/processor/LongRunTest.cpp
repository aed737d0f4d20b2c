// A plug-in instance left measuring a live stream for a long time, driven as a host drives it: a play
// head that plays on, 64-sample blocks at 192 kHz, fed as fast as the machine goes. Its counters
// stay exact, its results finite and right (a tone of known level still reads its level at the end),
// and its memory does not grow. The suite runs one simulated hour; VOLANTRA_LONG_RUN_HOURS=24 runs a
// day by hand.
#include "support/ProcessorHarness.h"
#include "support/Workspace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace
{
constexpr double rateHz = 192000.0;
constexpr int blockSize = 64;
// A 1 kHz sine has exactly 192 samples per period at this rate: three blocks repeat for ever.
constexpr int periodSamples = 192;
static_assert (periodSamples % blockSize == 0);

long long residentBytes()
{
    long long pages = 0, resident = 0;
    if (auto* statm = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (statm, "%lld %lld", &pages, &resident) != 2)
            resident = 0;
        std::fclose (statm);
    }
    return resident * (long long)sysconf (_SC_PAGESIZE);
}

double simulatedHours()
{
    const char* hours = std::getenv ("VOLANTRA_LONG_RUN_HOURS");
    if (hours != nullptr && std::atof (hours) > 0.0)
        return std::atof (hours);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return 2.0 / 60.0; // sanitizer builds run many times slower: two minutes still cross the checks
#else
    return 1.0;
#endif
}

bool allFinite (const LoudnessResults& r)
{
    return std::isfinite (r.programLoudness) && std::isfinite (r.maxMomentaryLoudness) &&
           std::isfinite (r.maxShortTermLoudness) && std::isfinite (r.loudnessRange) && std::isfinite (r.maxTruePeak);
}
} // namespace

TEST (LongRun, APluginMeasuringForHoursKeepsExactCountsRightResultsAndItsMemory)
{
    // Stereo -20 dBFS peak at 1 kHz: -20.0 LUFS (the K-weighting's +0.69 dB at 1 kHz cancels the
    // -0.691 offset; two channels of mean square 0.005 sum to 0.01), a true peak of -20.0 dBTP.
    constexpr int channels = 2;
    const double peak = std::pow (10.0, -20.0 / 20.0);
    juce::AudioBuffer<float> period (channels, periodSamples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < periodSamples; ++i)
            period.setSample (c, i, (float)(peak * std::sin (juce::MathConstants<double>::twoPi * i / periodSamples)));

    Workspace w;
    AnalizeAudioProcessor p (ProcessorForm::plugin, w.file ("exchange.xml"));
    p.overrideHostDetection (false);
    harness::ScriptedPlayHead playHead;
    playHead.position.setIsPlaying (true);
    p.setPlayHead (&playHead);
    harness::prepare (p, rateHz, channels, blockSize);
    p.beginAnalysis();

    const auto blocksPerMinute = (long long)(60.0 * rateHz) / blockSize;
    const auto totalBlocks = (long long)std::llround (simulatedHours() * 60.0) * blocksPerMinute;
    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer midi;
    long long residentAfterFirstMinute = 0;
    int nonFiniteMinutes = 0;
    const auto started = std::chrono::steady_clock::now();

    for (long long b = 0; b < totalBlocks; ++b)
    {
        const int offset = (int)(b % (periodSamples / blockSize)) * blockSize;
        for (int c = 0; c < channels; ++c)
            block.copyFrom (c, 0, period, c, offset, blockSize);
        playHead.position.setTimeInSamples (b * blockSize);
        p.processBlock (block, midi);

        if ((b + 1) % blocksPerMinute == 0)
        {
            nonFiniteMinutes += allFinite (p.results.load()) ? 0 : 1;
            if (b + 1 == blocksPerMinute)
                residentAfterFirstMinute = residentBytes();
        }
    }
    const double wallSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    const auto residentAtEnd = residentBytes();
    std::printf ("%.2f simulated hours (%lld blocks of %d at %.0f Hz, %d channels) in %.1f s of wall time; resident "
                 "%lld bytes after the first minute, %lld at the end\n",
                 simulatedHours(), totalBlocks, blockSize, rateHz, channels, wallSeconds, residentAfterFirstMinute,
                 residentAtEnd);

    const auto totalSamples = totalBlocks * blockSize;
    EXPECT_EQ (p.countedSamples.load(), (double)totalSamples) << "every sample counted, exactly";
    EXPECT_EQ (p.loudnessModule.getResummedSamples().momentary, totalSamples);
    EXPECT_EQ (p.loudnessModule.getResummedSamples().shortTerm, totalSamples);
    EXPECT_EQ (nonFiniteMinutes, 0);

    const auto r = p.results.load();
    EXPECT_NEAR (r.programLoudness, -20.0f, 0.05f);
    EXPECT_NEAR (r.maxMomentaryLoudness, -20.0f, 0.05f);
    EXPECT_NEAR (r.maxShortTermLoudness, -20.0f, 0.05f);
    EXPECT_NEAR (r.loudnessRange, 0.0f, 0.05f);
    EXPECT_NEAR (r.maxTruePeak, -20.0f, 0.05f);

    ASSERT_GT (residentAfterFirstMinute, 0);
    EXPECT_LT (std::llabs (residentAtEnd - residentAfterFirstMinute), 1LL << 20);
    p.setPlayHead (nullptr);
}
