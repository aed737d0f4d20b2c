#include "metering/OversampledPeakMeter.h"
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
using testsignals::Lcg;
constexpr double pi = juce::MathConstants<double>::pi;
constexpr int grid = OversampledPeakMeter::oversampling;

// The exact band-limited reconstruction of a finite signal with silence on both sides (the
// Whittaker-Shannon sum over every sample, no window, no truncation), evaluated directly on the
// grid of 16 points per sample wherever it can be non-zero. With t = k/16,
// sin(pi (t - n)) = (-1)^n sin(pi t), so each point costs one division per sample.
// Only the points from sample `from` to sample `to` are evaluated (by default all that can matter:
// the sum decays as 1/distance, and 64 samples beyond the ends it is far below any peak).
double directSincPeak (const std::vector<double>& x, long long from = -64, long long to = -1)
{
    const auto length = (long long)x.size();
    if (to < 0)
        to = length + 64;
    double peak = 0.0;
    for (long long k = from * grid; k <= to * grid; ++k)
    {
        if (k % grid == 0)
        {
            const long long n = k / grid;
            if (n >= 0 && n < length)
                peak = std::max (peak, std::abs (x[(size_t)n]));
            continue;
        }
        const double t = (double)k / grid;
        double sum = 0.0;
        for (long long n = 0; n < length; ++n)
            sum += ((n & 1) != 0 ? -x[(size_t)n] : x[(size_t)n]) / (t - (double)n);
        peak = std::max (peak, std::abs (std::sin (pi * (double)(k % (2 * grid)) / grid) / pi * sum));
    }
    return peak;
}

double dbOf (double linear)
{
    return 20.0 * std::log10 (linear);
}

// Hann envelope over the whole signal: no edge adds content above the signal's own band.
double hann (int n, int length)
{
    return 0.5 - 0.5 * std::cos (2.0 * pi * (n + 0.5) / length);
}

std::vector<double> toneBurst (double cyclesPerSample, double phase, int length)
{
    std::vector<double> x ((size_t)length);
    for (int n = 0; n < length; ++n)
        x[(size_t)n] = hann (n, length) * std::cos (2.0 * pi * cyclesPerSample * n + phase);
    return x;
}

// Sum of many sines of random frequency below topCyclesPerSample, under a Hann envelope.
std::vector<double> bandLimitedNoise (double topCyclesPerSample, int length, juce::uint32 seed)
{
    Lcg random{seed};
    std::vector<double> x ((size_t)length, 0.0);
    for (int k = 0; k < 300; ++k)
    {
        const double f = topCyclesPerSample * (0.5 + 0.5 * random.uniform());
        const double phase = pi * random.uniform();
        for (int n = 0; n < length; ++n)
            x[(size_t)n] += std::cos (2.0 * pi * f * n + phase);
    }
    for (int n = 0; n < length; ++n)
        x[(size_t)n] *= hann (n, length) / 40.0;
    return x;
}

juce::AudioBuffer<float> toBuffer (const std::vector<double>& x)
{
    juce::AudioBuffer<float> b (1, (int)x.size());
    for (size_t i = 0; i < x.size(); ++i)
        b.setSample (0, (int)i, (float)x[i]);
    return b;
}

std::vector<double> toVector (const juce::AudioBuffer<float>& b, int channel = 0)
{
    std::vector<double> x ((size_t)b.getNumSamples());
    for (int i = 0; i < b.getNumSamples(); ++i)
        x[(size_t)i] = b.getSample (channel, i);
    return x;
}
} // namespace

TEST (OversampledPeakMeter, AgreesWithDirectSincEvaluation)
{
    // Signals limited to 0.45 of the rate must read what the exact reconstruction reads on the same
    // grid. Broadband ones carry content up to the Nyquist frequency, which any finite interpolator
    // (like any converter) rolls off: white noise, flat to the very top, reads about 0.1 dB low by
    // the reference and 0.2 dB low by the side chain.
    // The side chain's short window reads up to a few hundredths of a dB high (never much low).
    // The float signal is what both see.
    struct Case
    {
        const char* catches;
        std::vector<double> signal;
        double referenceToleranceDb, sideChainToleranceDb;
    };
    std::vector<double> cutOffSine (1500);
    for (int n = 0; n < 1500; ++n)
        cutOffSine[(size_t)n] = std::sin (2.0 * pi * 0.02 * n) * std::min (1.0, n / 200.0);
    std::vector<double> square (1536);
    for (int n = 0; n < 1536; ++n)
        square[(size_t)n] = (n / 24) % 2 == 0 ? 0.9 : -0.9;

    const Case cases[] = {
        {"slow tone (grid alignment)", toneBurst (0.01, 0.3, 2000), 0.005, 0.03},
        {"fs/4 tone at pi/4: samples 3 dB under the peak", toneBurst (0.25, pi / 4, 2000), 0.005, 0.03},
        {"tone at 0.38 fs", toneBurst (0.38, 1.0, 2000), 0.005, 0.03},
        {"tone at 0.45 fs (edge of the side chain's flat band)", toneBurst (0.45, 0.2, 2000), 0.005, 0.03},
        {"tone at 0.48 fs (inside the reference's flat band)", toneBurst (0.48, 0.2, 2000), 0.005, 1.0},
        {"noise up to 0.3 fs", bandLimitedNoise (0.3, 2000, 5u), 0.005, 0.03},
        {"noise up to 0.45 fs", bandLimitedNoise (0.45, 2000, 9u), 0.005, 0.03},
        {"sine cut off at a peak on the last sample: the ringing after the end counts", cutOffSine, 0.005, 0.03},
        {"naive square: broadband edges", square, 0.02, 0.05},
        {"white noise: broadband", toVector (testsignals::noise (0.3, 0.04, 48000.0, 1, 3u)), 0.15, 0.25},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.catches);
        const auto buffer = toBuffer (c.signal);
        const double expectedDb = dbOf (directSincPeak (toVector (buffer)));
        EXPECT_NEAR (OversampledPeakMeter::measureDbtp (buffer), expectedDb, c.referenceToleranceDb) << "reference";

        OversampledPeakMeter sideChain (OversampledPeakMeter::sideChainHalfBandTaps);
        sideChain.process (buffer, 0, buffer.getNumSamples());
        sideChain.flush (1);
        EXPECT_NEAR (sideChain.getPeakDbtp(), expectedDb, c.sideChainToleranceDb) << "side chain";
    }
}

TEST (OversampledPeakMeter, AgreesWithDirectSincEvaluationOnEbuInterSampleTransients)
{
    // EBU Tech 3341 cases 20-23: a full-scale burst between the samples, for every decimation
    // phase. The exact reconstruction is evaluated around the burst, from all 96 000 samples.
    for (int offset = 0; offset < 4; ++offset)
    {
        SCOPED_TRACE (offset);
        const auto signal = testsignals::interSampleTransient (48000.0, offset, 1);
        const auto x = toVector (signal);
        const auto burst = (long long)std::distance (
            x.begin(),
            std::max_element (x.begin(), x.end(), [] (double a, double b) { return std::abs (a) < std::abs (b); }));
        const double expectedDb = dbOf (directSincPeak (x, burst - 40, burst + 40));
        EXPECT_NEAR (OversampledPeakMeter::measureDbtp (signal), expectedDb, 0.005);
        // The standard's own expectation, within its tolerance.
        EXPECT_NEAR (expectedDb, 0.0, 0.2);
    }
}

TEST (OversampledPeakMeter, EstimatesLagByTheStatedLatencyAndIncludeTheSampleItself)
{
    // An impulse: the estimate the latency later is the sample itself; every estimate before and
    // after is smaller (the reconstruction of a lone sample peaks at it). Both lengths.
    for (const int taps : {OversampledPeakMeter::referenceHalfBandTaps, OversampledPeakMeter::sideChainHalfBandTaps})
    {
        SCOPED_TRACE (taps);
        OversampledPeakMeter meter (taps);
        EXPECT_EQ (meter.getLatencySamples(), taps / 2 + 3);
        const int at = 5;
        std::vector<float> estimates;
        for (int n = 0; n < 300; ++n)
            estimates.push_back (meter.estimateSample (n == at ? 0.75f : 0.0f, 2));
        const int expectedStep = at + meter.getLatencySamples();
        EXPECT_EQ (estimates[(size_t)expectedStep], 0.75f);
        for (int n = 0; n < (int)estimates.size(); ++n)
        {
            if (n != expectedStep)
            {
                EXPECT_LT (estimates[(size_t)n], 0.75f) << n;
            }
        }

        // The intervals after it hold the tails of the reconstruction, 0.75 sinc(t): the largest on the
        // grid lies in the second interval, at t = 1 + 7/16.
        double largestTail = 0.0;
        for (int k = grid + 1; k < 2 * grid; ++k)
        {
            const double t = (double)k / grid;
            largestTail = std::max (largestTail, std::abs (0.75 * std::sin (pi * t) / (pi * t)));
        }
        EXPECT_NEAR (*std::max_element (estimates.begin() + expectedStep + 1, estimates.end()), largestTail, 3.0e-3);

        // Nothing leaks into other channels.
        EXPECT_EQ (meter.estimateSample (0.0f, 0), 0.0f);
    }
}

TEST (OversampledPeakMeter, BlockAndSampleFormsAgreeAndFlushCountsTheEnd)
{
    // The block path feeds the same state; its peak must equal the largest per-sample estimate to
    // the bit, whatever the block sizes, and the flush must let out the last samples' intervals.
    const auto signal = testsignals::decayingNoiseBursts (48000.0, 3, 21u);
    OversampledPeakMeter bySample, byBlock;
    std::array<float, 3> expected{};
    for (int n = 0; n < signal.getNumSamples() + bySample.getFlushSamples(); ++n)
        for (int c = 0; c < 3; ++c)
        {
            const float x = n < signal.getNumSamples() ? signal.getSample (c, n) : 0.0f;
            expected[(size_t)c] = std::max (expected[(size_t)c], bySample.estimateSample (x, c));
        }

    int start = 0;
    for (int size = 1; start < signal.getNumSamples(); size = size * 3 + 1)
    {
        const int n = std::min (size, signal.getNumSamples() - start);
        byBlock.process (signal, start, n);
        start += n;
    }
    byBlock.flush (3);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ (byBlock.getPeak (c), expected[(size_t)c]) << c;
    EXPECT_EQ (byBlock.getPeakDbtp(), 20.0f * std::log10 (*std::max_element (expected.begin(), expected.end())));

    // The last sample of the bursts is loud: without the flush its interval would be missed.
    OversampledPeakMeter unflushed;
    juce::AudioBuffer<float> endsLoud (1, 400);
    endsLoud.clear();
    endsLoud.setSample (0, 399, -0.9f);
    unflushed.process (endsLoud, 0, 400);
    EXPECT_LT (unflushed.getPeak (0), 0.01f);
    unflushed.flush (1);
    EXPECT_EQ (unflushed.getPeak (0), 0.9f);
}

TEST (OversampledPeakMeter, SilenceResetAndDamagedSamples)
{
    OversampledPeakMeter meter;
    juce::AudioBuffer<float> silence (2, 1000);
    silence.clear();
    meter.process (silence, 0, 1000);
    meter.flush (2);
    EXPECT_EQ (meter.getPeakDbtp(), -std::numeric_limits<float>::infinity());

    // A NaN from a host must neither stick as the peak nor hide the peaks after it has passed.
    auto loud = testsignals::sine (1000.0, 0.5, 0.05, 48000.0, 2);
    loud.setSample (1, 100, std::numeric_limits<float>::quiet_NaN());
    meter.process (loud, 0, loud.getNumSamples());
    meter.flush (2);
    EXPECT_NEAR (meter.getPeak (0), 0.5f, 1.0e-3f);
    EXPECT_NEAR (meter.getPeak (1), 0.5f, 1.0e-3f);

    // reset forgets both the peaks and the signal in the histories.
    meter.reset();
    EXPECT_EQ (meter.getPeak (0), 0.0f);
    meter.process (silence, 0, 1000);
    meter.flush (2);
    EXPECT_EQ (meter.getPeak (0), 0.0f);
    EXPECT_EQ (meter.getPeak (1), 0.0f);
}

TEST (OversampledPeakMeter, DoesNotAllocate)
{
    OversampledPeakMeter meter;
    const auto signal = testsignals::pluckedNotes (48000.0, 6);
    testsupport::ScopedAllocationCounter allocations;
    for (int n = 0; n < 4000; ++n)
        for (int c = 0; c < 6; ++c)
            meter.estimateSample (signal.getSample (c, n), c);
    meter.process (signal, 4000, 8000);
    meter.flush (6);
    meter.reset();
    EXPECT_EQ (allocations.count(), 0);
}
