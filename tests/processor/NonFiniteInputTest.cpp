#include "support/ProcessorHarness.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace testsignals;

// What a NaN or an infinity from the host becomes. Rendering turns it into silence, sparing its
// neighbours (the output is exactly that of the same input with a 0 in its place), and a finite
// sample that the gain takes past the largest float is treated alike. Analysis passes it untouched.
// The measurement stays finite in both modes.
namespace
{
constexpr double rate = 48000.0;
constexpr int badIndex = 3000;

struct Rendered
{
    juce::AudioBuffer<float> output;
    LoudnessResults results;
};

Rendered process (const juce::AudioBuffer<float>& input, bool render, const LoudnessResults& source, bool& limiter)
{
    AnalizeAudioProcessor p (ProcessorForm::headless);
    harness::prepare (p, rate, 2, 512);
    if (render)
    {
        p.setSourceMeasurement (source);
        p.beginRender();
        limiter = p.getPublishedRenderSettings().limiterEngaged;
    }
    auto output = harness::run (p, input, 512, true);
    return {std::move (output), p.results.load()};
}

bool allFinite (const LoudnessResults& r)
{
    return std::isfinite (r.programLoudness) && std::isfinite (r.maxMomentaryLoudness) &&
           std::isfinite (r.maxShortTermLoudness) && std::isfinite (r.loudnessRange) && std::isfinite (r.maxTruePeak);
}
} // namespace

TEST (NonFiniteInput, RenderingSilencesTheSampleAndSparesItsNeighbours)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    // Quiet programme: +17 dB of gain to -23 LUFS. With a true peak of -30 dBTP it stays under the
    // ceiling (gain only); with -1 dBTP the limiter has to hold it.
    const LoudnessResults gainOnly{-38.0f, -39.0f, -40.0f, 3.0f, -30.0f};
    const LoudnessResults limited{-38.0f, -39.0f, -40.0f, 3.0f, -1.0f};
    struct Case
    {
        const char* name;
        float bad;
        const LoudnessResults& source;
        bool limiterExpected;
    };
    const Case cases[] = {
        {"NaN, gain only", std::numeric_limits<float>::quiet_NaN(), gainOnly, false},
        {"+inf, gain only", inf, gainOnly, false},
        {"-inf, limiter", -inf, limited, true},
        {"NaN, limiter", std::numeric_limits<float>::quiet_NaN(), limited, true},
        {"largest float times a gain over 1, gain only", std::numeric_limits<float>::max(), gainOnly, false},
        {"largest float times a gain over 1, limiter", std::numeric_limits<float>::max(), limited, true},
    };
    const auto clean = sine (440.0, 0.01, 0.5, rate, 2);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto damaged = clean;
        damaged.setSample (0, badIndex, c.bad);
        auto zeroed = clean;
        zeroed.setSample (0, badIndex, 0.0f);

        bool limiter = false;
        const auto got = process (damaged, true, c.source, limiter);
        ASSERT_EQ (limiter, c.limiterExpected);
        const auto expected = process (zeroed, true, c.source, limiter);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < clean.getNumSamples(); ++i)
                ASSERT_EQ (got.output.getSample (ch, i), expected.output.getSample (ch, i))
                    << "channel " << ch << ", sample " << i;
        EXPECT_TRUE (allFinite (got.results));
        EXPECT_EQ (got.results, expected.results);
    }
}

TEST (NonFiniteInput, AnalysisPassesItThroughAndMeasuresFinitely)
{
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
    {
        SCOPED_TRACE (bad);
        auto input = sine (440.0, 0.5, 0.5, rate, 2);
        input.setSample (1, badIndex, bad);
        bool limiter = false;
        const auto got = process (input, false, {}, limiter);
        // The flush realigns the output with the input: the sample comes out where it went in.
        const float out = got.output.getSample (1, badIndex);
        EXPECT_TRUE (std::isnan (bad) ? std::isnan (out) : out == bad);
        EXPECT_EQ (got.output.getSample (0, badIndex), input.getSample (0, badIndex));
        EXPECT_TRUE (allFinite (got.results));
        EXPECT_GT (got.results.programLoudness, -70.0f);
    }
}
