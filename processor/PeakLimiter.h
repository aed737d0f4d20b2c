#pragma once

#include <algorithm>
#include <array>
#include <utility>

// Feed-forward, channel-linked, soft-knee look-ahead peak limiter in the decibel domain.
// Every channel runs through a delay line of latencySamples; the side chain looks at the newest
// (undelayed) samples. The reduction fed to the release smoothing at each sample is the largest
// static reduction computed for any sample still in the delay line (a sliding maximum over the
// look-ahead), so every sample leaves the line with at least the reduction it needs.
// All state is fixed-size: nothing allocates after construction.
class PeakLimiter
{
public:
    static constexpr int maxChannels = 6;
    static constexpr int latencySamples = 96;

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
    // reduction, sliding maximum over the look-ahead, release smoothing. Returns the linear gain
    // to apply to the sample that leaves the delay lines at this step.
    float computeGain (float peak) noexcept;

    // Appends x to channel's delay line and returns the sample that leaves it, latencySamples
    // samples older than x.
    float pushAndPop (int channel, float x) noexcept
    {
        auto& line = delayLines[(size_t) channel];
        const float out = line[(size_t) delayPos[(size_t) channel]];
        line[(size_t) delayPos[(size_t) channel]] = x;
        delayPos[(size_t) channel] = (delayPos[(size_t) channel] + 1) % latencySamples;
        return out;
    }

    // Passes a block of one channel through its delay line in place (the same line as pushAndPop).
    void delayBlock (int channel, float* samples, int numSamples) noexcept
    {
        auto& line = delayLines[(size_t) channel];
        int pos = delayPos[(size_t) channel];
        for (int i = 0; i < numSamples;)
        {
            const int run = std::min (numSamples - i, latencySamples - pos);
            for (int k = 0; k < run; ++k)
                std::swap (line[(size_t) (pos + k)], samples[i + k]);
            i += run;
            pos = (pos + run) % latencySamples;
        }
        delayPos[(size_t) channel] = pos;
    }

    // Clears the delay lines, the sliding maximum and the smoothing state (start of a pass).
    void clearState() noexcept;

    // Settings (dB unless named otherwise).
    float attackCoefficient = 0.0f;
    float releaseCoefficient = 0.0f;
    float threshold = -1.0f;
    float ratio = 100.0f;
    float kneeWidth = 2.0f;
    float makeUpGain = 0.0f;

    // Level state of the linked gain computation (the last sample's values, dB; linearGain linear).
    float inputLevel = 0.0f;
    float computedLevel = 0.0f;
    float gainReduction = 0.0f;
    float peakReduction = 0.0f;
    float smoothedReduction = 0.0f;
    float controlLevel = 0.0f;
    float linearGain = 1.0f;

private:
    double sampleRate = 0.0;
    int numChannels = 0;
    std::array<std::array<float, latencySamples>, maxChannels> delayLines{};
    std::array<int, maxChannels> delayPos{};

    // Monotonic queue of (sample index, reduction) for the sliding maximum over the look-ahead.
    static constexpr int windowLength = latencySamples + 1;
    std::array<float, windowLength> queueValues{};
    std::array<long long, windowLength> queueIndices{};
    int queueHead = 0, queueSize = 0;
    long long sampleIndex = 0;

    // Gain computer: output level y (dB) for an input level x (dB).
    float computedLevelFor (float levelDb) const noexcept;
    // Enters this sample's reduction into the look-ahead window and returns the window's maximum.
    float slidingMaximum (float reduction) noexcept;
};
