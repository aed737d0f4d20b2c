#include "PeakLimiter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// e rounded to single precision: the release coefficient is a single-precision power of it.
constexpr float eulerFloat = 2.7182817f;

// Level in dB of a positive linear peak. An infinite sample would give infinity minus infinity in
// the gain computer; the largest float is loud enough.
float levelDbOf (float peak) noexcept
{
    return 20.0f * std::log10 (std::min (peak, std::numeric_limits<float>::max()));
}
} // namespace

PeakLimiter::PeakLimiter()
{
    setNumChannels();
}

void PeakLimiter::setNumChannels()
{
    if (numChannels == maxChannels)
        return;

    numChannels = maxChannels;
    for (auto& line : delayLines)
        line.fill (0.0f);
    delayPos.fill (0);
}

float PeakLimiter::releaseCoefficientFor (float seconds, double rateHz) noexcept
{
    if (seconds == 0.0f || rateHz == 0.0)
        return 0.0f;

    const auto exponent = (float)-(1.0 / ((double)seconds * rateHz));
    return std::pow (eulerFloat, exponent);
}

void PeakLimiter::setReleaseTime (float seconds) noexcept
{
    releaseCoefficient = releaseCoefficientFor (seconds, sampleRate);
}

float PeakLimiter::computedLevelFor (float levelDb) const noexcept
{
    const float x = levelDb;
    const float T = threshold, W = kneeWidth, R = ratio;
    const float d = x - T;

    if (2.0f * d < -W)
        return x; // below the knee

    if (2.0f * (float)std::abs ((double)d) <= W)
    {
        // Without a knee the branch holds only a level exactly at the threshold, which passes.
        if (W <= 0.0f)
            return x;
        const float intoKnee = d + W / 2.0f;
        const float intoKneeSquared = intoKnee * intoKnee;
        return x + (1.0f / R - 1.0f) * intoKneeSquared / (2.0f * W);
    }

    return T + d / R; // above the knee
}

float PeakLimiter::staticReduction (float peak) const noexcept
{
    if (!(peak > 0.0f))
        return 0.0f;

    const float x = levelDbOf (peak);
    return x - computedLevelFor (x);
}

float PeakLimiter::slidingMaximum (float reduction) noexcept
{
    // Reductions of the last holdSamples side-chain samples, this one included.
    const long long oldestInWindow = sampleIndex - (holdSamples - 1);
    while (queueSize > 0 && queueIndices[(size_t)queueHead] < oldestInWindow)
    {
        queueHead = (queueHead + 1) % holdSamples;
        --queueSize;
    }

    // A value no larger than the new one can never be the maximum again.
    while (queueSize > 0)
    {
        const int back = (queueHead + queueSize - 1) % holdSamples;
        if (queueValues[(size_t)back] > reduction)
            break;
        --queueSize;
    }

    const int slot = (queueHead + queueSize) % holdSamples;
    queueValues[(size_t)slot] = reduction;
    queueIndices[(size_t)slot] = sampleIndex;
    ++queueSize;
    ++sampleIndex;

    return queueValues[(size_t)queueHead];
}

float PeakLimiter::ramp (float reduction) noexcept
{
    rampSum += (double)reduction - (double)rampValues[(size_t)rampPos];
    rampValues[(size_t)rampPos] = reduction;
    if (++rampPos == rampSamples)
    {
        rampPos = 0;
        rampSum = 0.0;
        for (const float v : rampValues)
            rampSum += (double)v;
    }
    return (float)(rampSum / rampSamples);
}

float PeakLimiter::computeGain (float peak) noexcept
{
    float reduction = 0.0f;
    if (peak > 0.0f)
    {
        // A zero peak has no level in dB: the level fields keep the last one.
        inputLevel = levelDbOf (peak);
        computedLevel = computedLevelFor (inputLevel);
        reduction = inputLevel - computedLevel;
    }
    gainReduction = reduction;

    const float heldReduction = slidingMaximum (reduction);

    // Peak detector: a rising reduction is taken at once, a falling one decays with the release.
    const float candidate = (1.0f - releaseCoefficient) * heldReduction + releaseCoefficient * peakReduction;
    peakReduction = heldReduction > candidate ? heldReduction : candidate;

    // The ramp reaches a held reduction rampSamples - 1 steps after it arrived and keeps it for
    // the rest of the hold; the sample it belongs to leaves the delay line within that span.
    const float ramped = ramp (peakReduction);
    smoothedReduction = (1.0f - attackCoefficient) * ramped + attackCoefficient * smoothedReduction;
    largestReduction = std::max (largestReduction, smoothedReduction);
    controlLevel = makeUpGain - smoothedReduction;
    linearGain = (float)std::pow (10.0, (double)(controlLevel / 20.0f));
    return linearGain;
}

void PeakLimiter::clearState() noexcept
{
    for (auto& line : delayLines)
        line.fill (0.0f);
    delayPos.fill (0);

    queueHead = 0;
    queueSize = 0;
    sampleIndex = 0;

    rampValues.fill (0.0f);
    rampPos = 0;
    rampSum = 0.0;

    inputLevel = 0.0f;
    computedLevel = 0.0f;
    gainReduction = 0.0f;
    peakReduction = 0.0f;
    smoothedReduction = 0.0f;
    controlLevel = 0.0f;
    linearGain = 1.0f;
    largestReduction = 0.0f;
}
