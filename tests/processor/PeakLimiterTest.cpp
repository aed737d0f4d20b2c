#include "processor/PeakLimiter.h"
#include "metering/OversampledPeakMeter.h"
#include "support/AllocationCounter.h"
#include "support/TruePeakSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <vector>

namespace
{
constexpr int latency = 96;
constexpr int ramp = PeakLimiter::rampSamples;
constexpr int hold = PeakLimiter::holdSamples;

float linearFromDb (double db)
{
    return (float)std::pow (10.0, db / 20.0);
}

double dbFromLinear (double linear)
{
    return 20.0 * std::log10 (linear);
}

PeakLimiter limiterWith (float thresholdDb, float kneeDb, float releaseSeconds = 0.0f, double rateHz = 48000.0)
{
    PeakLimiter limiter;
    limiter.setSampleRate (rateHz);
    limiter.setReleaseTime (releaseSeconds);
    limiter.threshold = thresholdDb;
    limiter.kneeWidth = kneeDb;
    return limiter;
}
} // namespace

TEST (PeakLimiterGainComputer, SoftKneeReductions)
{
    // Reduction x - y of the soft-knee curve with ratio 100: below threshold - W/2 none, above
    // threshold + W/2 the ratio line d (1 - 1/R), in between (1 - 1/R) (d + W/2)^2 / (2 W).
    struct Case
    {
        const char* catches;
        float thresholdDb, kneeDb, levelDb;
        double expectedDb;
    };
    const Case cases[] = {
        {"below the knee (worked value)", -1.0f, 6.0f, -5.0f, 0.0},
        {"inside the knee (worked value)", -1.0f, 6.0f, 0.0f, 0.99 * 16.0 / 12.0},
        {"above the knee (worked value)", -1.0f, 6.0f, 5.0f, 6.0 * 0.99},
        {"lower knee edge starts without a step", -1.0f, 6.0f, -4.0f, 0.0},
        {"upper knee edge meets the ratio line", -1.0f, 6.0f, 2.0f, 3.0 * 0.99},
        {"widest knee, level at the threshold", -1.0f, 10.0f, -1.0f, 0.99 * 25.0 / 20.0},
        {"no knee, just below the threshold", -1.0f, 0.0f, -1.5f, 0.0},
        {"no knee, above the threshold", -1.0f, 0.0f, 0.0f, 0.99},
        {"low ceiling, far above", -12.0f, 2.0f, 8.0f, 20.0 * 0.99},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.catches);
        auto limiter = limiterWith (c.thresholdDb, c.kneeDb);
        EXPECT_NEAR (limiter.staticReduction (linearFromDb (c.levelDb)), c.expectedDb, 1.0e-4);
    }
}

TEST (PeakLimiterGainComputer, DegenerateInputsGiveNoReductionAndFiniteGains)
{
    auto limiter = limiterWith (-1.0f, 0.0f);
    for (float peak : {0.0f, -0.5f, std::numeric_limits<float>::quiet_NaN()})
        EXPECT_EQ (limiter.staticReduction (peak), 0.0f) << peak;

    // No knee and a level exactly at the threshold: the empty knee must not divide 0 by 0.
    const float peak = 0.891f;
    limiter.threshold = 20.0f * std::log10 (peak);
    EXPECT_EQ (limiter.staticReduction (peak), 0.0f);
    EXPECT_EQ (limiter.computeGain (peak), 1.0f);
    EXPECT_EQ (limiter.computedLevel, limiter.inputLevel);

    // An infinite side-chain level still gives a usable gain, tiny once ramped down, not a NaN that
    // sticks.
    float gain = 1.0f;
    for (int i = 0; i < ramp; ++i)
    {
        gain = limiter.computeGain (std::numeric_limits<float>::infinity());
        ASSERT_TRUE (std::isfinite (gain)) << i;
    }
    EXPECT_LT (gain, 1.0e-6f);
    EXPECT_TRUE (std::isfinite (limiter.computeGain (0.5f)));
}

TEST (PeakLimiterRelease, CoefficientFromSecondsAndRate)
{
    struct Case
    {
        const char* catches;
        float seconds;
        double rateHz, expected;
    };
    const Case cases[] = {
        {"0.05 s at 48 kHz", 0.05f, 48000.0, std::exp (-1.0 / 2400.0)},
        {"0.025 s at 44.1 kHz", 0.025f, 44100.0, std::exp (-1.0 / 1102.5)},
        {"2 s at 96 kHz", 2.0f, 96000.0, std::exp (-1.0 / 192000.0)},
        {"no release time", 0.0f, 48000.0, 0.0},
        {"no sample rate yet", 0.05f, 0.0, 0.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.catches);
        EXPECT_NEAR (PeakLimiter::releaseCoefficientFor (c.seconds, c.rateHz), c.expected, 1.0e-6);

        PeakLimiter limiter;
        limiter.setSampleRate (c.rateHz);
        limiter.setReleaseTime (c.seconds);
        EXPECT_NEAR (limiter.releaseCoefficient, c.expected, 1.0e-6);
    }
}

TEST (PeakLimiterDelay, EveryChannelComesOutExactly96SamplesLate)
{
    PeakLimiter limiter;
    limiter.setNumChannels();
    EXPECT_EQ (limiter.getNumChannels(), 6);

    // A different ramp per channel shows both the delay and that the lines do not mix.
    auto input = [] (int channel, int n) { return (float)(1000 * (channel + 1) + n + 1); };
    for (int n = 0; n < 3 * latency; ++n)
    {
        if (n == latency / 2)
            limiter.setNumChannels(); // already set up: must leave the lines alone
        for (int c = 0; c < 6; ++c)
        {
            const float expected = n >= latency ? input (c, n - latency) : 0.0f;
            ASSERT_EQ (limiter.pushAndPop (c, input (c, n)), expected) << "channel " << c << ", sample " << n;
        }
    }
}

TEST (PeakLimiterDelay, BlockDelayMatchesSampleBySampleDelay)
{
    // Blocks shorter than, equal to and longer than the line, and a mix with single samples.
    PeakLimiter bySample, byBlock;
    auto input = [] (int n) { return (float)(n + 1); };
    int n = 0;
    for (int blockSize : {1, 7, 96, 200, 95, 1, 300})
    {
        SCOPED_TRACE (blockSize);
        std::vector<float> block;
        for (int i = 0; i < blockSize; ++i)
            block.push_back (input (n + i));
        byBlock.delayBlock (2, block.data(), blockSize);
        for (int i = 0; i < blockSize; ++i, ++n)
            ASSERT_EQ (block[(size_t)i], bySample.pushAndPop (2, input (n))) << "sample " << n;
        // Both must leave the line in the same place for the other form to continue from.
        ASSERT_EQ (byBlock.pushAndPop (2, 0.0f), bySample.pushAndPop (2, 0.0f));
        ++n;
    }
}

TEST (PeakLimiterSmoothing, ReductionRampsAcrossTheLookAheadHoldsThenReleases)
{
    // Threshold -1, knee 6: a +5 dB side-chain sample needs 5.94 dB, a 0 dB one 1.32 dB. The loud
    // sample's reduction is held for the hold, then released by the release coefficient per sample
    // towards what the later peaks need; the gain applies the mean of that over the ramp, so it
    // falls in equal steps to the full reduction and rises again as smoothly.
    const double loudReductionDb = 5.94;
    struct Case
    {
        const char* catches;
        float releaseSeconds;
        float laterLevelDb; // level of every side-chain sample after the loud one; -inf for zeros
        double laterReductionDb;
    };
    const float silence = -std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {"zeros after the peak release towards no reduction", 0.05f, silence, 0.0},
        {"quieter peaks after it release towards their own reduction", 0.05f, 0.0f, 0.99 * 16.0 / 12.0},
        {"long release", 2.0f, silence, 0.0},
        {"no release time: the hold ends at once", 0.0f, silence, 0.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.catches);
        auto limiter = limiterWith (-1.0f, 6.0f, c.releaseSeconds);
        const double release = limiter.releaseCoefficient;

        // Zero peaks before the loud one leave the gain at exactly 1.
        for (int i = 0; i < 200; ++i)
            ASSERT_EQ (limiter.computeGain (0.0f), 1.0f);

        // The held and released reduction after the loud sample at 0 (nothing before it) ...
        auto held = [&] (int i)
        {
            if (i < 0)
                return 0.0;
            if (i < hold)
                return loudReductionDb;
            return c.laterReductionDb + (loudReductionDb - c.laterReductionDb) * std::pow (release, i - hold + 1);
        };
        const float laterPeak = std::isinf (c.laterLevelDb) ? 0.0f : linearFromDb (c.laterLevelDb);
        double previousDb = 0.0;
        for (int i = 0; i < 20000; ++i)
        {
            const float gain = limiter.computeGain (i == 0 ? linearFromDb (5.0) : laterPeak);
            // ... averaged over the ramp.
            double expectedDb = 0.0;
            for (int k = i - ramp + 1; k <= i; ++k)
                expectedDb += held (k);
            expectedDb /= ramp;
            ASSERT_NEAR (-dbFromLinear (gain), expectedDb, 2.0e-3) << "gain " << i;

            // No step larger than one ramp step: the gain never drops at once.
            ASSERT_LE (std::abs (-dbFromLinear (gain) - previousDb), loudReductionDb / ramp + 2.0e-3) << "gain " << i;
            previousDb = -dbFromLinear (gain);
        }
    }
}

TEST (PeakLimiterSmoothing, TimingCoversTheDelayedSampleAndItsNeighbours)
{
    // The sample leaving the delay line at step n entered it latency steps earlier, and the side
    // chain's estimate of its interval arrived sideChainLatency steps after that. The full reduction
    // must be applied at every step whose sample lies within the hold margin of the loud interval,
    // and not far outside it (the ramp must use the whole look-ahead).
    static_assert (PeakLimiter::lookAheadSamples == latency - PeakLimiter::sideChainLatencySamples);
    const int margin = PeakLimiter::holdMarginSamples;
    const int arrival = 300; // step at which the loud interval's estimate arrives
    auto limiter = limiterWith (-1.0f, 0.0f, 0.05f);
    const double fullDb = 0.99 * 6.0;
    for (int n = 0; n < 600; ++n)
    {
        const float gain = limiter.computeGain (n == arrival ? linearFromDb (5.0) : 0.0f);
        const int leavingSample = n - latency; // the input index of the sample that gets this gain
        const int loudSample = arrival - PeakLimiter::sideChainLatencySamples;
        const double reductionDb = -dbFromLinear (gain);
        const int distance = leavingSample - loudSample;
        if (std::abs (distance) <= margin)
        {
            EXPECT_NEAR (reductionDb, fullDb, 1.0e-3) << "step " << n;
        }
        else if (distance < -margin - ramp + 1)
        {
            EXPECT_EQ (gain, 1.0f) << "step " << n;
        }
        else if (distance == -margin - 1)
        {
            EXPECT_LT (reductionDb, fullDb - 1.0e-3) << "the ramp must not be shorter than the look-ahead allows";
        }
    }
}

TEST (PeakLimiterSmoothing, LevelFieldsDescribeTheLastSample)
{
    auto limiter = limiterWith (-1.0f, 6.0f, 0.05f);
    const double reductionDb = 0.99 * 16.0 / 12.0;
    float gain = limiter.computeGain (1.0f);
    EXPECT_NEAR (limiter.inputLevel, 0.0, 1.0e-5);
    EXPECT_NEAR (limiter.computedLevel, -reductionDb, 1.0e-4);
    EXPECT_NEAR (limiter.gainReduction, reductionDb, 1.0e-4);
    EXPECT_NEAR (limiter.peakReduction, reductionDb, 1.0e-4);
    // The first step of the ramp.
    EXPECT_NEAR (limiter.smoothedReduction, reductionDb / ramp, 1.0e-5);
    EXPECT_NEAR (limiter.controlLevel, -reductionDb / ramp, 1.0e-5);
    EXPECT_EQ (limiter.linearGain, gain);
    EXPECT_NEAR (gain, std::pow (10.0, -reductionDb / ramp / 20.0), 1.0e-6);

    for (int i = 1; i < ramp; ++i)
        gain = limiter.computeGain (1.0f);
    EXPECT_NEAR (limiter.smoothedReduction, reductionDb, 1.0e-4);
    EXPECT_NEAR (gain, std::pow (10.0, -reductionDb / 20.0), 1.0e-5);

    // A zero peak needs no reduction of its own; the held one stays in the smoothing.
    limiter.computeGain (0.0f);
    EXPECT_EQ (limiter.gainReduction, 0.0f);
    EXPECT_NEAR (limiter.smoothedReduction, reductionDb, 1.0e-4);
}

TEST (PeakLimiter, ClearStateStartsAFreshPass)
{
    const double rateHz = 48000.0;
    const auto signal = testsignals::decayingNoiseBursts (rateHz, 2);
    const int length = 20000;

    auto run = [&] (PeakLimiter& limiter)
    {
        std::vector<float> out;
        for (int n = 0; n < length; ++n)
        {
            const float a = signal.getSample (0, n) * 4.0f, b = signal.getSample (1, n) * 4.0f;
            const float g = limiter.computeGain (std::max (std::abs (a), std::abs (b)));
            out.push_back (limiter.pushAndPop (0, a) * g);
            out.push_back (limiter.pushAndPop (1, b) * g);
        }
        return out;
    };

    auto fresh = limiterWith (-1.0f, 6.0f, 0.5f, rateHz);
    auto reused = limiterWith (-1.0f, 6.0f, 0.5f, rateHz);
    run (reused); // leaves loud samples in the lines and a large reduction held
    reused.clearState();

    EXPECT_EQ (reused.linearGain, 1.0f);
    EXPECT_EQ (reused.peakReduction, 0.0f);
    EXPECT_EQ (reused.smoothedReduction, 0.0f);
    EXPECT_EQ (reused.gainReduction, 0.0f);
    EXPECT_EQ (reused.largestReduction, 0.0f);
    EXPECT_EQ (run (reused), run (fresh)) << "a cleared limiter must behave exactly like a new one";
}

TEST (PeakLimiter, LargestReductionIsTheDeepestTheGainWent)
{
    // A steady peak 4 dB over a -1 dB threshold with a 2 dB knee: above the knee the static
    // reduction is (4 dB)(1 - 1/R). Once the ramp has filled, the applied reduction is exactly that,
    // and the largest one keeps it while the gain recovers in the silence after.
    auto limiter = limiterWith (-1.0f, 2.0f, 0.05f);
    const double expectedDb = 4.0 * (1.0 - 1.0 / (double)limiter.ratio);
    for (int n = 0; n < 4 * hold; ++n)
        limiter.computeGain (linearFromDb (3.0));
    EXPECT_NEAR (limiter.largestReduction, expectedDb, 1e-3);
    for (int n = 0; n < 48000; ++n)
        limiter.computeGain (0.0f);
    EXPECT_LT (limiter.smoothedReduction, 0.01f) << "released";
    EXPECT_NEAR (limiter.largestReduction, expectedDb, 1e-3) << "the largest stays";
    // A shallower peak later does not replace it.
    for (int n = 0; n < 4 * hold; ++n)
        limiter.computeGain (linearFromDb (1.0));
    EXPECT_NEAR (limiter.largestReduction, expectedDb, 1e-3);
}

TEST (PeakLimiter, GainChainDoesNotAllocate)
{
    auto limiter = limiterWith (-1.0f, 6.0f, 0.05f);
    testsupport::ScopedAllocationCounter allocations;
    for (int n = 0; n < 10000; ++n)
    {
        const float x = (float)std::sin (0.1 * n) * 2.0f;
        const float g = limiter.computeGain (n % 3 == 0 ? 0.0f : std::abs (x));
        for (int c = 0; c < 6; ++c)
            limiter.pushAndPop (c, x * g);
    }
    limiter.clearState();
    EXPECT_EQ (allocations.count(), 0);
}

namespace
{
// Largest inter-sample peak of a buffer in dB by the 16x reference.
float truePeakDbtp (const juce::AudioBuffer<float>& signal, double)
{
    return OversampledPeakMeter::measureDbtp (signal);
}

struct LimitedRun
{
    float outputTruePeakDbtp;
    bool allFinite;
};

// Runs the limiter as the processor does: per sample, the side chain estimates the newest samples
// of every channel, the largest estimate drives one gain, and the gain multiplies the samples that
// leave the delay lines. Followed by silence long enough to flush the lines.
LimitedRun limit (const juce::AudioBuffer<float>& input, double rateHz, float ceilingDbtp, float kneeDb,
                  float releaseSeconds)
{
    auto limiter = limiterWith (ceilingDbtp, kneeDb, releaseSeconds, rateHz);
    OversampledPeakMeter sideChain (OversampledPeakMeter::sideChainHalfBandTaps);

    const int channels = input.getNumChannels();
    const int inputLength = input.getNumSamples();
    const int flush = 3 * latency;
    juce::AudioBuffer<float> output (channels, inputLength + flush);
    bool allFinite = true;
    for (int n = 0; n < output.getNumSamples(); ++n)
    {
        float side = 0.0f;
        for (int c = 0; c < channels; ++c)
            side = std::max (side, sideChain.estimateSample (n < inputLength ? input.getSample (c, n) : 0.0f, c));
        const float gain = limiter.computeGain (side);
        for (int c = 0; c < channels; ++c)
        {
            const float y = limiter.pushAndPop (c, n < inputLength ? input.getSample (c, n) : 0.0f) * gain;
            allFinite = allFinite && std::isfinite (y);
            output.setSample (c, n, y);
        }
    }
    return {truePeakDbtp (output, rateHz), allFinite};
}
} // namespace

TEST (PeakLimiterProperty, TruePeakStaysAtTheCeilingOnPercussiveMaterial)
{
    // With ratio 100 a peak d dB over the ceiling may come out d/100 dB over it; the look-ahead must
    // catch sudden attacks (after silence too) and the end of the signal.
    constexpr float ceilingDbtp = -1.0f;
    // White-noise bursts at 96 kHz reach the Nyquist frequency, where the side chain's short filter
    // sees less than the long reference: up to about 0.13 dB over.
    constexpr float allowanceDb = 0.15f;
    struct Material
    {
        const char* name;
        juce::AudioBuffer<float> (*make) (double, int, juce::uint32);
    };
    const Material materials[] = {
        {"decaying noise bursts", &testsignals::decayingNoiseBursts},
        {"plucked notes", &testsignals::pluckedNotes},
        {"isolated clicks", &testsignals::isolatedClicks},
    };

    float worstOvershootDb = -std::numeric_limits<float>::infinity();
    for (double rateHz : {48000.0, 96000.0})
        for (const auto& material : materials)
        {
            const auto raw = material.make (rateHz, 2, 5u);
            const float rawTruePeakDbtp = truePeakDbtp (raw, rateHz);
            for (float overDb : {6.0f, 12.0f, 20.0f})
            {
                auto input = raw;
                input.applyGain (linearFromDb (ceilingDbtp + overDb - rawTruePeakDbtp));
                const float inputTruePeak = truePeakDbtp (input, rateHz);
                ASSERT_NEAR (inputTruePeak, ceilingDbtp + overDb, 1.0e-3);

                for (float releaseSeconds : {0.025f, 0.05f, 0.5f, 2.0f})
                    for (float kneeDb : {0.0f, 6.0f, 10.0f})
                    {
                        SCOPED_TRACE (std::string (material.name) + " at " + std::to_string (rateHz) + " Hz, " +
                                      std::to_string (overDb) + " dB over, release " + std::to_string (releaseSeconds) +
                                      " s, knee " + std::to_string (kneeDb) + " dB");
                        const auto run = limit (input, rateHz, ceilingDbtp, kneeDb, releaseSeconds);
                        EXPECT_TRUE (run.allFinite);
                        const float overshootDb =
                            run.outputTruePeakDbtp - (ceilingDbtp + (inputTruePeak - ceilingDbtp) / 100.0f);
                        EXPECT_LE (overshootDb, allowanceDb);
                        worstOvershootDb = std::max (worstOvershootDb, overshootDb);
                    }
            }
        }

    std::cout << "worst overshoot over ceiling + d/100: " << worstOvershootDb << " dB\n";
    RecordProperty ("worstOvershootDb", std::to_string (worstOvershootDb));
}
