/*
 * Builds the EBU conformance programmes as buffers through testsignals::toneSegments. Segments are
 * {level in dBFS, seconds}. levelCases returns a fixed table, while steadyCases builds its two
 * alternating patterns in loops. burstFiles and burstSegments render twenty stereo buffers for the
 * rate, tone length and step they are given.
 */
#include "EbuCases.h"

#include <cmath>

namespace ebucases
{
using testsignals::Segment;
using testsignals::silenceDb;

juce::AudioBuffer<float> render (const std::vector<Segment>& segments, double sampleRateHz, int numChannels,
                                 const std::vector<double>& channelGainDb, double frequencyHz)
{
    return testsignals::toneSegments (segments, sampleRateHz, numChannels, frequencyHz, channelGainDb);
}

std::vector<LevelCase> levelCases()
{
    // L R C Ls Rs: with the segment at 0 dBFS these gains are the channels' own levels.
    const std::vector<double> fiveChannels{-28.0, -28.0, -24.0, -30.0, -30.0};
    // The same levels in 5.1 order, with index 3 silenced by silenceDb.
    const std::vector<double> fivePointOne{-28.0, -28.0, -24.0, silenceDb, -30.0, -30.0};
    // Fields by position: name, segments, channel count, gains (empty for 0 dB), integrated,
    // maximum momentary, maximum short-term, range, then the layout when one is given.
    return {
        {"3341-1: level", {{-23.0, 20.0}}, 2, {}, -23.0f, -23.0f, -23.0f, std::nullopt},
        {"3341-2: level scaling", {{-33.0, 20.0}}, 2, {}, -33.0f, -33.0f, -33.0f, std::nullopt},
        {"3341-3: relative gate",
         {{-36.0, 10.0}, {-23.0, 60.0}, {-36.0, 10.0}},
         2,
         {},
         -23.0f,
         std::nullopt,
         std::nullopt,
         std::nullopt},
        {"3341-4: absolute and relative gates",
         {{-72.0, 10.0}, {-36.0, 10.0}, {-23.0, 60.0}, {-36.0, 10.0}, {-72.0, 10.0}},
         2,
         {},
         -23.0f,
         std::nullopt,
         std::nullopt,
         std::nullopt},
        {"3341-5: gated mean of three levels",
         {{-26.0, 20.0}, {-20.0, 20.1}, {-26.0, 20.0}},
         2,
         {},
         -23.0f,
         std::nullopt,
         std::nullopt,
         std::nullopt},
        {"3341-6: five channels, surrounds weighted 1.41",
         {{0.0, 20.0}},
         5,
         fiveChannels,
         -23.0f,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         juce::AudioChannelSet::create5point0()},
        {"3341-6: 5.1 with silent LFE at index 3",
         {{0.0, 20.0}},
         6,
         fivePointOne,
         -23.0f,
         std::nullopt,
         std::nullopt,
         std::nullopt},
        {"3342-1: range of two levels",
         {{-20.0, 20.0}, {-30.0, 20.0}},
         2,
         {},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         10.0f},
        {"3342-2: range, louder second half",
         {{-20.0, 20.0}, {-15.0, 20.0}},
         2,
         {},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         5.0f},
        {"3342-3: range, 20 LU step",
         {{-40.0, 20.0}, {-20.0, 20.0}},
         2,
         {},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         20.0f},
        {"3342-4: range gate drops the -50 parts",
         {{-50.0, 20.0}, {-35.0, 20.0}, {-20.0, 20.0}, {-35.0, 20.0}, {-50.0, 20.0}},
         2,
         {},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         15.0f},
    };
}

std::vector<SteadyCase> steadyCases()
{
    std::vector<Segment> case9, case12;
    // 1.34 + 1.66 = 3.0 s, the short-term window, repeated five times for 15 s.
    for (int i = 0; i < 5; ++i)
    {
        case9.push_back ({-20.0, 1.34});
        case9.push_back ({-30.0, 1.66});
    }
    // 0.18 + 0.22 = 0.4 s, the momentary window, repeated 25 times for 10 s.
    for (int i = 0; i < 25; ++i)
    {
        case12.push_back ({-20.0, 0.18});
        case12.push_back ({-30.0, 0.22});
    }
    return {
        {"3341-9: short-term of a 3 s pattern", case9, false, 3.0, -23.0f},
        {"3341-12: momentary of a 0.4 s pattern", case12, true, 1.0, -23.0f},
    };
}

std::vector<Burst> burstFiles (double sampleRateHz, double toneSeconds, double stepSeconds)
{
    std::vector<Burst> files;
    // The leading silence grows by one step per file; with step 0.15, file 19 starts with 2.85 s
    // of silence.
    for (int k = 0; k < 20; ++k)
        files.push_back (
            {render ({{silenceDb, k * stepSeconds}, {-23.0, toneSeconds}, {silenceDb, 1.0}}, sampleRateHz, 2), -23.0f});
    return files;
}

std::vector<Burst> burstSegments (double sampleRateHz, double toneSeconds, double stepSeconds)
{
    std::vector<Burst> segments;
    // Each segment lasts k × step + tone + (tone − k × step) = 2 × tone. For example, tone 3 and
    // step 0.15 at k = 5 give 0.75 + 3 + 2.25 = 6 s. Levels run from −38 dBFS at k = 0 to −19 at k
    // = 19.
    for (int k = 0; k < 20; ++k)
        segments.push_back (
            {render (
                 {{silenceDb, k * stepSeconds}, {-38.0 + k, toneSeconds}, {silenceDb, toneSeconds - k * stepSeconds}},
                 sampleRateHz, 2),
             (float)(-38 + k)});
    return segments;
}
} // namespace ebucases
