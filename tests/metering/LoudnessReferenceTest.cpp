// Cross-check of the loudness meter against libebur128, an independent implementation of BS.1770 and
// EBU R128, on programme-like material at several rates and channel layouts.
#include "metering/DravoLoudnessModule.h"
#include "support/Libebur128.h"
#include "support/ProgrammeMaterial.h"
#include "support/Signals.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <memory>
#include <vector>

namespace
{
struct Readings
{
    double integratedLufs = -70.0, maxMomentaryLufs = -70.0, maxShortTermLufs = -70.0, rangeLu = 0.0;
};

// Loudness range of EBU Tech 3342 from a list of short-term values: absolute gate at -70 LUFS, relative
// gate 20 LU under the power mean, then the 10th and 95th percentiles (nearest rank).
double tech3342Range (const std::vector<double>& shortTermLufs)
{
    std::vector<double> aboveFloor;
    double energy = 0.0;
    for (double v : shortTermLufs)
        if (v > -70.0)
        {
            aboveFloor.push_back (v);
            energy += std::pow (10.0, v / 10.0);
        }
    if (aboveFloor.empty())
        return 0.0;
    const double gate = 10.0 * std::log10 (energy / (double)aboveFloor.size()) - 20.0;
    std::vector<double> gated;
    std::copy_if (aboveFloor.begin(), aboveFloor.end(), std::back_inserter (gated),
                  [gate] (double v) { return v >= gate; });
    std::sort (gated.begin(), gated.end());
    auto percentile = [&] (double p) { return gated[(size_t)((double)(gated.size() - 1) * p + 0.5)]; };
    return percentile (0.95) - percentile (0.10);
}

// libebur128 reports the window ending at the last frame added, so its maxima are taken by adding the
// audio in short chunks and asking after each one. Polling every 5 ms (momentary) and 20 ms
// (short-term) finds a maximum within a few thousandths of a LU on this material, whose loudest
// windows are plateaus or smooth peaks; asking after every sample would take minutes.
// Its own loudness range counts one short-term value a second, too few for a programme of 20 s, so the
// range is formed here from its short-term values every 100 ms, the cadence of our meter.
Readings measureWithLibebur128 (const juce::AudioBuffer<float>& audio, double rate)
{
    const int channels = audio.getNumChannels();
    auto deleter = [] (ebur128_state* s) { ebur128_destroy (&s); };
    std::unique_ptr<ebur128_state, decltype (deleter)> state (
        ebur128_init ((unsigned)channels, (unsigned long)rate, EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I),
        deleter);
    if (channels == 6)
    {
        const int map[] = {EBUR128_LEFT,   EBUR128_RIGHT,         EBUR128_CENTER,
                           EBUR128_UNUSED, EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND};
        for (int c = 0; c < 6; ++c)
            ebur128_set_channel (state.get(), (unsigned)c, map[c]);
    }

    const int total = audio.getNumSamples();
    const int pollFrames = (int)std::lround (rate * 0.005);
    const int shortTermEvery = 4;
    // The same window lengths and hop as ours, in whole samples.
    const int momentaryLength = (int)std::floor ((float)rate * 0.4f);
    const int shortTermLength = (int)std::floor ((float)rate * 3.0f);
    const int hop = momentaryLength / 4;

    std::vector<float> interleaved ((size_t)(std::max (pollFrames, hop) * channels));
    std::vector<double> shortTermValues;
    Readings r;
    r.maxMomentaryLufs = r.maxShortTermLufs = -std::numeric_limits<double>::infinity();
    int pos = 0, nextPoll = pollFrames, nextHop = hop, polls = 0;
    while (pos < total)
    {
        const int end = std::min ({nextPoll, nextHop, total});
        for (int i = pos; i < end; ++i)
            for (int c = 0; c < channels; ++c)
                interleaved[(size_t)((i - pos) * channels + c)] = audio.getSample (c, i);
        ebur128_add_frames_float (state.get(), interleaved.data(), (size_t)(end - pos));
        pos = end;

        double value = 0.0;
        if (pos == nextPoll)
        {
            nextPoll += pollFrames;
            // The windows are only meaningful once full.
            if (pos >= momentaryLength && ebur128_loudness_momentary (state.get(), &value) == EBUR128_SUCCESS)
                r.maxMomentaryLufs = std::max (r.maxMomentaryLufs, value);
            if (++polls % shortTermEvery == 0 && pos >= shortTermLength &&
                ebur128_loudness_shortterm (state.get(), &value) == EBUR128_SUCCESS)
                r.maxShortTermLufs = std::max (r.maxShortTermLufs, value);
        }
        if (pos == nextHop)
        {
            nextHop += hop;
            if (pos >= shortTermLength && ebur128_loudness_shortterm (state.get(), &value) == EBUR128_SUCCESS)
            {
                shortTermValues.push_back (value);
                r.maxShortTermLufs = std::max (r.maxShortTermLufs, value);
            }
        }
    }
    ebur128_loudness_global (state.get(), &r.integratedLufs);
    r.rangeLu = tech3342Range (shortTermValues);
    return r;
}

Readings measureWithOurs (const juce::AudioBuffer<float>& audio, double rate)
{
    DravoLoudnessModule meter;
    if (audio.getNumChannels() == 6)
        meter.setChannelLayout (juce::AudioChannelSet::create5point1());
    const int blockSize = 1024;
    meter.setSampleRate (rate);
    meter.setBlockSize (blockSize);
    meter.setActive (true);
    meter.reset();

    Readings r;
    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        meter.setActive (true);
        meter.measure (audio, start, std::min (blockSize, audio.getNumSamples() - start));
        r.maxMomentaryLufs = std::max (r.maxMomentaryLufs, (double)meter.momentaryMaxInLastCall);
        r.maxShortTermLufs = std::max (r.maxShortTermLufs, (double)meter.shortTermMaxInLastCall);
    }
    r.integratedLufs = meter.programLoudness;
    r.rangeLu = meter.loudnessRange;
    return r;
}
} // namespace

TEST (LoudnessReference, AgreesWithLibebur128)
{
    using material::Kind;
    struct Case
    {
        Kind kind;
        int numChannels;
        double rate;
        double seconds;
    };
    const Case cases[] = {
        {Kind::speech, 1, 48000.0, 30.0},    {Kind::speech, 2, 44100.0, 30.0},    {Kind::speech, 6, 32000.0, 25.0},
        {Kind::music, 2, 48000.0, 30.0},     {Kind::music, 6, 48000.0, 25.0},     {Kind::music, 1, 96000.0, 20.0},
        {Kind::slowNoise, 2, 32000.0, 30.0}, {Kind::slowNoise, 6, 96000.0, 20.0}, {Kind::gaps, 2, 96000.0, 25.0},
        {Kind::gaps, 1, 44100.0, 30.0},
    };

    juce::int64 seed = 11;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << material::name (c.kind) << ", " << c.numChannels << " channels, " << c.rate
                                         << " Hz");
        const auto audio = material::make (c.kind, c.rate, c.numChannels, c.seconds, seed++);
        const auto reference = measureWithLibebur128 (audio, c.rate);
        const auto ours = measureWithOurs (audio, c.rate);

        // The material is loud enough to be measured: no comparison happens at the floor.
        ASSERT_GT (reference.integratedLufs, -60.0);

        // Our block values are rounded to 0.1 LU and gated in 0.1 LU bins; libebur128 gates exact values.
        EXPECT_NEAR (ours.integratedLufs, reference.integratedLufs, 0.1);
        EXPECT_NEAR (ours.maxMomentaryLufs, reference.maxMomentaryLufs, 0.1);
        EXPECT_NEAR (ours.maxShortTermLufs, reference.maxShortTermLufs, 0.1);
        // Percentile ranks are rounded differently and our values are rounded to 0.1 LU first: a sanity
        // check of the range, not a conformance check (that is Tech 3342's cases in LoudnessModuleTest).
        EXPECT_NEAR (ours.rangeLu, reference.rangeLu, 1.0);
    }
}

namespace
{
using reference::libebur128Integrated;

double ourIntegrated (const juce::AudioBuffer<float>& audio, double rate)
{
    DravoLoudnessModule meter;
    meter.setSampleRate (rate);
    const int hop = meter.getHopLength();
    meter.setBlockSize (hop);
    meter.setActive (true);
    meter.reset();
    for (int start = 0; start < audio.getNumSamples(); start += hop)
        meter.measure (audio, start, std::min (hop, audio.getNumSamples() - start));
    return meter.programLoudness;
}
} // namespace

TEST (LoudnessReference, FullScaleSquareReadsAboveZero)
{
    // A stereo full-scale 1 kHz square carries more K-weighted power than a full-scale sine: libebur128
    // reads about +3.8 LUFS. A meter that stops at 0 LUFS under-reads it, and a normaliser then
    // renders it 3.8 LU too loud.
    for (double rate : {44100.0, 48000.0})
    {
        SCOPED_TRACE (rate);
        juce::AudioBuffer<float> square (2, (int)(5.0 * rate));
        for (int i = 0; i < square.getNumSamples(); ++i)
        {
            const float v = std::fmod ((double)i * 1000.0 / rate, 1.0) < 0.5 ? 1.0f : -1.0f;
            square.setSample (0, i, v);
            square.setSample (1, i, v);
        }
        const auto reference = measureWithLibebur128 (square, rate);
        ASSERT_GT (reference.integratedLufs, 3.5);

        const auto ours = measureWithOurs (square, rate);
        EXPECT_NEAR (ours.integratedLufs, reference.integratedLufs, 0.05);
        EXPECT_NEAR (ours.maxMomentaryLufs, reference.maxMomentaryLufs, 0.05 + 0.05); // ours rounded to 0.1
        EXPECT_NEAR (ours.maxShortTermLufs, reference.maxShortTermLufs, 0.05 + 0.05);
    }
}

TEST (LoudnessReference, GateCrossingAgreesWithLibebur128)
{
    // A 60 s music-like programme with a steady passage (a 997 Hz tone, whose blocks all read the same)
    // about 10 LU under the rest, so that the passage's blocks sit at the relative gate. Its level is
    // swept in 0.01 dB steps over 0.2 dB across the level where libebur128 starts counting it. Gating
    // rounded block values against a rounded gate moves the whole passage in or out up to 0.05 LU
    // early or late, a change of the programme loudness of about 1.5 LU; gating the exact values
    // must switch at the same step as libebur128, or one step away where the two K-weightings'
    // last digits differ, and agree everywhere else.
    const double rate = 48000.0;
    const auto music = material::make (material::Kind::music, rate, 2, 40.0, 3);
    const auto tone = testsignals::sine (997.0, 1.0, 20.0, rate, 2);
    const int half = music.getNumSamples() / 2;

    juce::AudioBuffer<float> programme (2, music.getNumSamples() + tone.getNumSamples());
    auto withToneAt = [&] (double toneDbfs) -> const juce::AudioBuffer<float>&
    {
        const auto gain = (float)testsignals::dbToGain (toneDbfs);
        for (int c = 0; c < 2; ++c)
        {
            programme.copyFrom (c, 0, music, c, 0, half);
            programme.copyFrom (c, half, tone, c, 0, tone.getNumSamples());
            programme.applyGain (c, half, tone.getNumSamples(), gain);
            programme.copyFrom (c, half + tone.getNumSamples(), music, c, half, music.getNumSamples() - half);
        }
        return programme;
    };

    // The level at which libebur128 starts counting the passage, by bisection: below it the passage's
    // blocks are under the gate, above it they count and pull the programme loudness down.
    const double withoutPassage = libebur128Integrated (withToneAt (testsignals::silenceDb), rate);
    auto counted = [&] (double toneDbfs)
    { return libebur128Integrated (withToneAt (toneDbfs), rate) < withoutPassage - 0.5; };
    // The music reads about -24.5 LUFS; the gate lies near -36.5.
    double below = -45.0, above = -33.0;
    ASSERT_FALSE (counted (below));
    ASSERT_TRUE (counted (above));
    while (above - below > 0.002)
    {
        const double middle = 0.5 * (below + above);
        (counted (middle) ? above : below) = middle;
    }

    const int steps = 21;
    std::vector<double> reference, ours;
    for (int k = 0; k < steps; ++k)
    {
        const double toneDbfs = below - 0.1 + 0.01 * k;
        reference.push_back (libebur128Integrated (withToneAt (toneDbfs), rate));
        ours.push_back (ourIntegrated (programme, rate));
    }

    // The step after which each reading jumps: the largest change between neighbouring steps.
    auto jumpAfter = [&] (const std::vector<double>& r)
    {
        int at = 0;
        for (int k = 1; k + 1 < steps; ++k)
            if (std::abs (r[(size_t)k + 1] - r[(size_t)k]) > std::abs (r[(size_t)at + 1] - r[(size_t)at]))
                at = k;
        return at;
    };
    const int referenceJump = jumpAfter (reference), ourJump = jumpAfter (ours);
    ASSERT_GT (std::abs (reference[(size_t)referenceJump + 1] - reference[(size_t)referenceJump]), 0.5)
        << "the sweep does not cross the gate";
    EXPECT_LE (std::abs (ourJump - referenceJump), 1);

    // Steps after one meter's jump and up to the other's read the passage differently; all others agree.
    double largest = 0.0;
    for (int k = 0; k < steps; ++k)
    {
        if (k > std::min (ourJump, referenceJump) && k <= std::max (ourJump, referenceJump))
            continue;
        EXPECT_NEAR (ours[(size_t)k], reference[(size_t)k], 0.05) << "step " << k;
        largest = std::max (largest, std::abs (ours[(size_t)k] - reference[(size_t)k]));
    }
    RecordProperty ("largestDifferenceAwayFromTheCrossingLu", std::to_string (largest));
    std::printf ("gate sweep: libebur128 jumps after step %d, ours after step %d; largest difference away from "
                 "the crossing %.5f LU\n",
                 referenceJump, ourJump, largest);
}
