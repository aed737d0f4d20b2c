// Delivery presets: what each promises, that every value is one the processor accepts, and the
// check of a file against one.
#include "cli/Presets.h"
#include "cli/Compliance.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>

using namespace volantra::cli;

TEST (Presets, EveryValueLiesWithinItsParametersRange)
{
    ASSERT_FALSE (deliveryPresets().empty());
    std::set<juce::String> names;
    for (const auto& p : deliveryPresets())
    {
        SCOPED_TRACE (p.name);
        // Names are lowercased before insertion, so two that differ only in case count as
        // duplicates; insert(...).second is false on a repeat.
        EXPECT_TRUE (names.insert (juce::String (p.name).toLowerCase()).second) << "names are unique";
        // The order here must match the normalised array below, because index i pairs each
        // physical value with its stored value.
        const std::pair<ParameterRange, double> values[] = {
            {parameterRanges::programLoudnessTarget, p.programLoudnessTargetLufs},
            {parameterRanges::maxShortTermLoudnessTarget, p.maxShortTermLoudnessTargetLufs},
            {parameterRanges::maxTruePeakTarget, p.maxTruePeakDbtp},
            {parameterRanges::limiterReleaseTime, p.limiterReleaseSeconds},
            {parameterRanges::limiterKneeWidth, p.limiterKneeDb},
        };
        const auto stored = p.parameters();
        const float normalised[] = {stored.programLoudnessTarget, stored.maxShortTermLoudnessTarget,
                                    stored.maxTruePeakTarget, stored.limiterReleaseTime, stored.limiterKneeWidth};
        for (size_t i = 0; i < std::size (values); ++i)
        {
            const auto& [range, value] = values[i];
            SCOPED_TRACE (range.unit);
            EXPECT_TRUE (range.contains (value)) << value << " outside " << range.minimum << ".." << range.maximum;
            EXPECT_GE (normalised[i], 0.0f);
            EXPECT_LE (normalised[i], 1.0f);
            // The round-trip tolerance scales with the range's width; a range 18 units wide allows
            // 1.8e-4.
            EXPECT_NEAR (range.physical (normalised[i]), value, 1e-5 * (range.maximum - range.minimum));
        }
        // The stored selector is 0 for programme loudness and 1 for any other measure.
        EXPECT_EQ (stored.programLoudnessOrMaxShortTermNormalization,
                   p.measure == NormalisationMeasure::programme ? 0 : 1);
        EXPECT_GT (p.toleranceLu, 0.0);
    }
}

TEST (Presets, TheDeliveryTargetsTheyAreNamedFor)
{
    struct Case
    {
        const char* name;
        double targetLufs, ceilingDbtp;
        // This test checks the tolerance only when it is positive; the previous test already
        // requires every tolerance to be above zero.
        double toleranceLu; // 0: none stated by the standard; any positive one will do
        bool dualMono;
    };
    const Case cases[] = {
        {"ebu-r128", -23.0, -1.0, 0.5, false},
        {"atsc-a85", -24.0, -2.0, 2.0, false},
        {"streaming", -14.0, -1.0, 0.0, false},
        {"podcast", -16.0, -1.0, 0.0, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The name is looked up in upper case, so a match here shows the lookup ignores case.
        const auto p = findPreset (juce::String (c.name).toUpperCase());
        ASSERT_TRUE (p.has_value()) << "found whatever the case";
        EXPECT_EQ (p->measure, NormalisationMeasure::programme);
        EXPECT_EQ (p->targetLufs(), c.targetLufs);
        EXPECT_EQ (p->maxTruePeakDbtp, c.ceilingDbtp);
        if (c.toleranceLu > 0.0)
        {
            EXPECT_EQ (p->toleranceLu, c.toleranceLu);
        }
        EXPECT_EQ (p->dualMono, c.dualMono);

        // The gain planning reaches the target from a measured source.
        const LoudnessResults source{-15.0f, -16.0f, -20.0f, 5.0f, -12.0f};
        const auto plan = planNormalization (source, p->parameters(), ProcessingMode::render);
        // Gain is the target minus the measured -20 LUFS: ebu-r128 gets -23 + 20 = -3 dB,
        // streaming gets +6 dB.
        EXPECT_NEAR (plan.gainDb, c.targetLufs - -20.0, 1e-3);
        EXPECT_NEAR (plan.thresholdDb, c.ceilingDbtp, 1e-3);

        // The presets' printed description must mention each name.
        EXPECT_TRUE (describePresets().contains (c.name));
    }
    // A prefix of a name is not enough; lookup needs the whole name.
    EXPECT_FALSE (findPreset ("ebu").has_value());
}

TEST (Compliance, LoudnessToleranceCeilingAndWhichPeakDecides)
{
    // The dereference depends on the preset existing, which the previous test asserts.
    const auto ebu = *findPreset ("ebu-r128"); // -23 LUFS +-0.5 LU, -1 dBTP
    auto shortTerm = ebu;
    shortTerm.measure = NormalisationMeasure::maxShortTerm; // -18 LUFS
    const float silence = -std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* catches;
        // Held by reference: ebu and shortTerm are locals that outlive the cases array.
        const DeliveryPreset& preset;
        LoudnessResults measured; // momentary, short-term, integrated, LRA, true peak
        std::optional<float> peak16x;
        bool measuredAtAll, loudnessWithin, peakWithin, decidedBy16x;
        const char* says;
    };
    // The tolerance edge counts as within: -22.5 is exactly 0.5 LU above -23, while -22.3 is 0.70
    // above. The higher of the meter's peak and the 16x peak decides, with a tie going to the
    // meter: -3 and -2.9 go to 16x, -3 and -3.0 to the meter. The last two cases hold nothing
    // usable: an all-default measurement with a -infinity peak, and a short-term reading of -70
    // from a window that never filled.
    const Case cases[] = {
        {"on target, under the ceiling", ebu, {-20, -21, -23.2f, 3, -3}, -2.9f, true, true, true, true, "within"},
        {"at the tolerance's edge", ebu, {-20, -21, -22.5f, 3, -3}, -3.1f, true, true, true, false, "within"},
        {"too loud", ebu, {-18, -19, -22.3f, 3, -3}, -3.0f, true, false, true, false, "0.70 LU above"},
        {"too quiet", ebu, {-28, -29, -24.0f, 3, -5}, -5.0f, true, false, true, false, "1.00 LU below"},
        {"over by the meter's peak", ebu, {-20, -21, -23, 3, -0.5f}, -0.6f, true, true, false, false, "0.50 dB over"},
        {"over by the 16x peak only",
         ebu,
         {-20, -21, -23, 3, -1.1f},
         -0.8f,
         true,
         true,
         false,
         true,
         "decided by the 16x reference"},
        {"no 16x peak: the meter's decides",
         ebu,
         {-20, -21, -23, 3, -2},
         std::nullopt,
         true,
         true,
         true,
         false,
         "16x not measured"},
        {"the short-term measure when the preset says so",
         shortTerm,
         {-16, -18.2f, -25, 3, -2},
         -2.0f,
         true,
         true,
         true,
         false,
         "max short-term loudness"},
        {"silence is not measured", ebu, {}, silence, false, false, false, false, "silent"},
        {"too short for the short-term window",
         shortTerm,
         {-20, -70, -20, -70, -3},
         -3.0f,
         false,
         false,
         false,
         false,
         "3 s window"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.catches);
        const auto v = judgeCompliance (c.preset, c.measured, c.peak16x);
        EXPECT_EQ (v.measured, c.measuredAtAll);
        EXPECT_EQ (v.loudnessWithin, c.loudnessWithin);
        EXPECT_EQ (v.peakWithin, c.peakWithin);
        // A pass needs all three: something measured, loudness within the tolerance, peak under
        // the ceiling.
        EXPECT_EQ (v.passes(), c.measuredAtAll && c.loudnessWithin && c.peakWithin);
        // Which peak decided, and its value, are only checked when something was measured.
        if (c.measuredAtAll)
        {
            EXPECT_EQ (v.decidedBy16x, c.decidedBy16x);
            // peak16x is dereferenced only when the 16x peak decides, and every such case supplies
            // one.
            EXPECT_EQ (v.peakDbtp, c.decidedBy16x ? (double)*c.peak16x : (double)c.measured.maxTruePeak);
        }
        EXPECT_TRUE (v.reason.contains (c.says)) << v.reason;
    }
}
