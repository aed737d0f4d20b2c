#include "Normalization.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double loudnessTargetMinLufs = -30.0, loudnessTargetSpanLu = 18.0;
constexpr double truePeakTargetMinDbtp = -12.0, truePeakTargetSpanDb = 12.0;
constexpr double releaseMinSeconds = 0.025, releaseSpanSeconds = 1.975;
constexpr double kneeSpanDb = 10.0;
} // namespace

NormalizationPlan planNormalization (const LoudnessResults& results, const NormalizationParameters& p,
                                     ProcessingMode mode) noexcept
{
    NormalizationPlan plan;

    // Nothing measured: unity gain, limiter off, and the limiter keeps its settings.
    if (results.programLoudness == LoudnessResults::notMeasured ||
        results.maxShortTermLoudness == LoudnessResults::notMeasured ||
        results.maxTruePeak == LoudnessResults::notMeasured)
        return plan;

    plan.limiterSettingsChanged = true;
    plan.releaseSeconds = (float)(releaseMinSeconds + releaseSpanSeconds * (double)p.limiterReleaseTime);
    plan.kneeDb = (float)(kneeSpanDb * (double)p.limiterKneeWidth);
    const auto truePeakTarget = (float)(truePeakTargetMinDbtp + truePeakTargetSpanDb * (double)p.maxTruePeakTarget);

    if (mode != ProcessingMode::render)
        return plan;

    float gainDb = 0.0f;
    if (p.programLoudnessOrMaxShortTermNormalization == 0)
        gainDb = (float)(loudnessTargetMinLufs + loudnessTargetSpanLu * (double)p.programLoudnessTarget) -
                 results.programLoudness;
    else // normalising to the maximum short-term loudness never raises the level
        gainDb = std::min (
            0.0f, (float)(loudnessTargetMinLufs + loudnessTargetSpanLu * (double)p.maxShortTermLoudnessTarget) -
                      results.maxShortTermLoudness);

    const auto gain = (float)std::pow (10.0, (double)gainDb / 20.0);
    const auto predictedPeakDbtp = results.maxTruePeak + gainDb;
    if (!std::isfinite (gainDb) || !std::isfinite (gain) || !std::isfinite (truePeakTarget) ||
        !std::isfinite (predictedPeakDbtp))
        return NormalizationPlan{}; // a damaged measurement never produces an absurd gain

    plan.gainDb = gainDb;
    plan.gain = gain;
    plan.limiterEngaged = truePeakTarget - predictedPeakDbtp < 0.0f;
    plan.thresholdChanged = true;
    plan.thresholdDb = truePeakTarget;
    return plan;
}
