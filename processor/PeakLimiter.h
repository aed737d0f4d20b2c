#pragma once

#include "metering/OversampledPeakMeter.h"

#include <algorithm>
#include <array>
#include <utility>

// Feed-forward, channel-linked, soft-knee look-ahead peak limiter in the decibel domain.
// Every channel runs through a delay line of latencySamples. The side chain is the 16-point
// inter-sample peak of the newest (undelayed) samples, which describes the interval
// sideChainLatencySamples back. Each sample's static reduction is held for holdSamples (a sliding
// maximum), released exponentially, and then averaged over rampSamples, so the gain falls in a
// straight line (in dB) across the look-ahead instead of in one step: a step in the gain is itself
// a broadband signal that makes new inter-sample peaks. The timing makes every sample, and the
// intervals within holdMarginSamples either side of it, leave the delay line with at least the
// reduction they need.
// All state is fixed-size: nothing allocates after construction.
class PeakLimiter
{
public:
    static constexpr int maxChannels = 6;
    static constexpr int latencySamples = 96;
    static constexpr int sideChainLatencySamples =
        OversampledPeakMeter::latencyFor (OversampledPeakMeter::sideChainHalfBandTaps);
    // Samples of look-ahead left once the side chain's own delay is spent: the estimate for the
    // sample leaving the line now arrived this many steps ago.
    static constexpr int lookAheadSamples = latencySamples - sideChainLatencySamples;
    // The gain near a sample shapes the inter-sample peaks of its neighbours too.
    static constexpr int holdMarginSamples = 2;
    static constexpr int rampSamples = lookAheadSamples + 1 - holdMarginSamples;
    static constexpr int holdSamples = lookAheadSamples + holdMarginSamples + 1;
    static_assert (rampSamples > 1, "the side chain must leave look-ahead for the ramp");

    PeakLimiter();

    // Six channels, delay lines of latencySamples zeros. Does nothing when already set up.
    void setNumChannels();
    int getNumChannels() const noexcept { return numChannels; }

    void setSampleRate (double rateHz) noexcept { sampleRate = rateHz; }
    double getSampleRate() const noexcept { return sampleRate; }

    // release coefficient = e^(-1 / (seconds * rate)); 0 when seconds or the rate is 0.
    void setReleaseTime (float seconds) noexcept;
    static float releaseCoefficientFor (float seconds, double rateHz) noexcept;

    // The static soft-knee gain computer: reduction in dB (>= 0) for a linear side-chain peak.
    // A peak of 0 (or below) needs no reduction and gives 0.
    float staticReduction (float peak) const noexcept;

    // One sample of the whole gain chain for a linear side-chain peak (0 allowed): static
    // reduction, hold, release, ramp. Returns the linear gain to apply to the sample that leaves
    // the delay lines at this step.
    float computeGain (float peak) noexcept;

    // Appends x to channel's delay line and returns the sample that leaves it, latencySamples
    // samples older than x.
    float pushAndPop (int channel, float x) noexcept
    {
        auto& line = delayLines[(size_t)channel];
        const float out = line[(size_t)delayPos[(size_t)channel]];
        line[(size_t)delayPos[(size_t)channel]] = x;
        delayPos[(size_t)channel] = (delayPos[(size_t)channel] + 1) % latencySamples;
        return out;
    }

    // Passes a block of one channel through its delay line in place (the same line as pushAndPop).
    void delayBlock (int channel, float* samples, int numSamples) noexcept
    {
        auto& line = delayLines[(size_t)channel];
        int pos = delayPos[(size_t)channel];
        for (int i = 0; i < numSamples;)
        {
            const int run = std::min (numSamples - i, latencySamples - pos);
            for (int k = 0; k < run; ++k)
                std::swap (line[(size_t)(pos + k)], samples[i + k]);
            i += run;
            pos = (pos + run) % latencySamples;
        }
        delayPos[(size_t)channel] = pos;
    }

    // Clears the delay lines, the hold, the ramp and the smoothing state (start of a pass).
    void clearState() noexcept;

    // Settings (dB unless named otherwise).
    float attackCoefficient = 0.0f;
    float releaseCoefficient = 0.0f;
    float threshold = -1.0f;
    float ratio = 100.0f;
    float kneeWidth = 2.0f;
    float makeUpGain = 0.0f;

    // Level state of the linked gain computation (the last sample's values, dB; linearGain linear):
    // gainReduction is the static reduction of the newest side-chain sample, peakReduction the
    // held and released one, smoothedReduction the ramped one that the gain applies.
    float inputLevel = 0.0f;
    float computedLevel = 0.0f;
    float gainReduction = 0.0f;
    float peakReduction = 0.0f;
    float smoothedReduction = 0.0f;
    float controlLevel = 0.0f;
    float linearGain = 1.0f;
    // The largest reduction the gain applied since the last clearState (dB, >= 0): what a report of
    // a render calls the limiter's largest gain reduction.
    float largestReduction = 0.0f;

private:
    double sampleRate = 0.0;
    int numChannels = 0;
    std::array<std::array<float, latencySamples>, maxChannels> delayLines{};
    std::array<int, maxChannels> delayPos{};

    // Monotonic queue of (sample index, reduction) for the sliding maximum over the hold.
    std::array<float, holdSamples> queueValues{};
    std::array<long long, holdSamples> queueIndices{};
    int queueHead = 0, queueSize = 0;
    long long sampleIndex = 0;

    // The last rampSamples released reductions and their sum. The sum is taken afresh once per
    // round of the ring, so rounding never accumulates (silence gives a gain of exactly 1).
    std::array<float, rampSamples> rampValues{};
    int rampPos = 0;
    double rampSum = 0.0;

    // Gain computer: output level y (dB) for an input level x (dB).
    float computedLevelFor (float levelDb) const noexcept;
    // Enters this sample's reduction into the hold window and returns the window's maximum.
    float slidingMaximum (float reduction) noexcept;
    // Enters a released reduction into the ramp and returns the mean of the last rampSamples.
    float ramp (float reduction) noexcept;
};
