#include "metering/LoudnessHistogram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace
{
struct Values
{
    double lufs;
    int count;
};

// The resolutions the meter uses: tenths for the loudness range, thousandths for the programme gate.
constexpr int tenths = 10, thousandths = 1000;

LoudnessHistogram histogramOf (const std::vector<Values>& values, int binsPerLu)
{
    LoudnessHistogram h (binsPerLu);
    for (const auto& v : values)
        for (int i = 0; i < v.count; ++i)
            h.addValue (v.lufs);
    return h;
}

// Power mean of the given levels weighted by their counts, in closed form.
double powerMean (const std::vector<Values>& values)
{
    double sum = 0.0, n = 0.0;
    for (const auto& v : values)
    {
        sum += v.count * std::pow (10.0, v.lufs / 10.0);
        n += v.count;
    }
    return 10.0 * std::log10 (sum / n);
}

// A level exactly at the relative gate of a programme of equal numbers of -20 LUFS values and values
// of that level: with y = 10^(L/10), L = 10 log10((0.01 + y) / 2) - 10 gives y = 0.01 / 19.
const double levelAtTheGate = -20.0 - 10.0 * std::log10 (19.0);
} // namespace

TEST (LoudnessHistogram, GatedLoudness)
{
    struct Case
    {
        const char* catches;
        std::vector<Values> values;
        double expectedLufs;
    };
    // Moving the second level by d moves the gate by d / 20, so 0.003 LU puts it 0.0028 LU inside or
    // outside: farther than half a thousandth, nearer than half a tenth.
    const std::vector<Values> justInside{{-20.0, 40}, {levelAtTheGate + 0.003, 40}};
    const std::vector<Values> justOutside{{-20.0, 40}, {levelAtTheGate - 0.003, 40}};
    const Case cases[] = {
        {"nothing counted reads the floor", {}, -70.0},
        {"silent blocks are below the absolute gate", {{-70.0, 50}}, -70.0},
        {"one level reads itself", {{-23.0, 30}}, -23.0},
        {"silence beside programme changes nothing", {{-20.0, 40}, {-70.0, 40}}, -20.0},
        {"quiet programme is not pulled down by silence", {{-65.0, 40}, {-70.0, 40}}, -65.0},
        {"relative gate excludes values 10 LU under the mean", {{-20.0, 40}, {-35.0, 40}}, -20.0},
        {"silence does not lower the relative gate", {{-20.0, 20}, {-33.0, 20}, {-70.0, 40}}, -20.0},
        {"values inside the gate form a power mean",
         {{-20.0, 10}, {-26.0, 10}},
         powerMean ({{-20.0, 10}, {-26.0, 10}})},
        {"values below the floor are ignored", {{-23.0, 10}, {-80.0, 10}}, -23.0},
        {"values just above the floor count", {{-69.96, 10}}, -69.96},
        {"full scale counts", {{0.0, 5}}, 0.0},
        {"above full scale counts", {{3.8, 5}, {1.2, 5}}, powerMean ({{3.8, 5}, {1.2, 5}})},
        {"above the ceiling counts as the ceiling", {{45.0, 5}}, 30.0},
        {"a level just inside the gate counts", justInside, powerMean (justInside)},
        {"a level just outside the gate does not", justOutside, -20.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.catches);
        EXPECT_NEAR (histogramOf (c.values, thousandths).gatedLoudness(), c.expectedLufs, 1.0e-4);
    }
}

TEST (LoudnessHistogram, GateFollowsTheWholeHistogram)
{
    // Values counted while they were inside the gate leave it once louder values raise the mean.
    for (int binsPerLu : {tenths, thousandths})
    {
        SCOPED_TRACE (binsPerLu);
        LoudnessHistogram h (binsPerLu);
        for (int i = 0; i < 10; ++i)
            h.addValue (-40.0);
        EXPECT_NEAR (h.gatedLoudness(), -40.0f, 1.0e-4f);
        for (int i = 0; i < 10; ++i)
            h.addValue (-20.0);
        EXPECT_NEAR (h.gatedLoudness(), -20.0f, 1.0e-4f);
    }
}

TEST (LoudnessHistogram, RangeQuery)
{
    struct Case
    {
        const char* catches;
        std::vector<Values> values;
        float rangeLu, lowLufs, highLufs;
    };
    std::vector<Values> tenSteps;
    for (int i = 0; i < 10; ++i)
        tenSteps.push_back ({-29.0 + i, 1});

    const Case cases[] = {
        {"nothing counted: no range", {}, -70.0f, -70.0f, -70.0f},
        {"silence alone is not counted", {{-70.0, 30}}, -70.0f, -70.0f, -70.0f},
        {"one bin: range 0", {{-23.0, 30}}, 0.0f, -23.0f, -23.0f},
        // N = 10: ranks floor(1.0) = 1 and floor(9.5) = 9; rank 9 lies in the highest occupied bin.
        {"percentile search includes the highest bin", tenSteps, 8.0f, -28.0f, -20.0f},
        // N = 200: ranks 20 and 190 lie in the -30 and -20 halves.
        {"two levels", {{-20.0, 100}, {-30.0, 100}}, 10.0f, -30.0f, -20.0f},
        // Mean about -24.8: the 20 LU gate at -44.8 leaves only the -20 values.
        {"relative gate 20 LU under the mean", {{-20.0, 100}, {-45.0, 100}, {-50.0, 100}}, 0.0f, -20.0f, -20.0f},
        // N = 20, rank 2: one quiet outlier lies below the 10th percentile.
        {"nearest rank, not the lowest occupied bin", {{-30.0, 1}, {-20.0, 19}}, 0.0f, -20.0f, -20.0f},
        // Mean about -23.0 without the silence: the gate at -43.0 leaves the -44 values out.
        {"silence does not lower the range gate", {{-20.0, 100}, {-44.0, 100}, {-70.0, 1000}}, 0.0f, -20.0f, -20.0f},
        {"levels above full scale", {{2.0, 50}, {6.0, 50}}, 4.0f, 2.0f, 6.0f},
        // Tenths: unrounded values land in the bin of their nearest tenth.
        {"values are read in tenths", {{-20.04, 50}, {-25.96, 50}}, 6.0f, -26.0f, -20.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.catches);
        const auto r = histogramOf (c.values, tenths).rangeQuery();
        EXPECT_NEAR (r.rangeLu, c.rangeLu, 1.0e-4f);
        EXPECT_NEAR (r.lowLufs, c.lowLufs, 1.0e-4f);
        EXPECT_NEAR (r.highLufs, c.highLufs, 1.0e-4f);
    }
}

TEST (LoudnessHistogram, AgreesWithSortedValues)
{
    // Random programme-like values against the definitions applied to the list itself: the gate over
    // the exact values, nearest-rank percentiles of the sorted gated values. Catches sums and searches
    // over the wrong bins.
    std::mt19937 random (5);
    std::normal_distribution<double> level (-24.0, 6.0);
    for (int n : {1, 2, 9, 10, 11, 137, 5000})
    {
        SCOPED_TRACE (n);
        std::vector<double> values;
        for (int i = 0; i < n; ++i)
            values.push_back (level (random));

        LoudnessHistogram fine (thousandths), coarse (tenths);
        for (double v : values)
        {
            fine.addValue (v);
            coarse.addValue (v);
        }

        auto meanOf = [] (const std::vector<double>& list)
        {
            double sum = 0.0;
            for (double v : list)
                sum += std::pow (10.0, v / 10.0);
            return 10.0 * std::log10 (sum / (double)list.size());
        };
        const double mean = meanOf (values);
        std::vector<double> programmeGated, rangeGated;
        for (double v : values)
        {
            if (v >= mean - 10.0)
                programmeGated.push_back (v);
            // The range is read in tenths: a value counts by its tenth against the gate's tenth.
            if (std::floor (v * 10.0 + 0.5) >= std::floor ((mean - 20.0) * 10.0 + 0.5))
                rangeGated.push_back (std::floor (v * 10.0 + 0.5) / 10.0);
        }
        EXPECT_NEAR (fine.gatedLoudness(), meanOf (programmeGated), 1.0e-4);

        std::sort (rangeGated.begin(), rangeGated.end());
        const size_t m = rangeGated.size();
        const double low = rangeGated[m / 10], high = rangeGated[m * 19 / 20];
        const auto r = coarse.rangeQuery();
        EXPECT_NEAR (r.lowLufs, low, 1.0e-4);
        EXPECT_NEAR (r.highLufs, high, 1.0e-4);
        EXPECT_NEAR (r.rangeLu, high - low, 1.0e-4);
    }
}

TEST (LoudnessHistogram, ClearForgetsEverything)
{
    for (int binsPerLu : {tenths, thousandths})
    {
        SCOPED_TRACE (binsPerLu);
        auto h = histogramOf ({{-20.0, 10}, {-30.0, 10}}, binsPerLu);
        ASSERT_FALSE (h.isEmpty());
        h.clear();
        EXPECT_TRUE (h.isEmpty());
        EXPECT_EQ (h.gatedLoudness(), -70.0f);
        EXPECT_EQ (h.rangeQuery().rangeLu, -70.0f);

        // Refilled after clears: nothing of the earlier contents comes back, in bins shared with them
        // or not.
        h.addValue (-25.0);
        h.addValue (-30.0);
        h.clear();
        h.addValue (-25.0);
        EXPECT_EQ (h.numValues(), 1u);
        EXPECT_NEAR (h.gatedLoudness(), -25.0f, 1.0e-4f);
        const auto r = h.rangeQuery();
        EXPECT_NEAR (r.rangeLu, 0.0f, 1.0e-4f);
        EXPECT_NEAR (r.lowLufs, -25.0f, 1.0e-4f);
    }
}

TEST (LoudnessHistogram, BinsFromTheFloorToTheCeiling)
{
    struct Case
    {
        const char* catches;
        int binsPerLu;
        double value;
        int index;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"floor", tenths, -70.0, 0},
        {"full scale", tenths, 0.0, 700},
        {"a tenth that is not exact in binary", tenths, -23.1, 469},
        {"nearest tenth", tenths, -23.06, 469},
        {"below the floor maps to bin 0", tenths, -85.0, 0},
        {"above full scale", tenths, 3.8, 738},
        {"ceiling", tenths, 30.0, 1000},
        {"above the ceiling stays in range", tenths, 45.0, 1000},
        {"NaN maps to bin 0", tenths, nan, 0},
        {"thousandths: floor", thousandths, -70.0, 0},
        {"thousandths: nearest thousandth", thousandths, -23.0014, 46999},
        {"thousandths: ceiling", thousandths, 30.0, 100000},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.catches);
        EXPECT_EQ (LoudnessHistogram (c.binsPerLu).binIndex (c.value), c.index);
    }

    // Every bin's value maps back to the bin: the value of bin i is -70 + i / binsPerLu.
    for (int binsPerLu : {tenths, thousandths})
    {
        const LoudnessHistogram h (binsPerLu);
        EXPECT_EQ (h.numBins(), 100 * binsPerLu + 1);
        for (int i = 0; i < h.numBins(); i += binsPerLu == tenths ? 1 : 37)
        {
            ASSERT_NEAR (h.binValue (i), -70.0 + (double)i / binsPerLu, 1.0e-5);
            ASSERT_EQ (h.binIndex (h.binValue (i)), i);
        }
    }
}

TEST (LoudnessHistogram, CountsStayExactPastTwoToTheTwentyFour)
{
    // 2^24 values of -20 and 1.5 x 2^24 of -22 (48 days of momentary values): a count that stops
    // growing at 2^24 weighs the two levels equally and reads 0.19 LU too loud.
    const int twoTo24 = 1 << 24;
    LoudnessHistogram h (tenths);
    for (int i = 0; i < twoTo24; ++i)
        h.addValue (-20.0);
    for (int i = 0; i < twoTo24 + twoTo24 / 2; ++i)
        h.addValue (-22.0);

    EXPECT_EQ (h.numValues(), (std::uint64_t)twoTo24 * 5 / 2);
    EXPECT_NEAR (h.gatedLoudness(), powerMean ({{-20.0, 2}, {-22.0, 3}}), 1.0e-4);
    // Ranks 0.1 N and 0.95 N: 60 % of the values are the -22 ones.
    const auto r = h.rangeQuery();
    EXPECT_NEAR (r.lowLufs, -22.0f, 1.0e-4f);
    EXPECT_NEAR (r.highLufs, -20.0f, 1.0e-4f);
}
