#include "metering/TruePeakMeter.h"
#include "support/AllocationCounter.h"
#include "support/Signals.h"
#include "support/TruePeakSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace
{
constexpr double pi = juce::MathConstants<double>::pi;
constexpr float negativeInfinity = -std::numeric_limits<float>::infinity();

// EBU Tech 3341 true-peak tolerance.
constexpr float toleranceAboveDb = 0.2f;
constexpr float toleranceBelowDb = 0.4f;

// Taps of the BS.1770 Annex 2 interpolator for the sample four steps back, as the standard lists
// them, phases 0 to 3. An impulse shows them one after the other in the estimates.
constexpr double fourStepsBackTaps[4] = {-0.0594482421875, -0.1665039062500, -0.2003173828125, -0.1022949218750};

// Largest channel peak in dBTP over the whole signal, measured block by block by a fresh meter. A
// short silent tail lets out the estimates of the last samples, which lag the input.
float truePeakDbtp (const juce::AudioBuffer<float>& signal, double rateHz, int blockSize = 512)
{
    TruePeakMeter meter;
    meter.prepare (rateHz, blockSize);
    const int channels = std::min (signal.getNumChannels(), 6);
    float peak = negativeInfinity;
    auto measure = [&] (const juce::AudioBuffer<float>& buffer, int start, int length)
    {
        meter.process (buffer, start, length);
        for (int c = 0; c < channels; ++c)
            peak = std::max (peak, meter.channelPeaks[(size_t)c]);
    };
    for (int start = 0; start < signal.getNumSamples(); start += blockSize)
        measure (signal, start, std::min (blockSize, signal.getNumSamples() - start));

    juce::AudioBuffer<float> tail (signal.getNumChannels(), TruePeakMeter::historyLength);
    tail.clear();
    measure (tail, 0, tail.getNumSamples());
    return peak;
}

// Estimates for an impulse of 1.0 followed by zeros: element k is the estimate k samples later.
std::vector<float> impulseEstimates (TruePeakMeter& meter, int length)
{
    std::vector<float> estimates;
    for (int i = 0; i < length; ++i)
        estimates.push_back (meter.estimateSample (i == 0 ? 1.0f : 0.0f, 0));
    return estimates;
}

void expectWithinTolerance (float measuredDbtp, float expectedDbtp)
{
    EXPECT_LE (measuredDbtp, expectedDbtp + toleranceAboveDb);
    EXPECT_GE (measuredDbtp, expectedDbtp - toleranceBelowDb);
}
} // namespace

TEST (TruePeakMeterConformance, Tech3341SinesReadTheirTruePeak)
{
    struct Case
    {
        const char* catches;
        double cyclesPerSample, peakLinear, phaseDegrees;
        float expectedDbtp;
    };
    const Case cases[] = {
        {"case 15: peak on a sample", 1.0 / 4.0, 0.5012, 0.0, -6.0f},
        {"case 16: peak midway between samples (missed by a sample-peak meter)", 1.0 / 4.0, 0.5012, 45.0, -6.0f},
        {"case 17: fs/6, peak between samples", 1.0 / 6.0, 0.5012, 60.0, -6.0f},
        {"case 18: fs/8, peak between samples", 1.0 / 8.0, 0.5012, 67.5, -6.0f},
        {"case 19: true peak above full scale with samples at full scale", 1.0 / 4.0, 1.4141, 45.0, 3.0f},
    };

    // 44.1 and 48 kHz use 4x, 96 kHz 2x.
    for (double rateHz : {44100.0, 48000.0, 96000.0})
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.catches);
            SCOPED_TRACE (rateHz);
            const auto signal = testsignals::fadedSine (c.cyclesPerSample, c.peakLinear, c.phaseDegrees * pi / 180.0,
                                                        3.2, 0.1, rateHz, 2);
            expectWithinTolerance (truePeakDbtp (signal, rateHz), c.expectedDbtp);
        }
}

TEST (TruePeakMeterConformance, Tech3341InterSampleTransientsReadFullScale)
{
    // Cases 20 to 23: the same full-scale transient, sampled at four different offsets.
    for (double rateHz : {44100.0, 48000.0})
        for (int offset = 0; offset < 4; ++offset)
        {
            SCOPED_TRACE ("case " + std::to_string (20 + offset) + " at " + std::to_string (rateHz));
            const auto signal = testsignals::interSampleTransient (rateHz, offset, 2);
            expectWithinTolerance (truePeakDbtp (signal, rateHz), 0.0f);
        }
}

TEST (TruePeakMeter, FullScaleSineBetweenSamplesReadsAboutZeroDbtp)
{
    // Samples at +-0.7071 (-3.01 dBFS); the sine itself peaks at 1.0 between them.
    struct Case
    {
        const char* catches;
        double rateHz, frequencyHz;
        float expectedDbtp;
    };
    const Case cases[] = {
        {"4x interpolation at 48 kHz", 48000.0, 12000.0, 0.05f},
        {"2x interpolation at 96 kHz", 96000.0, 24000.0, 0.04f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.catches);
        // Steady state only: the abrupt start of the tone rings in the interpolator.
        const auto signal = testsignals::sine (c.frequencyHz, 1.0, 0.1, c.rateHz, 1, pi / 4.0);
        const int warmUp = 4 * TruePeakMeter::historyLength;
        TruePeakMeter meter;
        meter.prepare (c.rateHz, signal.getNumSamples());
        meter.process (signal, 0, warmUp);
        meter.process (signal, warmUp, signal.getNumSamples() - warmUp);
        EXPECT_NEAR (meter.channelPeaks[0], c.expectedDbtp, 0.02f);
    }
}

TEST (TruePeakMeter, IsolatedFullScaleSampleReadsZeroDbtp)
{
    // The interpolator alone would read its largest tap, 0.97216796875 (-0.25 dB): the sample itself
    // is the floor of the estimate.
    for (double rateHz : {44100.0, 48000.0, 96000.0, 192000.0})
        for (float sign : {1.0f, -1.0f})
        {
            SCOPED_TRACE (rateHz);
            juce::AudioBuffer<float> signal (1, 64);
            signal.clear();
            signal.setSample (0, 20, sign);
            EXPECT_EQ (truePeakDbtp (signal, rateHz), 0.0f);
        }
}

TEST (TruePeakMeter, RateSelectsTheStandardPhases)
{
    // The estimate four samples after an impulse is the largest magnitude among the loaded phases'
    // taps for that position, so it tells the phase sets apart: phase 2 is the largest of the four,
    // phases 1 and 3 (2x) give phase 1's.
    struct Case
    {
        const char* catches;
        double rateHz;
        int phaseCount;
        double estimateFourStepsBack;
    };
    const double fourTimes = std::abs (fourStepsBackTaps[2]);
    const double twoTimes = std::abs (fourStepsBackTaps[1]);
    const Case cases[] = {
        {"below 44.1 kHz still needs 4x", 32000.0, 4, fourTimes},
        {"44.1 kHz", 44100.0, 4, fourTimes},
        {"48 kHz", 48000.0, 4, fourTimes},
        {"just below 88.2 kHz", 88199.0, 4, fourTimes},
        {"88.2 kHz", 88200.0, 2, twoTimes},
        {"96 kHz", 96000.0, 2, twoTimes},
        {"a rate between the table's rates", 120000.0, 2, twoTimes},
        {"just below 176.4 kHz", 176399.0, 2, twoTimes},
        {"176.4 kHz reads sample peak", 176400.0, 0, 0.0},
        {"192 kHz reads sample peak", 192000.0, 0, 0.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.catches);
        TruePeakMeter meter;
        meter.prepare (c.rateHz, 64);
        EXPECT_EQ (meter.phaseCount, c.phaseCount);
        const auto estimates = impulseEstimates (meter, 12);
        EXPECT_EQ (estimates[4], (float)c.estimateFourStepsBack);
    }
}

TEST (TruePeakMeter, FourTimesImpulseResponseFollowsTheStandardFilter)
{
    // Phase 3 is phase 0 reversed and phase 2 is phase 1 reversed, so the largest magnitude over the
    // four phases is symmetric about the centre; the two centre positions read the sample itself.
    TruePeakMeter meter;
    meter.prepare (48000.0, 64);
    const auto estimates = impulseEstimates (meter, 13);
    for (int k = 0; k < 12; ++k)
    {
        SCOPED_TRACE (k);
        EXPECT_EQ (estimates[(size_t)k], estimates[(size_t)(11 - k)]);
    }
    EXPECT_EQ (estimates[5], 1.0f);
    EXPECT_EQ (estimates[6], 1.0f);
    EXPECT_EQ (estimates[4], (float)std::abs (fourStepsBackTaps[2]));
    for (int k : {0, 1, 2, 3, 4, 7, 8, 9, 10, 11})
        EXPECT_LT (estimates[(size_t)k], 0.21f) << k; // side lobes of a 48-tap low-pass
    EXPECT_EQ (estimates[12], 0.0f);                  // the impulse has left the twelve-sample history
}

TEST (TruePeakMeter, ConstantInputReadsTheFilterGainAtDc)
{
    // At DC each phase reads the sum of its taps: 1.0015869140625 for phases 0 and 3 of the standard's
    // table, 0.9730224609375 for phases 1 and 2. Both phase sets contain one of the larger two.
    struct Case
    {
        const char* catches;
        double rateHz;
        float expected;
    };
    const Case cases[] = {
        {"4x", 48000.0, (float)1.0015869140625},
        {"2x", 96000.0, (float)1.0015869140625},
        {"sample peak", 192000.0, 1.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.catches);
        TruePeakMeter meter;
        meter.prepare (c.rateHz, 64);
        float estimate = 0.0f;
        for (int i = 0; i < 2 * TruePeakMeter::historyLength; ++i)
            estimate = meter.estimateSample (1.0f, 0);
        EXPECT_EQ (estimate, c.expected);
    }
}

TEST (TruePeakMeter, PrepareAndResetTreatTheHistoriesAsDocumented)
{
    struct Case
    {
        const char* catches;
        double secondRateHz; // 0: reset instead of a second prepare
        float expected;
    };
    const Case cases[] = {
        {"same rate again keeps the history", 48000.0, (float)std::abs (fourStepsBackTaps[2])},
        {"a new rate keeps the history and changes the phases", 96000.0, (float)std::abs (fourStepsBackTaps[1])},
        {"reset clears the history", 0.0, 0.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.catches);
        TruePeakMeter meter;
        meter.prepare (48000.0, 64);
        impulseEstimates (meter, 4); // the impulse is now three samples back
        if (c.secondRateHz > 0.0)
            meter.prepare (c.secondRateHz, 64);
        else
            meter.reset();
        EXPECT_EQ (meter.estimateSample (0.0f, 0), c.expected);
    }
}

TEST (TruePeakMeter, SilentAndExtraChannels)
{
    for (double rateHz : {48000.0, 96000.0, 192000.0})
    {
        SCOPED_TRACE (rateHz);
        {
            auto signal = testsignals::sine (1000.0, 0.5, 0.05, rateHz, 3);
            signal.clear (1, 0, signal.getNumSamples());
            TruePeakMeter meter;
            meter.prepare (rateHz, signal.getNumSamples());
            meter.process (signal);
            EXPECT_EQ (meter.channelPeaks[1], negativeInfinity) << "a silent channel reads -inf, not a floor";
            EXPECT_GT (meter.channelPeaks[0], -7.0f);
            EXPECT_GT (meter.channelPeaks[2], -7.0f);
        }
        {
            // Only the first six channels are measured; the seventh and eighth may be loud.
            juce::AudioBuffer<float> signal (8, 256);
            signal.clear();
            signal.setSample (6, 100, 1.0f);
            signal.setSample (7, 101, -1.0f);
            TruePeakMeter meter;
            meter.prepare (rateHz, 256);
            meter.process (signal);
            for (float peak : meter.channelPeaks)
                EXPECT_EQ (peak, negativeInfinity);
        }
    }
}

TEST (TruePeakMeter, NeverReadsBelowTheSamplePeak)
{
    // Every estimate covers the two samples its interpolated points lie between (5 and 6 steps back);
    // at sample-peak rates it is the sample itself.
    for (double rateHz : {44100.0, 48000.0, 96000.0, 192000.0})
        for (juce::uint32 seed : {1u, 2u, 3u})
        {
            SCOPED_TRACE (rateHz);
            const auto signal = testsignals::noise (0.3, 0.1, rateHz, 1, seed);
            const float* x = signal.getReadPointer (0);
            TruePeakMeter meter;
            meter.prepare (rateHz, 64);
            for (int n = 0; n < signal.getNumSamples(); ++n)
            {
                const float estimate = meter.estimateSample (x[n], 0);
                if (meter.phaseCount == 0)
                    ASSERT_EQ (estimate, std::abs (x[n]));
                else if (n >= 6)
                {
                    ASSERT_GE (estimate, std::abs (x[n - 5])) << n;
                    ASSERT_GE (estimate, std::abs (x[n - 6])) << n;
                }
            }
            const float samplePeakDb = 20.0f * std::log10 (signal.getMagnitude (0, 0, signal.getNumSamples()));
            EXPECT_GE (truePeakDbtp (signal, rateHz, 100), samplePeakDb);
        }
}

TEST (TruePeakMeter, BlocksOfAnySizeMatchSampleBySampleEstimates)
{
    // The block path has its own inner loop; it must give the same peak as estimateSample on a second
    // meter, whatever the block boundaries, on all six channels at once.
    for (double rateHz : {48000.0, 96000.0, 192000.0})
    {
        juce::AudioBuffer<float> signal (6, 9000);
        for (int c = 0; c < 6; ++c)
            signal.copyFrom (c, 0, testsignals::noise (0.1 * (c + 1), 9000 / rateHz, rateHz, 1, 10u + (juce::uint32)c),
                             0, 0, 9000);

        TruePeakMeter reference;
        reference.prepare (rateHz, 64);
        float expected[6] = {};
        for (int c = 0; c < 6; ++c)
            for (int n = 0; n < signal.getNumSamples(); ++n)
                expected[c] = std::max (expected[c], reference.estimateSample (signal.getSample (c, n), c));

        for (int blockSize : {1, 7, 480, 8192})
        {
            SCOPED_TRACE (std::to_string (rateHz) + " Hz, block " + std::to_string (blockSize));
            TruePeakMeter meter;
            meter.prepare (rateHz, blockSize);
            float peaks[6];
            std::fill (std::begin (peaks), std::end (peaks), negativeInfinity);
            for (int start = 0; start < signal.getNumSamples(); start += blockSize)
            {
                meter.process (signal, start, std::min (blockSize, signal.getNumSamples() - start));
                for (int c = 0; c < 6; ++c)
                    peaks[c] = std::max (peaks[c], meter.channelPeaks[(size_t)c]);
            }
            for (int c = 0; c < 6; ++c)
                EXPECT_EQ (peaks[c], 20.0f * std::log10 (expected[c])) << "channel " << c;
        }
    }
}

TEST (TruePeakMeter, MeasuringDoesNotAllocate)
{
    for (double rateHz : {48000.0, 96000.0, 192000.0})
    {
        SCOPED_TRACE (rateHz);
        const auto signal = testsignals::noise (0.2, 0.02, rateHz, 6);
        TruePeakMeter meter;
        meter.prepare (rateHz, signal.getNumSamples());
        testsupport::ScopedAllocationCounter allocations;
        meter.process (signal);
        meter.process (signal, 10, 100);
        for (int c = 0; c < 6; ++c)
            meter.estimateSample (0.5f, c);
        meter.reset();
        EXPECT_EQ (allocations.count(), 0);
    }
}
