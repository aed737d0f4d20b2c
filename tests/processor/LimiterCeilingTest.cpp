// The limiter's table through the processor's render path (the plug-in path: one pass, no check):
// the output's inter-sample peak by the 16x reference may exceed the ceiling by what the ratio lets
// through (d/100 for a peak d dB over) and 0.1 dB more, never by more.
#include "metering/OversampledPeakMeter.h"
#include "support/LimiterCases.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

namespace
{
constexpr double ceilingDbtp = -1.0;
constexpr double targetLufs = -23.0;
constexpr double allowanceDb = 0.1;

// Parameter values as the window's sliders store them.
float normalisedCeiling (double dbtp)
{
    return (float)((dbtp + 12.0) / 12.0);
}

float normalisedRelease (float seconds)
{
    return (seconds - 0.025f) / 1.975f;
}
} // namespace

TEST (LimiterCeiling, PluginPathStaysWithinTheRatioOfTheCeiling)
{
    const double rate = 48000.0;
    double worstOvershootDb = -std::numeric_limits<double>::infinity();
    for (const auto& row : limitercases::rows())
    {
        const auto description = limitercases::describe (row);
        SCOPED_TRACE (description);
        const auto input = limitercases::make (row.material, rate);
        const double inputPeakDbtp = OversampledPeakMeter::measureDbtp (input);
        const double gainDb = ceilingDbtp + row.overDb - inputPeakDbtp;

        AnalizeAudioProcessor p (ProcessorForm::headless);
        p.setParameterValue (0, (float)((targetLufs + 30.0) / 18.0));
        p.setParameterValue (2, normalisedCeiling (ceilingDbtp));
        p.setParameterValue (3, normalisedRelease (row.releaseSeconds));
        p.setParameterValue (4, row.kneeDb / 10.0f);
        harness::prepare (p, rate, input.getNumChannels(), 512);
        // A source measurement whose programme loudness makes the plan's gain gainDb.
        LoudnessResults source;
        source.programLoudness = (float)(targetLufs - gainDb);
        source.maxShortTermLoudness = source.programLoudness;
        source.maxMomentaryLoudness = source.programLoudness;
        source.loudnessRange = 5.0f;
        source.maxTruePeak = (float)inputPeakDbtp;
        p.setSourceMeasurement (source);
        p.beginRender();
        const auto settings = p.getPublishedRenderSettings();
        ASSERT_TRUE (settings.limiterEngaged);
        ASSERT_NEAR (20.0 * std::log10 (settings.gain), gainDb, 0.01);

        const auto output = harness::run (p, input, 512, true);
        for (int c = 0; c < output.getNumChannels(); ++c)
            for (int i = 0; i < output.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (output.getSample (c, i))) << i;

        const double outputPeakDbtp = OversampledPeakMeter::measureDbtp (output);
        const double overshootDb = outputPeakDbtp - (ceilingDbtp + row.overDb / 100.0);
        EXPECT_LE (overshootDb, allowanceDb) << "output " << outputPeakDbtp << " dBTP";
        worstOvershootDb = std::max (worstOvershootDb, overshootDb);
        std::printf ("%-60s output %+.3f dBTP, over ceiling + d/100 by %+.3f dB\n", description.toRawUTF8(),
                     outputPeakDbtp, overshootDb);
    }
    std::printf ("worst overshoot over ceiling + d/100 by the 16x reference: %+.3f dB\n", worstOvershootDb);
}
