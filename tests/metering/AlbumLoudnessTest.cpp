#include "metering/AlbumLoudness.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
struct Values
{
    double lufs;
    int count;
};

constexpr int tenths = DravoLoudnessModule::rangeBinsPerLu, thousandths = DravoLoudnessModule::gatingBinsPerLu;

void addAll (LoudnessHistogram& h, const std::vector<Values>& values)
{
    for (const auto& v : values)
        for (int i = 0; i < v.count; ++i)
            h.addValue (v.lufs);
}

// The gated loudness of blocks at the given levels in closed form: the power mean of the blocks at
// or above 10 LU under the power mean of all of them.
double gatedInClosedForm (const std::vector<Values>& blocks)
{
    const auto meanOver = [&] (double gate)
    {
        double sum = 0.0, n = 0.0;
        for (const auto& b : blocks)
            if (b.lufs >= gate)
            {
                sum += b.count * std::pow (10.0, b.lufs / 10.0);
                n += b.count;
            }
        return 10.0 * std::log10 (sum / n);
    };
    return meanOver (meanOver (-1000.0) - 10.0);
}
} // namespace

TEST (LoudnessHistogramMerge, EqualsOneHistogramOfAllTheValues)
{
    struct Case
    {
        const char* catches;
        std::vector<Values> first, second;
    };
    const Case cases[] = {
        {"values of both sides counted", {{-20.0, 50}}, {{-30.0, 50}}},
        {"a side entirely under the union's gate", {{-18.0, 100}}, {{-40.0, 100}}},
        {"values in the same bins on both sides", {{-23.0, 3}, {-24.05, 7}}, {{-23.0, 5}, {-24.05, 1}}},
        {"an empty side adds nothing", {}, {{-23.0, 5}, {-31.2, 9}}},
        {"merging into an empty histogram", {{-16.4, 12}, {-27.0, 40}}, {}},
    };
    for (int binsPerLu : {tenths, thousandths})
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.catches) + ", bins per LU " + juce::String (binsPerLu));
            // Both histograms held other values before a clear: nodes left from before it, on either
            // side, must count as empty.
            LoudnessHistogram merged (binsPerLu), other (binsPerLu), all (binsPerLu);
            addAll (merged, {{-10.0, 30}, {-23.0, 4}});
            addAll (other, {{-12.0, 20}, {-24.05, 6}});
            merged.clear();
            other.clear();
            addAll (merged, c.first);
            addAll (other, c.second);
            addAll (all, c.first);
            addAll (all, c.second);

            ASSERT_TRUE (merged.merge (other));
            EXPECT_EQ (merged.numValues(), all.numValues());
            EXPECT_NEAR (merged.gatedLoudness(), all.gatedLoudness(), 1.0e-5);
            const auto a = merged.rangeQuery(), b = all.rangeQuery();
            EXPECT_EQ (a.lowLufs, b.lowLufs);
            EXPECT_EQ (a.highLufs, b.highLufs);
            EXPECT_EQ (a.rangeLu, b.rangeLu);

            // The merged histogram goes on counting like any other.
            merged.addValue (-19.0);
            all.addValue (-19.0);
            EXPECT_NEAR (merged.gatedLoudness(), all.gatedLoudness(), 1.0e-5);
        }
}

TEST (LoudnessHistogramMerge, RefusesADifferentBinWidth)
{
    LoudnessHistogram coarse (tenths), fine (thousandths);
    addAll (coarse, {{-20.0, 4}});
    addAll (fine, {{-30.0, 4}});
    EXPECT_FALSE (coarse.merge (fine));
    EXPECT_EQ (coarse.numValues(), 4u);
    EXPECT_NEAR (coarse.gatedLoudness(), -20.0f, 1.0e-4f);
}

TEST (AlbumLoudness, GatesTheBlocksOfEveryProgrammeTogether)
{
    // Stereo 997 Hz tones of the given peak level read that level in LUFS; each 10 s programme gives
    // 97 blocks of 400 ms at 100 ms steps, at every rate here. The expected album value gates all the
    // blocks together, which neither the mean of the programmes' values nor their power mean gives.
    struct Track
    {
        double levelDbfs;
        double rateHz;
    };
    struct Case
    {
        const char* catches;
        std::vector<Track> tracks;
    };
    const Case cases[] = {
        {"both programmes over the set's gate: the power mean of all blocks", {{-20.0, 48000.0}, {-26.0, 48000.0}}},
        {"a quiet programme under the set's gate is left out", {{-20.0, 48000.0}, {-35.0, 44100.0}}},
        {"rates differ: blocks count alike", {{-18.0, 44100.0}, {-24.0, 96000.0}, {-22.0, 32000.0}}},
        {"one programme: its own value", {{-23.0, 48000.0}}},
    };
    constexpr int blocksPerTrack = 97;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.catches);
        AlbumLoudness album;
        std::vector<Values> blocks;
        for (const auto& t : c.tracks)
        {
            DravoLoudnessModule meter;
            meter.setSampleRate (t.rateHz);
            meter.setActive (true);
            meter.reset();
            meter.measure (testsignals::toneSegments ({{t.levelDbfs, 10.0}}, t.rateHz, 2, 997.0));
            ASSERT_EQ (meter.getMomentaryHistogram().numValues(), (std::uint64_t)blocksPerTrack);
            album.add (meter);
            blocks.push_back ({t.levelDbfs, blocksPerTrack});
        }
        EXPECT_NEAR (album.programLoudness(), gatedInClosedForm (blocks), 0.02);
    }
}

TEST (AlbumLoudness, RangeOverTheShortTermBlocksOfAllProgrammes)
{
    // Two 13 s programmes: 101 short-term blocks each, at -20 and -30 LUFS. Over both the 10th
    // percentile is a -30 block and the 95th a -20 block: a range of 10 LU, where each programme
    // alone has none.
    AlbumLoudness album;
    for (double level : {-20.0, -30.0})
    {
        DravoLoudnessModule meter;
        meter.setSampleRate (48000.0);
        meter.setActive (true);
        meter.reset();
        meter.measure (testsignals::toneSegments ({{level, 13.0}}, 48000.0, 2, 997.0));
        EXPECT_NEAR (meter.loudnessRange, 0.0f, 0.11f);
        album.add (meter);
    }
    EXPECT_NEAR (album.loudnessRange().rangeLu, 10.0f, 0.11f);

    album.reset();
    EXPECT_TRUE (album.isEmpty());
    EXPECT_EQ (album.programLoudness(), -70.0f);
}
