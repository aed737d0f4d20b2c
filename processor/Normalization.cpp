#include "Normalization.h"

#include <algorithm>
#include <cmath>

float loudnessTargetLufs (const NormalizationParameters& p) noexcept
{
    return p.programLoudnessOrMaxShortTermNormalization == 0
               ? (float)parameterRanges::programLoudnessTarget.physical (p.programLoudnessTarget)
               : (float)parameterRanges::maxShortTermLoudnessTarget.physical (p.maxShortTermLoudnessTarget);
}

float truePeakCeilingDbtp (const NormalizationParameters& p) noexcept
{
    return (float)parameterRanges::maxTruePeakTarget.physical (p.maxTruePeakTarget);
}

bool isNormalizable (const LoudnessResults& source, const NormalizationParameters& p) noexcept
{
    const auto measured = [] (float v) { return v != LoudnessResults::notMeasured; };
    const float loudness =
        p.programLoudnessOrMaxShortTermNormalization == 0 ? source.programLoudness : source.maxShortTermLoudness;
    return measured (loudness) && measured (source.maxTruePeak);
}

NormalizationPlan planNormalization (const LoudnessResults& results, const NormalizationParameters& p,
                                     ProcessingMode mode, const RenderCorrection& correction) noexcept
{
    NormalizationPlan plan;

    // Nothing measured that this normalisation needs: unity gain, limiter off, and the limiter keeps
    // its settings.
    if (!isNormalizable (results, p))
        return plan;

    plan.normalizable = true;
    plan.limiterSettingsChanged = true;
    plan.releaseSeconds = (float)parameterRanges::limiterReleaseTime.physical (p.limiterReleaseTime);
    plan.kneeDb = (float)parameterRanges::limiterKneeWidth.physical (p.limiterKneeWidth);
    const auto truePeakTarget = (float)parameterRanges::maxTruePeakTarget.physical (p.maxTruePeakTarget);

    if (mode != ProcessingMode::render)
        return plan;

    float gainDb = 0.0f;
    if (p.programLoudnessOrMaxShortTermNormalization == 0)
        gainDb =
            (float)parameterRanges::programLoudnessTarget.physical (p.programLoudnessTarget) - results.programLoudness;
    else // normalising to the maximum short-term loudness never raises the level
        gainDb =
            std::min (0.0f, (float)parameterRanges::maxShortTermLoudnessTarget.physical (p.maxShortTermLoudnessTarget) -
                                results.maxShortTermLoudness);

    gainDb += correction.gainOffsetDb;
    const float thresholdDb = truePeakTarget + std::min (0.0f, correction.thresholdOffsetDb);

    const auto gain = (float)std::pow (10.0, (double)gainDb / 20.0);
    const auto predictedPeakDbtp = results.maxTruePeak + gainDb;
    if (!std::isfinite (gainDb) || !std::isfinite (gain) || !std::isfinite (thresholdDb) ||
        !std::isfinite (predictedPeakDbtp))
        return NormalizationPlan{}; // a damaged measurement never produces an absurd gain

    plan.gainDb = gainDb;
    plan.gain = gain;
    // A lowered threshold means a render went over the ceiling although the measured peak said it
    // would not: the limiter must run even where the prediction stays under the threshold.
    plan.limiterEngaged = thresholdDb - predictedPeakDbtp < 0.0f || correction.thresholdOffsetDb < 0.0f;
    plan.thresholdChanged = true;
    plan.thresholdDb = thresholdDb;
    return plan;
}
