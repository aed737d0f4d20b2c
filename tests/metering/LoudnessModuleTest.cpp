#include "metering/DravoLoudnessModule.h"
#include "support/AllocationCounter.h"
#include "support/EbuCases.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

using testsignals::Segment;
using testsignals::silenceDb;

namespace
{
constexpr float loudnessTolerance = 0.1f + 1.0e-4f; // EBU Tech 3341: +-0.1 LU
constexpr float rangeTolerance = 1.0f + 1.0e-4f;    // EBU Tech 3342: +-1 LU
constexpr float roundingStep = 0.1f + 1.0e-4f;

void prepare (DravoLoudnessModule& meter, double rate, int blockSize, bool active = true)
{
    meter.setSampleRate (rate);
    meter.setBlockSize (blockSize);
    meter.setActive (active);
    meter.reset();
}

struct CallInfo
{
    long long endSample; // samples fed since the start of this feed when the call returned
    long long startSample;
};

// Feeds the buffer in blocks the way the processor does (setActive before every measure), calling
// afterCall after each call.
void feed (DravoLoudnessModule& meter, const juce::AudioBuffer<float>& audio, int blockSize,
           const std::function<void (const CallInfo&)>& afterCall = {})
{
    const bool active = meter.isActive();
    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        const int n = std::min (blockSize, audio.getNumSamples() - start);
        meter.setActive (active);
        meter.measure (audio, start, n);
        if (afterCall)
            afterCall ({(long long)start + n, (long long)start});
    }
}

struct Readings
{
    float maxMomentary = -70.0f, maxShortTerm = -70.0f;
};

Readings feedAndTrackMaxima (DravoLoudnessModule& meter, const juce::AudioBuffer<float>& audio, int blockSize)
{
    Readings r;
    feed (meter, audio, blockSize,
          [&] (const CallInfo&)
          {
              r.maxMomentary = std::max (r.maxMomentary, meter.momentaryMaxInLastCall);
              r.maxShortTerm = std::max (r.maxShortTerm, meter.shortTermMaxInLastCall);
          });
    return r;
}

// A stereo programme with a varying level: noise in an envelope, a tone, gaps of digital silence.
juce::AudioBuffer<float> variedProgramme (double rate, double seconds)
{
    auto audio = testsignals::noise (0.1, seconds, rate, 2, 7);
    const auto tone = ebucases::render ({{-12.0, seconds}}, rate, 2, {}, 440.0);
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        const double t = i / rate;
        const double envelope = 0.5 + 0.45 * std::sin (2.0 * M_PI * 0.37 * t) * std::sin (2.0 * M_PI * 2.3 * t);
        const bool gap = std::fmod (t, 7.0) > 6.2;
        for (int c = 0; c < 2; ++c)
            audio.setSample (c, i, gap ? 0.0f : (float)(envelope * audio.getSample (c, i) + tone.getSample (c, i)));
    }
    return audio;
}

class EbuConformance : public ::testing::TestWithParam<double>
{
protected:
    double rate() const { return GetParam(); }

    // Blocks from shorter than a millisecond to longer than a hop. Slicing changes no result (see
    // BlockSizeDoesNotChangeAnyResult), so each case takes two of them per rate, a different pair at
    // each rate, which keeps the long programmes affordable.
    std::vector<int> blockSizesFor (size_t caseIndex) const
    {
        static constexpr int sizes[] = {32, 480, 1000, 4096, 8192};
        const size_t rateIndex = (size_t)std::llround (rate()) % 7; // differs for 32, 44.1, 48 and 96 kHz
        const size_t first = (caseIndex + rateIndex) % 5;
        return {sizes[first], sizes[(first + 2) % 5]};
    }
};
} // namespace

TEST_P (EbuConformance, IntegratedMaximaAndRange)
{
    const auto cases = ebucases::levelCases();
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (c.name);
        const auto audio = ebucases::render (c.segments, rate(), c.numChannels, c.channelGainDb);
        for (int blockSize : blockSizesFor (i))
        {
            SCOPED_TRACE (blockSize);
            DravoLoudnessModule meter;
            meter.setChannelLayout (c.layout);
            prepare (meter, rate(), blockSize);
            const auto r = feedAndTrackMaxima (meter, audio, blockSize);
            if (c.integratedLufs)
            {
                EXPECT_NEAR (meter.programLoudness, *c.integratedLufs, loudnessTolerance);
            }
            if (c.maxMomentaryLufs)
            {
                EXPECT_NEAR (r.maxMomentary, *c.maxMomentaryLufs, loudnessTolerance);
            }
            if (c.maxShortTermLufs)
            {
                EXPECT_NEAR (r.maxShortTerm, *c.maxShortTermLufs, loudnessTolerance);
            }
            if (c.rangeLu)
            {
                EXPECT_NEAR (meter.loudnessRange, *c.rangeLu, rangeTolerance);
            }
        }
    }
}

TEST_P (EbuConformance, SteadyPatternsReadSteadily)
{
    for (const auto& c : ebucases::steadyCases())
    {
        SCOPED_TRACE (c.name);
        const auto audio = ebucases::render (c.segments, rate(), 2);
        const auto settled = (long long)std::llround (c.settleSeconds * rate());
        for (int blockSize : {32, 480, 1000, 4096, 8192})
        {
            SCOPED_TRACE (blockSize);
            DravoLoudnessModule meter;
            prepare (meter, rate(), blockSize);
            int checkedValues = 0;
            feed (meter, audio, blockSize,
                  [&] (const CallInfo& call)
                  {
                      if (call.startSample < settled) // windows ending in this call may predate the settling
                          return;
                      const bool updated = c.momentary ? meter.momentaryUpdated : meter.shortTermUpdated;
                      const float value = c.momentary ? meter.momentaryLoudness : meter.shortTermLoudness;
                      const float maxInCall = c.momentary ? meter.momentaryMaxInLastCall : meter.shortTermMaxInLastCall;
                      EXPECT_NEAR (maxInCall, c.expectedLufs, loudnessTolerance) << "call ending at " << call.endSample;
                      if (updated)
                      {
                          EXPECT_NEAR (value, c.expectedLufs, loudnessTolerance) << "call ending at " << call.endSample;
                          ++checkedValues;
                      }
                  });
            EXPECT_GT (checkedValues, 20);
        }
    }
}

TEST_P (EbuConformance, MaximaOfBurstsAtAnyOffset)
{
    // Cases 10 and 13: each file is a new measurement. A meter that only looks at the windows it
    // reports every 100 ms misses bursts that fall between two of them.
    struct Series
    {
        const char* name;
        double toneSeconds, stepSeconds;
        bool momentary;
    };
    const Series series[] = {{"3341-10: short-term", 3.0, 0.15, false}, {"3341-13: momentary", 0.4, 0.02, true}};
    for (const auto& s : series)
    {
        SCOPED_TRACE (s.name);
        const auto files = ebucases::burstFiles (rate(), s.toneSeconds, s.stepSeconds);
        for (int blockSize : {480, 4096})
        {
            SCOPED_TRACE (blockSize);
            DravoLoudnessModule meter;
            prepare (meter, rate(), blockSize);
            for (size_t k = 0; k < files.size(); ++k)
            {
                SCOPED_TRACE ("file " + std::to_string (k));
                meter.reset();
                const auto r = feedAndTrackMaxima (meter, files[k].audio, blockSize);
                EXPECT_NEAR (s.momentary ? r.maxMomentary : r.maxShortTerm, files[k].expectedMaxLufs,
                             loudnessTolerance);
            }
        }
    }
}

TEST_P (EbuConformance, MaximaOfBurstsWithinOneFile)
{
    // Cases 11 and 14: twenty segments of one measurement, each with its own maximum. Calls are cut
    // at the segments' ends so that each call's maximum belongs to one segment.
    struct Series
    {
        const char* name;
        double toneSeconds, stepSeconds;
        bool momentary;
    };
    const Series series[] = {{"3341-11: short-term", 3.0, 0.15, false}, {"3341-14: momentary", 0.4, 0.02, true}};
    for (const auto& s : series)
    {
        SCOPED_TRACE (s.name);
        const auto segments = ebucases::burstSegments (rate(), s.toneSeconds, s.stepSeconds);
        for (int blockSize : {1000, 8192})
        {
            SCOPED_TRACE (blockSize);
            DravoLoudnessModule meter;
            prepare (meter, rate(), blockSize);
            for (size_t k = 0; k < segments.size(); ++k)
            {
                SCOPED_TRACE ("segment " + std::to_string (k));
                const auto r = feedAndTrackMaxima (meter, segments[k].audio, blockSize);
                EXPECT_NEAR (s.momentary ? r.maxMomentary : r.maxShortTerm, segments[k].expectedMaxLufs,
                             loudnessTolerance);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, EbuConformance, ::testing::Values (32000.0, 44100.0, 48000.0, 96000.0),
                          [] (const ::testing::TestParamInfo<double>& rateInfo)
                          { return std::to_string ((int)rateInfo.param) + "Hz"; });

//==============================================================================
TEST (LoudnessModule, SineLevelsPerChannel)
{
    // BS.1770: a 997 Hz sine at 0 dBFS in one channel reads -3.01 LKFS; channel powers add with
    // weights 1 (front), 0 (LFE at index 3 of a 5.1 buffer) and 1.41 (surrounds, +1.49 LU).
    struct Case
    {
        const char* catches;
        double levelDbfs;
        std::vector<int> channels;
        float expectedLufs;
    };
    const Case cases[] = {
        {"one full-scale channel", 0.0, {0}, -3.0f},
        {"two channels add their powers", 0.0, {0, 1}, 0.0f},
        {"centre weighted like the fronts", -20.0, {2}, -23.0f},
        {"LFE position excluded", 0.0, {3}, -70.0f},
        {"surrounds weighted 1.41", -20.0, {4, 5}, -18.5f},
        {"level scaling", -40.0, {0, 1}, -40.0f},
        // Floating-point audio may exceed full scale; the meter reads what it gets, up to +30.
        {"over full scale", 10.0, {0, 1}, 10.0f},
        {"over full scale in every weighted channel", 20.0, {0, 1, 2, 3, 4, 5}, 24.6f}, // -3.01 + 20 + 10 log10(5.82)
        {"the ceiling", 40.0, {0, 1}, 30.0f},
    };
    for (double rate : {44100.0, 48000.0})
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.catches);
            SCOPED_TRACE (rate);
            std::vector<double> gains (6, silenceDb);
            for (int ch : c.channels)
                gains[(size_t)ch] = 0.0;
            const auto audio = ebucases::render ({{c.levelDbfs, 3.5}}, rate, 6, gains, 997.0);

            DravoLoudnessModule meter;
            prepare (meter, rate, 4800);
            feed (meter, audio, 4800);
            EXPECT_NEAR (meter.momentaryLoudness, c.expectedLufs, 1.0e-4f);
            EXPECT_NEAR (meter.shortTermLoudness, c.expectedLufs, 1.0e-4f);
            // The gated result is not rounded: the tenth the displayed values are rounded to.
            EXPECT_NEAR (meter.programLoudness, c.expectedLufs, 0.05f + 1.0e-4f);
        }
}

TEST (LoudnessModule, SilenceReadsTheFloor)
{
    juce::AudioBuffer<float> silence (2, 4 * 48000);
    silence.clear();
    DravoLoudnessModule meter;
    prepare (meter, 48000.0, 1024);
    int values = 0;
    feed (meter, silence, 1024,
          [&] (const CallInfo&)
          {
              if (!meter.momentaryUpdated)
                  return;
              ++values;
              EXPECT_EQ (meter.momentaryLoudness, -70.0f);
              EXPECT_EQ (meter.momentaryMaxInLastCall, -70.0f);
          });
    EXPECT_GT (values, 30);
    EXPECT_EQ (meter.shortTermLoudness, -70.0f);
    EXPECT_EQ (meter.programLoudness, -70.0f);
    EXPECT_EQ (meter.loudnessRange, -70.0f);
}

TEST (LoudnessModule, BlockLoudnessRounding)
{
    struct Case
    {
        const char* catches;
        double unroundedLufs;
        float expected;
    };
    const Case cases[] = {
        {"rounds down below the half", -23.04, -23.0f},
        {"rounds up from the half", -23.06, -23.1f},
        {"just under the floor", -70.04, -70.0f},
        {"far under the floor", -95.0, -70.0f},
        {"over full scale reads over 0", 0.3, 0.3f},
        {"exact tenth stays", -14.0, -14.0f},
        {"up to the ceiling", 29.96, 30.0f},
        {"over the ceiling clamps to +30", 35.0, 30.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.catches);
        // The weighted mean square whose loudness is unroundedLufs: L = 10 log10(ms) - 0.691.
        const double meanSquare = std::pow (10.0, (c.unroundedLufs + 0.691) / 10.0);
        EXPECT_NEAR (DravoLoudnessModule::blockLoudness (meanSquare), c.expected, 1.0e-5f);
    }
    EXPECT_EQ (DravoLoudnessModule::blockLoudness (0.0), -70.0f);
    EXPECT_EQ (DravoLoudnessModule::blockLoudness (-1.0e-12), -70.0f);
}

TEST (LoudnessModule, ValuesAreDueAfterOneWindowThenEveryHop)
{
    // Blocks of a hundredth of a second: the 400 ms window fills at call 40, the 3 s window at
    // call 300, and both advance by 100 ms (10 calls) from there.
    for (double rate : {44100.0, 48000.0, 96000.0})
    {
        SCOPED_TRACE (rate);
        const int blockSize = (int)rate / 100;
        const auto audio = ebucases::render ({{-20.0, 4.2}}, rate, 2);
        DravoLoudnessModule meter;
        prepare (meter, rate, blockSize);
        EXPECT_EQ (meter.getHopLength(), blockSize * 10);
        int call = 0;
        feed (meter, audio, blockSize,
              [&] (const CallInfo&)
              {
                  ++call;
                  EXPECT_EQ (meter.momentaryUpdated, call >= 40 && (call - 40) % 10 == 0) << "call " << call;
                  EXPECT_EQ (meter.shortTermUpdated, call >= 300 && (call - 300) % 10 == 0) << "call " << call;
                  EXPECT_EQ (meter.momentaryMaxInLastCall > -70.0f, call >= 40) << "call " << call;
                  EXPECT_EQ (meter.shortTermMaxInLastCall > -70.0f, call >= 300) << "call " << call;
              });
        EXPECT_EQ (call, 420);
    }
}

TEST (LoudnessModule, BlockSizeDoesNotChangeAnyResult)
{
    // Every sample is pushed and every hop's value counted however the audio is sliced, up to the
    // whole programme in one call.
    const double rate = 48000.0;
    const auto audio = variedProgramme (rate, 30.0);
    struct Results
    {
        float programme, range, low, high, maxMomentary, maxShortTerm, lastMomentary, lastShortTerm;
    };
    auto measureWith = [&] (int blockSize)
    {
        DravoLoudnessModule meter;
        prepare (meter, rate, blockSize);
        const auto r = feedAndTrackMaxima (meter, audio, blockSize);
        return Results{meter.programLoudness, meter.loudnessRange, meter.loudnessRangeLow,  meter.loudnessRangeHigh,
                       r.maxMomentary,        r.maxShortTerm,      meter.momentaryLoudness, meter.shortTermLoudness};
    };
    const auto reference = measureWith (480);
    ASSERT_GT (reference.range, 1.0f); // the material varies enough for the comparison to mean something
    for (int blockSize : {1, 7, 4800, 4801, 65536, audio.getNumSamples()})
    {
        SCOPED_TRACE (blockSize);
        const auto r = measureWith (blockSize);
        EXPECT_EQ (r.programme, reference.programme);
        EXPECT_EQ (r.range, reference.range);
        EXPECT_EQ (r.low, reference.low);
        EXPECT_EQ (r.high, reference.high);
        EXPECT_EQ (r.maxMomentary, reference.maxMomentary);
        EXPECT_EQ (r.maxShortTerm, reference.maxShortTerm);
        EXPECT_EQ (r.lastMomentary, reference.lastMomentary);
        EXPECT_EQ (r.lastShortTerm, reference.lastShortTerm);
    }
}

namespace
{
// An independent K-weighting: BS.1770's published 48 kHz coefficients in direct form I.
struct ReferenceStage
{
    double b0, b1, b2, a1, a2;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    double process (double x)
    {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// Per-sample weighted energy of a stereo 48 kHz buffer.
std::vector<double> referenceEnergies48k (const juce::AudioBuffer<float>& audio)
{
    std::vector<double> energy ((size_t)audio.getNumSamples(), 0.0);
    for (int c = 0; c < audio.getNumChannels(); ++c)
    {
        ReferenceStage shelf{1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241,
                             0.73248077421585};
        ReferenceStage highPass{1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621};
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            const double y = highPass.process (shelf.process (audio.getSample (c, i)));
            energy[(size_t)i] += y * y;
        }
    }
    return energy;
}

float directLoudness (const std::vector<double>& energy, long long end, int length)
{
    double sum = 0.0;
    for (long long i = end - length; i < end; ++i)
        sum += energy[(size_t)i];
    const double lufs = std::clamp (10.0 * std::log10 (sum / length) - 0.691, -70.0, 30.0);
    return (float)(std::floor (lufs * 10.0 + 0.5) / 10.0);
}
} // namespace

TEST (LoudnessModule, RunningSumsMatchDirectEvaluationAfterLoudPassages)
{
    // Loud noise and tone followed by quiet ones, twice: a running sum that loses the quiet energy
    // next to the rounding left by the loud passage reads wrong (or -70) in the quiet parts.
    const double rate = 48000.0;
    const auto loud = testsignals::noise (0.7, 8.0, rate, 2, 3);
    const auto quiet = testsignals::noise (0.0007, 8.0, rate, 2, 4); // about 60 dB lower
    const auto loudTone = ebucases::render ({{-1.0, 6.0}}, rate, 2);
    const auto quietTone = ebucases::render ({{-62.0, 8.0}}, rate, 2, {}, 3000.0);
    const auto audio = testsignals::concat ({loud, quiet, loudTone, quietTone, variedProgramme (rate, 10.0)});
    const auto energy = referenceEnergies48k (audio);

    DravoLoudnessModule meter;
    prepare (meter, rate, 480);
    int compared = 0, quietCompared = 0;
    feed (meter, audio, 480,
          [&] (const CallInfo& call)
          {
              // Hops are multiples of the block: a value produced in this call ends at its end.
              if (meter.momentaryUpdated)
              {
                  const float direct = directLoudness (energy, call.endSample, meter.getMomentaryBlockLength());
                  EXPECT_NEAR (meter.momentaryLoudness, direct, roundingStep) << "at " << call.endSample;
                  ++compared;
                  quietCompared += direct < -50.0f && direct > -70.0f ? 1 : 0;
              }
              if (meter.shortTermUpdated)
              {
                  const float direct = directLoudness (energy, call.endSample, meter.getShortTermBlockLength());
                  EXPECT_NEAR (meter.shortTermLoudness, direct, roundingStep) << "at " << call.endSample;
                  ++compared;
                  quietCompared += direct < -50.0f && direct > -70.0f ? 1 : 0;
              }
          });
    EXPECT_GT (compared, 700);
    EXPECT_GT (quietCompared, 100); // the quiet passages really were measured above the floor
}

TEST (LoudnessModule, NoCallReSumsAWindowAtOnce)
{
    // The running window sums are rebuilt from fresh sums now and then to shed their rounding error.
    // Rebuilding a whole 3 s window inside one call would cost that call 0.7 ms at 192 kHz, more
    // than a 64-sample block lasts: no call may re-add more than one hop's worth of samples to a
    // window, while over time every sample is re-added once per window (the rebuilding does happen).
    for (double rate : {48000.0, 192000.0})
        for (int blockSize : {64, 1000, (int)rate / 10})
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, blocks of " << blockSize);
            const auto audio = ebucases::render ({{-20.0, 7.0}}, rate, 2);
            DravoLoudnessModule meter;
            prepare (meter, rate, blockSize);
            const int hop = meter.getHopLength();
            auto before = meter.getResummedSamples();
            long long worstMomentary = 0, worstShortTerm = 0, fed = 0;
            feed (meter, audio, blockSize,
                  [&] (const CallInfo& call)
                  {
                      const auto now = meter.getResummedSamples();
                      worstMomentary = std::max (worstMomentary, now.momentary - before.momentary);
                      worstShortTerm = std::max (worstShortTerm, now.shortTerm - before.shortTerm);
                      before = now;
                      fed = call.endSample;
                  });
            EXPECT_LE (worstMomentary, hop);
            EXPECT_LE (worstShortTerm, hop);
            EXPECT_EQ (before.momentary, fed);
            EXPECT_EQ (before.shortTerm, fed);
        }
}

TEST (LoudnessModule, MaximaInCallMatchDirectEvaluation)
{
    // The per-call maxima against every window that ended in the call, summed independently.
    const double rate = 48000.0;
    const auto audio = variedProgramme (rate, 12.0);
    const auto energy = referenceEnergies48k (audio);
    DravoLoudnessModule meter;
    const int blockSize = 3000; // not a divisor of the hop: windows end anywhere in a call
    prepare (meter, rate, blockSize);
    const int momentaryLength = meter.getMomentaryBlockLength();
    const int shortTermLength = meter.getShortTermBlockLength();

    // Window sums at every sample, from prefix sums in extended precision.
    std::vector<long double> prefix (energy.size() + 1, 0.0L);
    for (size_t i = 0; i < energy.size(); ++i)
        prefix[i + 1] = prefix[i] + (long double)energy[i];
    auto maxLoudness = [&] (long long firstEnd, long long lastEnd, int length)
    {
        long double best = -1.0L;
        for (long long end = std::max<long long> (firstEnd, length); end <= lastEnd; ++end)
            best = std::max (best, prefix[(size_t)end] - prefix[(size_t)(end - length)]);
        if (best < 0.0L)
            return -70.0f;
        const double lufs = std::clamp (10.0 * std::log10 ((double)best / length) - 0.691, -70.0, 30.0);
        return (float)(std::floor (lufs * 10.0 + 0.5) / 10.0);
    };

    int compared = 0;
    feed (meter, audio, blockSize,
          [&] (const CallInfo& call)
          {
              EXPECT_NEAR (meter.momentaryMaxInLastCall,
                           maxLoudness (call.startSample + 1, call.endSample, momentaryLength), roundingStep)
                  << "at " << call.endSample;
              EXPECT_NEAR (meter.shortTermMaxInLastCall,
                           maxLoudness (call.startSample + 1, call.endSample, shortTermLength), roundingStep)
                  << "at " << call.endSample;
              ++compared;
          });
    EXPECT_EQ (compared, (audio.getNumSamples() + blockSize - 1) / blockSize);
}

TEST (LoudnessModule, ChangeOfActiveRestartsWindowsButKeepsHistograms)
{
    const double rate = 48000.0;
    const int blockSize = 480;
    const auto at20 = ebucases::render ({{-20.0, 5.0}}, rate, 2);
    const auto at26 = ebucases::render ({{-26.0, 5.0}}, rate, 2);
    const auto at30 = ebucases::render ({{-30.0, 5.0}}, rate, 2);

    DravoLoudnessModule meter;
    prepare (meter, rate, blockSize, true);
    feed (meter, at20, blockSize);
    EXPECT_NEAR (meter.programLoudness, -20.0f, 0.05f);

    // Inactive: values are still produced (after a new full window), but not counted.
    meter.setActive (false);
    int call = 0, firstMomentaryCall = 0;
    feed (meter, at30, blockSize,
          [&] (const CallInfo&)
          {
              ++call;
              if (meter.momentaryUpdated && firstMomentaryCall == 0)
                  firstMomentaryCall = call;
          });
    EXPECT_EQ (firstMomentaryCall, 40); // a full 400 ms after the change, not the next 100 ms hop
    EXPECT_NEAR (meter.momentaryLoudness, -30.0f, 0.05f);
    EXPECT_NEAR (meter.programLoudness, -20.0f, 0.05f);

    // Active again: the histogram of the first part is still there, the inactive part is not in it.
    // 47 values of each level: the power mean of -20 and -26.
    meter.setActive (true);
    feed (meter, at26, blockSize);
    const float expected = (float)(10.0 * std::log10 ((std::pow (10.0, -2.0) + std::pow (10.0, -2.6)) / 2.0));
    EXPECT_NEAR (meter.programLoudness, expected, 0.05f);
}

TEST (LoudnessModule, ResetStartsANewMeasurement)
{
    const double rate = 48000.0;
    DravoLoudnessModule meter;
    prepare (meter, rate, 1024);
    feed (meter, ebucases::render ({{-20.0, 10.0}, {-30.0, 10.0}}, rate, 2), 1024);
    ASSERT_GT (meter.loudnessRange, 5.0f);

    meter.reset();
    EXPECT_EQ (meter.loudnessRange, -70.0f); // "no range yet", not a range of 0
    EXPECT_EQ (meter.loudnessRangeLow, -70.0f);
    EXPECT_EQ (meter.loudnessRangeHigh, -70.0f);
    EXPECT_EQ (meter.programLoudness, -70.0f);
    EXPECT_EQ (meter.momentaryLoudness, -70.0f);
    EXPECT_EQ (meter.shortTermLoudness, -70.0f);

    // The histograms are empty: a steady level now has no range and its own programme loudness.
    long long fed = 0, firstShortTermAt = 0;
    feed (meter, ebucases::render ({{-25.0, 5.0}}, rate, 2), 1024,
          [&] (const CallInfo& call)
          {
              if (meter.shortTermUpdated && firstShortTermAt == 0)
                  firstShortTermAt = call.endSample;
              fed = call.endSample;
          });
    EXPECT_GE (firstShortTermAt, meter.getShortTermBlockLength()); // windows restarted too
    EXPECT_LT (firstShortTermAt, meter.getShortTermBlockLength() + 1024);
    EXPECT_NEAR (meter.programLoudness, -25.0f, 0.05f);
    EXPECT_NEAR (meter.loudnessRange, 0.0f, 1.0e-4f);
}

TEST (LoudnessModule, NewSampleRateKeepsTheMeasurement)
{
    DravoLoudnessModule meter;
    prepare (meter, 48000.0, 1024);
    feed (meter, ebucases::render ({{-20.0, 10.0}}, 48000.0, 2), 1024);
    const float before = meter.programLoudness;
    ASSERT_NEAR (before, -20.0f, 0.05f);

    meter.setSampleRate (44100.0);
    EXPECT_EQ (meter.programLoudness, before);
    EXPECT_EQ (meter.getMomentaryBlockLength(), 17640);
    EXPECT_EQ (meter.getShortTermBlockLength(), 132300);
    EXPECT_EQ (meter.getHopLength(), 4410);

    // The histogram continues: equal parts of -20 and -26 give their power mean.
    feed (meter, ebucases::render ({{-26.0, 10.0}}, 44100.0, 2), 1024);
    const float expected = (float)(10.0 * std::log10 ((std::pow (10.0, -2.0) + std::pow (10.0, -2.6)) / 2.0));
    EXPECT_NEAR (meter.programLoudness, expected, 0.05f);
}

TEST (LoudnessModule, FiveChannelLayoutWeighsByRole)
{
    // Tech 3341 case 6 as a 5.0 buffer: L R C Ls Rs. By index, Ls would sit at the LFE position.
    const double rate = 48000.0;
    const auto audio = ebucases::render ({{0.0, 10.0}}, rate, 5, {-28.0, -28.0, -24.0, -30.0, -30.0});
    DravoLoudnessModule meter;
    meter.setChannelLayout (juce::AudioChannelSet::create5point0());
    prepare (meter, rate, 512);
    feed (meter, audio, 512);
    EXPECT_NEAR (meter.programLoudness, -23.0f, loudnessTolerance);
}

TEST (LoudnessModule, ChannelWeightsFollowRoles)
{
    using CT = juce::AudioChannelSet::ChannelType;
    using Weights = std::array<float, 6>;
    const Weights byIndex{1.0f, 1.0f, 1.0f, 0.0f, 1.41f, 1.41f};
    struct Case
    {
        const char* catches;
        juce::AudioChannelSet layout;
        Weights expected;
    };
    const Case cases[] = {
        {"stereo", juce::AudioChannelSet::stereo(), byIndex},
        {"5.0: surrounds at 3 and 4", juce::AudioChannelSet::create5point0(), {1, 1, 1, 1.41f, 1.41f, 1.41f}},
        {"5.1 in JUCE order", juce::AudioChannelSet::create5point1(), byIndex},
        // A channel set lists its channels in the order of their types, so these are the buffers' orders.
        {"quadraphonic: surrounds at 2 and 3",
         juce::AudioChannelSet::quadraphonic(),
         {1, 1, 1.41f, 1.41f, 1.41f, 1.41f}},
        {"LCRS: centre surround at 3", juce::AudioChannelSet::createLCRS(), {1, 1, 1, 1.41f, 1.41f, 1.41f}},
        {"two LFEs at 2 and 3",
         juce::AudioChannelSet::channelSetWithChannels ({CT::left, CT::right, CT::LFE, CT::LFE2}),
         {1, 1, 0, 0, 1.41f, 1.41f}},
        {"side and rear surrounds",
         juce::AudioChannelSet::channelSetWithChannels ({CT::left, CT::right, CT::leftSurroundSide,
                                                         CT::rightSurroundSide, CT::leftSurroundRear,
                                                         CT::rightSurroundRear}),
         {1, 1, 1.41f, 1.41f, 1.41f, 1.41f}},
        {"only the first six of 7.1 (L R C LFE Lss Rss Lrs Rrs)", juce::AudioChannelSet::create7point1(), byIndex},
        {"discrete channels keep the index rule", juce::AudioChannelSet::discreteChannels (6), byIndex},
        {"no layout keeps the index rule", juce::AudioChannelSet::disabled(), byIndex},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.catches);
        DravoLoudnessModule meter;
        meter.setChannelLayout (juce::AudioChannelSet::create5point0()); // a previous layout must not linger
        meter.setChannelLayout (c.layout);
        const auto& w = meter.getChannelWeights();
        for (size_t i = 0; i < 6; ++i)
            EXPECT_FLOAT_EQ (w[i], c.expected[i]) << "channel " << i;
    }
}

TEST (LoudnessModule, ChannelsBeyondSixAreIgnored)
{
    const double rate = 48000.0;
    std::vector<double> gains (8, silenceDb);
    gains[6] = gains[7] = 0.0;
    const auto audio = ebucases::render ({{0.0, 1.0}}, rate, 8, gains);
    DravoLoudnessModule meter;
    prepare (meter, rate, 4800);
    feed (meter, audio, 4800);
    EXPECT_TRUE (meter.momentaryUpdated);
    EXPECT_EQ (meter.momentaryLoudness, -70.0f);
}

TEST (LoudnessModule, NonFiniteSamplesDoNotPoisonTheMeter)
{
    // One NaN (or infinity) from a host must not leave NaN in the recursive filters for good: a few
    // seconds later the meter reads the tone again, and the programme loudness stays a number.
    const double rate = 48000.0;
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
    {
        auto audio = ebucases::render ({{-23.0, 10.0}}, rate, 2);
        audio.setSample (0, (int)(2.0 * rate), bad);
        DravoLoudnessModule meter;
        prepare (meter, rate, 480);
        feed (meter, audio, 480);
        EXPECT_NEAR (meter.shortTermLoudness, -23.0f, loudnessTolerance);
        EXPECT_TRUE (std::isfinite (meter.programLoudness));
        EXPECT_NEAR (meter.programLoudness, -23.0f, loudnessTolerance);
    }
}

TEST (LoudnessModule, UnsupportedRateMeasuresNothing)
{
    EXPECT_TRUE (DravoLoudnessModule::isSupportedRate (8000.0));
    EXPECT_FALSE (DravoLoudnessModule::isSupportedRate (7999.0));
    EXPECT_FALSE (DravoLoudnessModule::isSupportedRate (0.0));

    DravoLoudnessModule meter;
    prepare (meter, 48000.0, 4800);
    feed (meter, ebucases::render ({{-20.0, 4.0}}, 48000.0, 2), 4800);
    const float programme = meter.programLoudness, momentary = meter.momentaryLoudness;
    ASSERT_NEAR (programme, -20.0f, 0.05f);

    meter.setSampleRate (4000.0);
    int callsWithValues = 0;
    feed (meter, ebucases::render ({{-6.0, 4.0}}, 4000.0, 2, {}, 500.0), 400,
          [&] (const CallInfo&)
          {
              callsWithValues += meter.momentaryUpdated || meter.shortTermUpdated ? 1 : 0;
              EXPECT_EQ (meter.momentaryMaxInLastCall, -70.0f);
          });
    EXPECT_EQ (callsWithValues, 0);
    EXPECT_EQ (meter.programLoudness, programme);
    EXPECT_EQ (meter.momentaryLoudness, momentary);

    // Never prepared: nothing to measure with either.
    DravoLoudnessModule unprepared;
    unprepared.measure (ebucases::render ({{-20.0, 1.0}}, 48000.0, 2));
    EXPECT_FALSE (unprepared.momentaryUpdated);
    EXPECT_EQ (unprepared.momentaryLoudness, -70.0f);
}

TEST (LoudnessModule, LowRatesUseTheirOwnWindowLengths)
{
    struct Case
    {
        double rate;
        int momentary, shortTerm, hop;
    };
    const Case cases[] = {{8000.0, 3200, 24000, 800},
                          {22050.0, 8820, 66150, 2205},
                          {32000.0, 12800, 96000, 3200},
                          {44100.0, 17640, 132300, 4410}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        DravoLoudnessModule meter;
        prepare (meter, c.rate, 256);
        EXPECT_EQ (meter.getMomentaryBlockLength(), c.momentary);
        EXPECT_EQ (meter.getShortTermBlockLength(), c.shortTerm);
        EXPECT_EQ (meter.getHopLength(), c.hop);
        feed (meter, ebucases::render ({{-20.0, 4.0}}, c.rate, 2, {}, 997.0), 256);
        EXPECT_NEAR (meter.shortTermLoudness, -20.0f, loudnessTolerance);
        EXPECT_NEAR (meter.programLoudness, -20.0f, loudnessTolerance);
    }
}

TEST (LoudnessModule, AudioThreadCallsDoNotAllocate)
{
    // Everything measure, setActive and reset touch is prepared by setSampleRate; a call of any length
    // (longer than the internal chunk, spanning hops and window fills) allocates nothing.
    const double rate = 48000.0;
    const auto audio = variedProgramme (rate, 8.0);
    DravoLoudnessModule meter;
    meter.setChannelLayout (juce::AudioChannelSet::stereo());
    prepare (meter, rate, 512);

    testsupport::ScopedAllocationCounter allocations;
    for (int blockSize : {64, 512, 4801, 3 * 48000})
    {
        meter.reset();
        for (int start = 0; start + blockSize <= audio.getNumSamples(); start += blockSize)
        {
            meter.setActive (start % (4 * blockSize) != 0 || start == 0);
            meter.measure (audio, start, blockSize);
        }
    }
    EXPECT_EQ (allocations.count(), 0);
    EXPECT_GT (meter.programLoudness, -70.0f); // the calls did measure
}
