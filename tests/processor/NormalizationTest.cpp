/*
 * Checks planNormalization, which turns a loudness measurement and normalised parameters into a
 * linear gain, a limiter threshold and flags for whether the limiter engages and whether its
 * settings change. The two helpers build parameters from physical targets and results from a few
 * measured values, so each case reads in LUFS and dBTP. Expected gains are target minus
 * measurement, and the limiter engages when measured true peak plus that gain goes over the
 * ceiling. In analyze mode the gain stays 1 and the threshold is left alone, while limiter
 * settings still update; an optional correction pair shifts gain and threshold after a checked
 * render.
 */
#include "processor/Normalization.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Inverts the parameter maps checked in ParametersStateTest. Loudness targets span -30 to -12 LUFS
// over 0..1 and the ceiling spans -12 to 0 dBTP, so -23 LUFS gives 7/18 ≈ 0.389 and -1 dBTP gives
// 11/12 ≈ 0.917. The selector is 0 for programme loudness and nonzero for max short-term.
NormalizationParameters withTargets (double programLufs, double shortTermLufs, double ceilingDbtp, int selector)
{
    NormalizationParameters p;
    p.programLoudnessTarget = (float)((programLufs + 30.0) / 18.0);
    p.maxShortTermLoudnessTarget = (float)((shortTermLufs + 30.0) / 18.0);
    p.maxTruePeakTarget = (float)((ceilingDbtp + 12.0) / 12.0);
    p.programLoudnessOrMaxShortTermNormalization = selector;
    return p;
}

// Puts the max short-term value in both leading fields and 5 in the fourth. Only the programme
// loudness, max short-term and true peak then vary between cases.
LoudnessResults measured (float program, float maxShortTerm, float maxTruePeak)
{
    return {maxShortTerm, maxShortTerm, program, 5.0f, maxTruePeak};
}
} // namespace

TEST (Normalization, GainAndLimiterDecisions)
{
    struct Case
    {
        const char* catches;
        LoudnessResults results;
        NormalizationParameters parameters;
        double expectedGainDb;
        bool expectedLimiter;
    };
    // Worked peaks against the -1 dBTP ceiling. -17 to -23 LUFS is -6 dB, taking the -3 peak to
    // -9. -29 to -23 is +6 dB, taking the peak to +3. -25 to -23 is +2 dB, so -3 lands exactly on
    // -1 (off) and -2.9 on -0.9 (on). In short-term mode -25 against -20 would be +5 dB but is
    // held at 0, while -15 gives -5.
    const Case cases[] = {
        {"cut to the programme target, peak stays under the ceiling", measured (-17.0f, -15.0f, -3.0f),
         withTargets (-23, -20, -1, 0), -6.0, false},
        {"boost that would carry the peak over the ceiling engages the limiter", measured (-29.0f, -25.0f, -3.0f),
         withTargets (-23, -20, -1, 0), 6.0, true},
        {"short-term normalisation never boosts", measured (-29.0f, -25.0f, -3.0f), withTargets (-23, -20, -1, 1), 0.0,
         false},
        {"short-term normalisation cuts", measured (-20.0f, -15.0f, -3.0f), withTargets (-23, -20, -1, 1), -5.0, false},
        {"a predicted peak exactly at the ceiling leaves the limiter off", measured (-25.0f, -22.0f, -3.0f),
         withTargets (-23, -20, -1, 0), 2.0, false},
        {"a predicted peak just over the ceiling engages it", measured (-25.0f, -22.0f, -2.9f),
         withTargets (-23, -20, -1, 0), 2.0, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.catches);
        const auto plan = planNormalization (c.results, c.parameters, ProcessingMode::render);
        // The plan holds a linear factor, so it is converted to dB to compare with the table.
        EXPECT_NEAR (20.0 * std::log10 (plan.gain), c.expectedGainDb, 1e-4);
        EXPECT_EQ (plan.limiterEngaged, c.expectedLimiter);
        // In render mode the threshold is set to the ceiling whichever way the gain goes.
        EXPECT_TRUE (plan.thresholdChanged);
        EXPECT_NEAR (plan.thresholdDb, -1.0f, 1e-5);
    }
    // -6 dB is the factor 0.501187.
    EXPECT_NEAR (
        planNormalization (measured (-17.0f, -15.0f, -3.0f), withTargets (-23, -20, -1, 0), ProcessingMode::render)
            .gain,
        0.501187f, 1e-5);
}

TEST (Normalization, EachNormalisationNeedsItsOwnMeasurement)
{
    // Programme-loudness normalisation needs the programme loudness and the true peak (one 400 ms block
    // gives both); a file shorter than 3 s has no short-term value and must still be normalisable.
    // Short-term normalisation needs the max short-term loudness and the true peak.
    const float floor = LoudnessResults::notMeasured;
    struct Case
    {
        const char* catches;
        LoudnessResults source;
        int selector;
        bool normalizable;
    };
    const Case cases[] = {
        {"short clip: no short-term value, programme mode", {-40.0f, floor, -42.5f, floor, -20.0f}, 0, true},
        {"short clip: no short-term value, short-term mode", {-40.0f, floor, -42.5f, floor, -20.0f}, 1, false},
        {"no programme loudness", {-20.0f, -20.0f, floor, 3.0f, -1.0f}, 0, false},
        {"no true peak, programme mode", {-20.0f, -20.0f, -20.0f, 3.0f, floor}, 0, false},
        {"no true peak, short-term mode", {-20.0f, -20.0f, -20.0f, 3.0f, floor}, 1, false},
        {"nothing at all", {}, 0, false},
    };
    for (const auto& c : cases)
        for (auto mode : {ProcessingMode::analyze, ProcessingMode::render})
        {
            SCOPED_TRACE (c.catches);
            const auto plan = planNormalization (c.source, withTargets (-14, -12, 0, c.selector), mode);
            EXPECT_EQ (plan.normalizable, c.normalizable);
            EXPECT_EQ (plan.limiterSettingsChanged, c.normalizable)
                << "limiter settings are kept without a measurement";
            // With no usable measurement, or when only analysing, the plan must be neutral: unity
            // gain, limiter off, threshold untouched. Only the short clip in programme mode
            // reaches the else branch, and only when rendering.
            if (!c.normalizable || mode == ProcessingMode::analyze)
            {
                EXPECT_EQ (plan.gain, 1.0f);
                EXPECT_FALSE (plan.limiterEngaged);
                EXPECT_FALSE (plan.thresholdChanged);
            }
            else
            {
                // The clip at -42.5 LUFS reaches a -14 target: +28.5 dB.
                EXPECT_NEAR (plan.gainDb, -14.0f - c.source.programLoudness, 1e-4f);
            }
        }
}

TEST (Normalization, CorrectionsOfACheckedRender)
{
    const auto source = measured (-29.0f, -25.0f, -3.0f); // +6 dB to -23, peak predicted at +3 dBTP
    const auto p = withTargets (-23, -20, -1, 0);
    // The fourth argument corrects a plan after a render was checked. Its first value adds to the
    // gain in dB (6 + 0.4 = 6.4) and its second to the threshold (-1 - 0.3 = -1.3); each leaves
    // the other unchanged.
    const auto lifted = planNormalization (source, p, ProcessingMode::render, {0.4f, 0.0f});
    EXPECT_NEAR (lifted.gainDb, 6.4f, 1e-5f);
    EXPECT_NEAR (lifted.thresholdDb, -1.0f, 1e-5f);

    const auto lowered = planNormalization (source, p, ProcessingMode::render, {0.0f, -0.3f});
    EXPECT_NEAR (lowered.gainDb, 6.0f, 1e-5f);
    EXPECT_NEAR (lowered.thresholdDb, -1.3f, 1e-5f);
    EXPECT_TRUE (lowered.limiterEngaged);

    // A cut whose predicted peak stays under the ceiling: a lowered threshold still engages the
    // limiter, because the render it corrects went over.
    const auto quiet = measured (-17.0f, -15.0f, -3.0f);
    // The -6 dB cut takes the -3 dBTP peak to -9, under the -1 ceiling.
    EXPECT_FALSE (planNormalization (quiet, p, ProcessingMode::render).limiterEngaged);
    EXPECT_TRUE (planNormalization (quiet, p, ProcessingMode::render, {0.0f, -0.2f}).limiterEngaged);
}

TEST (Normalization, LimiterSettingsFromTheParameters)
{
    NormalizationParameters p;
    p.limiterReleaseTime = 1.0f;
    p.limiterKneeWidth = 0.25f;
    for (auto mode : {ProcessingMode::analyze, ProcessingMode::render})
    {
        // Release maps to 0.025 + 1.975 x seconds and knee to 10 x dB, so 1.0 gives 2 s and 0.25
        // gives 2.5 dB. Both update in either mode.
        const auto plan = planNormalization (measured (-23.0f, -20.0f, -6.0f), p, mode);
        EXPECT_TRUE (plan.limiterSettingsChanged);
        EXPECT_NEAR (plan.releaseSeconds, 2.0f, 1e-6);
        EXPECT_NEAR (plan.kneeDb, 2.5f, 1e-6);
        // The threshold and the gain only change in render mode.
        EXPECT_EQ (plan.thresholdChanged, mode == ProcessingMode::render);
    }
}

TEST (Normalization, DamagedInputNeverGivesAnAbsurdGain)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const LoudnessResults damaged[] = {measured (nan, -20.0f, -1.0f), measured (-inf, -20.0f, -1.0f),
                                       measured (-20.0f, -20.0f, nan)};
    // A NaN or -inf programme loudness and a NaN true peak must each count as unmeasured. They
    // leave unity gain rather than a NaN or infinite factor.
    for (const auto& r : damaged)
    {
        auto p = withTargets (-23, -20, -1, 0);
        const auto plan = planNormalization (r, p, ProcessingMode::render);
        EXPECT_TRUE (std::isfinite (plan.gain));
        EXPECT_EQ (plan.gain, 1.0f);
        EXPECT_FALSE (plan.limiterEngaged);
    }
    // Unclamped host values can ask for an absurd boost; the gain stays finite.
    NormalizationParameters wild;
    // 1e30 maps to about 1.8e31 LUFS, asking for a boost far beyond what a float factor can hold.
    wild.programLoudnessTarget = 1.0e30f;
    const auto plan = planNormalization (measured (-23.0f, -20.0f, -6.0f), wild, ProcessingMode::render);
    EXPECT_TRUE (std::isfinite (plan.gain));
}
