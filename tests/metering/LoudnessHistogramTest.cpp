#include "metering/LoudnessHistogram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace
{
struct Values
{
    float lufs;
    int count;
};

LoudnessHistogram histogramOf (const std::vector<Values>& values)
{
    LoudnessHistogram h;
    for (const auto& v : values)
        for (int i = 0; i < v.count; ++i)
            h.addValue (v.lufs);
    return h;
}

// Power mean of the given levels weighted by their counts, in closed form.
float powerMean (const std::vector<Values>& values)
{
    double sum = 0.0;
    int n = 0;
    for (const auto& v : values)
    {
        sum += v.count * std::pow (10.0, v.lufs / 10.0);
        n += v.count;
    }
    return (float)(10.0 * std::log10 (sum / n));
}
} // namespace

TEST (LoudnessHistogram, GatedLoudness)
{
    struct Case
    {
        const char* catches;
        std::vector<Values> values;
        float expectedLufs;
    };
    const Case cases[] = {
        {"nothing counted reads the floor", {}, -70.0f},
        {"silent blocks are below the absolute gate", {{-70.0f, 50}}, -70.0f},
        {"one level reads itself", {{-23.0f, 30}}, -23.0f},
        {"silence beside programme changes nothing", {{-20.0f, 40}, {-70.0f, 40}}, -20.0f},
        {"quiet programme is not pulled down by silence", {{-65.0f, 40}, {-70.0f, 40}}, -65.0f},
        {"relative gate excludes values 10 LU under the mean", {{-20.0f, 40}, {-35.0f, 40}}, -20.0f},
        {"silence does not lower the relative gate", {{-20.0f, 20}, {-33.0f, 20}, {-70.0f, 40}}, -20.0f},
        {"values inside the gate form a power mean",
         {{-20.0f, 10}, {-26.0f, 10}},
         powerMean ({{-20.0f, 10}, {-26.0f, 10}})},
        {"values below the floor are ignored", {{-23.0f, 10}, {-80.0f, 10}}, -23.0f},
        {"the loudest bin counts", {{0.0f, 5}}, 0.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.catches);
        EXPECT_NEAR (histogramOf (c.values).gatedLoudness(), c.expectedLufs, 1.0e-3f);
    }
}

TEST (LoudnessHistogram, GateFollowsTheWholeHistogram)
{
    // Values counted while they were inside the gate leave it once louder values raise the mean.
    LoudnessHistogram h;
    for (int i = 0; i < 10; ++i)
        h.addValue (-40.0f);
    EXPECT_NEAR (h.gatedLoudness(), -40.0f, 1.0e-3f);
    for (int i = 0; i < 10; ++i)
        h.addValue (-20.0f);
    EXPECT_NEAR (h.gatedLoudness(), -20.0f, 1.0e-3f);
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
        tenSteps.push_back ({-29.0f + (float)i, 1});

    const Case cases[] = {
        {"nothing counted: no range", {}, -70.0f, -70.0f, -70.0f},
        {"silence alone is not counted", {{-70.0f, 30}}, -70.0f, -70.0f, -70.0f},
        {"one bin: range 0", {{-23.0f, 30}}, 0.0f, -23.0f, -23.0f},
        // N = 10: ranks floor(1.0) = 1 and floor(9.5) = 9; rank 9 lies in the highest occupied bin.
        {"percentile walk includes the highest bin", tenSteps, 8.0f, -28.0f, -20.0f},
        // N = 200: ranks 20 and 190 lie in the -30 and -20 halves.
        {"two levels", {{-20.0f, 100}, {-30.0f, 100}}, 10.0f, -30.0f, -20.0f},
        // Mean about -24.8: the 20 LU gate at -44.8 leaves only the -20 values.
        {"relative gate 20 LU under the mean", {{-20.0f, 100}, {-45.0f, 100}, {-50.0f, 100}}, 0.0f, -20.0f, -20.0f},
        // N = 20, rank 2: one quiet outlier lies below the 10th percentile.
        {"nearest rank, not the lowest occupied bin", {{-30.0f, 1}, {-20.0f, 19}}, 0.0f, -20.0f, -20.0f},
        // Mean about -23.0 without the silence: the gate at -43.0 leaves the -44 values out.
        {"silence does not lower the range gate", {{-20.0f, 100}, {-44.0f, 100}, {-70.0f, 1000}}, 0.0f, -20.0f, -20.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.catches);
        const auto r = histogramOf (c.values).rangeQuery();
        EXPECT_NEAR (r.rangeLu, c.rangeLu, 1.0e-4f);
        EXPECT_NEAR (r.lowLufs, c.lowLufs, 1.0e-4f);
        EXPECT_NEAR (r.highLufs, c.highLufs, 1.0e-4f);
    }
}

TEST (LoudnessHistogram, ClearForgetsEverything)
{
    auto h = histogramOf ({{-20.0f, 10}, {-30.0f, 10}});
    ASSERT_FALSE (h.isEmpty());
    h.clear();
    EXPECT_TRUE (h.isEmpty());
    EXPECT_EQ (h.gatedLoudness(), -70.0f);
    EXPECT_EQ (h.rangeQuery().rangeLu, -70.0f);
    h.addValue (-25.0f);
    EXPECT_NEAR (h.gatedLoudness(), -25.0f, 1.0e-3f);
}

TEST (LoudnessHistogram, BinsOfTenthsOfALu)
{
    struct Case
    {
        const char* catches;
        float value;
        int index;
    };
    const Case cases[] = {
        {"floor", -70.0f, 0},
        {"top", 0.0f, 700},
        {"a tenth that is not exact in binary", -23.1f, 469},
        {"below the floor maps to bin 0", -85.0f, 0},
        {"above the top stays in range", 3.0f, 700},
        {"NaN maps to bin 0", std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.catches);
        EXPECT_EQ (LoudnessHistogram::binIndex (c.value), c.index);
    }

    // Every bin's value maps back to the bin: the value of bin i is (i - 700) / 10.
    for (int i = 0; i < LoudnessHistogram::numBins; ++i)
    {
        EXPECT_NEAR (LoudnessHistogram::binValue (i), (float)(i - 700) / 10.0f, 1.0e-5f);
        EXPECT_EQ (LoudnessHistogram::binIndex (LoudnessHistogram::binValue (i)), i);
    }
}

TEST (LoudnessHistogram, LongMeasurementsStayExact)
{
    // A day of momentary values: the single-precision counts and sums still give the level itself.
    LoudnessHistogram h;
    const int valuesPerDay = 24 * 3600 * 10;
    for (int i = 0; i < valuesPerDay; ++i)
        h.addValue (i % 2 == 0 ? -23.0f : -25.0f);
    EXPECT_NEAR (h.gatedLoudness(), powerMean ({{-23.0f, 1}, {-25.0f, 1}}), 0.01f);
    const auto r = h.rangeQuery();
    EXPECT_NEAR (r.lowLufs, -25.0f, 1.0e-4f);
    EXPECT_NEAR (r.highLufs, -23.0f, 1.0e-4f);
}
