#pragma once

#include "LoudnessResults.h"

enum class ProcessingMode : int
{
    analyze = 0,
    render = 1
};

// The six parameters as the processor stores them: five normalised floats and the PL/MSTL switch.
struct NormalizationParameters
{
    float programLoudnessTarget = 0.388889f;            // -30..-12 LUFS
    float maxShortTermLoudnessTarget = 0.555556f;       // -30..-12 LUFS
    float maxTruePeakTarget = 0.916667f;                // -12..0 dBTP
    float limiterReleaseTime = 0.0126582f;              // 0.025..2 s
    float limiterKneeWidth = 0.6f;                      // 0..10 dB
    int programLoudnessOrMaxShortTermNormalization = 0; // 0: programme loudness, else max short-term
};

// What updateNormalization decides: the gain, whether the limiter runs, and its settings.
struct NormalizationPlan
{
    float gain = 1.0f; // linear, always finite
    bool limiterEngaged = false;
    bool limiterSettingsChanged = false; // false when nothing was measured: keep release and knee
    float releaseSeconds = 0.0f;
    float kneeDb = 0.0f;
    bool thresholdChanged = false; // render mode only
    float thresholdDb = 0.0f;
    float gainDb = 0.0f;
};

// Pure gain planning from the results and the parameters (no audio involved).
NormalizationPlan planNormalization (const LoudnessResults& results, const NormalizationParameters& parameters,
                                     ProcessingMode mode) noexcept;
