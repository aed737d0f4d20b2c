#include "metering/LoudnessTimeline.h"
#include "support/ProgrammeMaterial.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
using Rows = std::vector<LoudnessTimeline::Row>;

Rows timelineOf (const juce::AudioBuffer<float>& audio, double rateHz, int blockSize)
{
    LoudnessTimeline timeline;
    timeline.prepare (rateHz, juce::AudioChannelSet::canonicalChannelSet (audio.getNumChannels()));
    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
        timeline.process (audio, start, std::min (blockSize, audio.getNumSamples() - start));
    return timeline.getRows();
}

// Loudness of a window holding part seconds of a tone at level a and the rest at level b (LUFS).
double mixedWindow (double windowSeconds, double part, double a, double b)
{
    return 10.0 * std::log10 ((part * std::pow (10.0, a / 10.0) + (windowSeconds - part) * std::pow (10.0, b / 10.0)) /
                              windowSeconds);
}
} // namespace

TEST (LoudnessTimeline, RowsEvery100msHoldTheWindowsEndingThere)
{
    // Stereo 997 Hz: 5 s at -20 dBFS, then 5 s at -30 dBFS, which read -20 and -30 LUFS. A row's
    // windows end at its time: across the step they hold the two levels in closed-form proportions,
    // so a window placed one step early or late misses by a LU or more on some rows. The
    // tolerance covers the rounding to 0.1 and the K-weighting's slightly different gain at 997 Hz at
    // the lower rates.
    for (double rateHz : {48000.0, 44100.0, 32000.0, 11025.0})
    {
        SCOPED_TRACE (rateHz);
        const auto audio = testsignals::toneSegments ({{-20.0, 5.0}, {-30.0, 5.0}}, rateHz, 2, 997.0);
        const auto rows = timelineOf (audio, rateHz, 4096);
        ASSERT_EQ (rows.size(), 100u);
        for (size_t i = 0; i < rows.size(); ++i)
        {
            const double t = (double)(i + 1) * 0.1;
            SCOPED_TRACE (t);
            const auto& row = rows[i];
            ASSERT_NEAR (row.seconds, t, 1.0e-9);

            if (t < 0.4 - 1.0e-9)
                EXPECT_EQ (row.momentaryLufs, -70.0f) << "not measured before 400 ms";
            else
            {
                const double part = std::clamp (5.0 - (t - 0.4), 0.0, 0.4); // of the window at -20
                EXPECT_NEAR (row.momentaryLufs, mixedWindow (0.4, part, -20.0, -30.0), 0.1);
            }
            if (t < 3.0 - 1.0e-9)
                EXPECT_EQ (row.shortTermLufs, -70.0f) << "not measured before 3 s";
            else
            {
                const double part = std::clamp (5.0 - (t - 3.0), 0.0, 3.0);
                EXPECT_NEAR (row.shortTermLufs, mixedWindow (3.0, part, -20.0, -30.0), 0.1);
            }
        }
    }
}

TEST (LoudnessTimeline, EqualsTheMetersReportsWhateverTheBlockSize)
{
    // At 48 kHz a report of the meter falls on every 100 ms step from 400 ms on: the timeline must hold
    // exactly the reported values, however the audio arrives.
    constexpr double rateHz = 48000.0;
    const auto audio = material::make (material::Kind::speech, rateHz, 2, 8.0, 3);

    DravoLoudnessModule meter;
    meter.setSampleRate (rateHz);
    meter.reset();
    std::vector<float> momentary, shortTerm;
    const int hop = meter.getHopLength();
    for (int start = 0; start < audio.getNumSamples(); start += hop)
    {
        meter.measure (audio, start, std::min (hop, audio.getNumSamples() - start));
        if (meter.momentaryUpdated)
            momentary.push_back (meter.momentaryLoudness);
        if (meter.shortTermUpdated)
            shortTerm.push_back (meter.shortTermLoudness);
    }
    ASSERT_EQ (momentary.size(), 77u);
    ASSERT_EQ (shortTerm.size(), 51u);

    for (int blockSize : {1, 7, 480, 8192})
    {
        SCOPED_TRACE (blockSize);
        const auto rows = timelineOf (audio, rateHz, blockSize);
        ASSERT_EQ (rows.size(), 80u);
        for (size_t i = 0; i < momentary.size(); ++i)
            EXPECT_EQ (rows[i + 3].momentaryLufs, momentary[i]) << "row " << i + 3;
        for (size_t i = 0; i < shortTerm.size(); ++i)
            EXPECT_EQ (rows[i + 29].shortTermLufs, shortTerm[i]) << "row " << i + 29;
    }
}

TEST (LoudnessTimeline, SilenceAndUnsupportedRatesReadNotMeasured)
{
    const auto silent = testsignals::toneSegments ({{testsignals::silenceDb, 4.0}}, 48000.0, 1);
    const auto rows = timelineOf (silent, 48000.0, 1000);
    ASSERT_EQ (rows.size(), 40u);
    for (const auto& row : rows)
    {
        EXPECT_EQ (row.momentaryLufs, -70.0f);
        EXPECT_EQ (row.shortTermLufs, -70.0f);
    }

    // Below the lowest rate the meter supports the rows keep coming, empty.
    const auto slow = testsignals::toneSegments ({{-20.0, 1.0}}, 4000.0, 1, 300.0);
    const auto slowRows = timelineOf (slow, 4000.0, 512);
    ASSERT_EQ (slowRows.size(), 10u);
    EXPECT_EQ (slowRows.back().momentaryLufs, -70.0f);
}
