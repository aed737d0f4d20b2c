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

// The physical range of each of the five continuous parameters: the normalised value 0 is minimum,
// 1 is maximum, linear in between. The gain planning and every front end that speaks in units (the
// command line, presets) map through these, so a range is defined once.
struct ParameterRange
{
    double minimum, maximum;
    const char* unit;

    constexpr bool contains (double value) const noexcept { return value >= minimum && value <= maximum; }
    // The physical value of a normalised one (not clamped).
    constexpr double physical (float normalisedValue) const noexcept
    {
        return minimum + (maximum - minimum) * (double)normalisedValue;
    }
    // The normalised value of a physical one, computed as the window's sliders do, so that the maximum
    // maps to exactly 1.
    float normalised (double value) const noexcept
    {
        const float c = 1.0f / (float)(maximum - minimum);
        return (float)value * c + (1.0f - c * (float)maximum);
    }
};

namespace parameterRanges
{
constexpr ParameterRange programLoudnessTarget{-30.0, -12.0, "LUFS"};
constexpr ParameterRange maxShortTermLoudnessTarget{-30.0, -12.0, "LUFS"};
constexpr ParameterRange maxTruePeakTarget{-12.0, 0.0, "dBTP"};
constexpr ParameterRange limiterReleaseTime{0.025, 2.0, "s"};
constexpr ParameterRange limiterKneeWidth{0.0, 10.0, "dB"};
} // namespace parameterRanges

// Corrections a front end asks for after checking what a render delivered: extra gain for a loudness
// shortfall, and a lower limiter threshold for an overshoot of the ceiling. Zero means none.
struct RenderCorrection
{
    float gainOffsetDb = 0.0f;
    float thresholdOffsetDb = 0.0f; // <= 0; any lowering also engages the limiter

    bool operator== (const RenderCorrection& o) const noexcept
    {
        return gainOffsetDb == o.gainOffsetDb && thresholdOffsetDb == o.thresholdOffsetDb;
    }
};

// What the gain planning decides: the gain, whether the limiter runs, and its settings.
struct NormalizationPlan
{
    bool normalizable = false; // the measurement holds what the chosen normalisation needs
    float gain = 1.0f;         // linear, always finite
    bool limiterEngaged = false;
    bool limiterSettingsChanged = false; // false when nothing was measured: keep release and knee
    float releaseSeconds = 0.0f;
    float kneeDb = 0.0f;
    bool thresholdChanged = false; // render mode only
    float thresholdDb = 0.0f;
    float gainDb = 0.0f;
};

// Whether a source measurement holds what the chosen normalisation needs: programme loudness (one
// 400 ms block is enough) or the maximum short-term loudness (3 s), and in both cases the true peak.
bool isNormalizable (const LoudnessResults& source, const NormalizationParameters& parameters) noexcept;

// The target of the chosen normalisation (programme loudness or maximum short-term loudness, LUFS)
// and the true-peak ceiling (dBTP) that the parameters hold.
float loudnessTargetLufs (const NormalizationParameters& parameters) noexcept;
float truePeakCeilingDbtp (const NormalizationParameters& parameters) noexcept;

// Pure gain planning from the source's measurement and the parameters (no audio involved).
NormalizationPlan planNormalization (const LoudnessResults& source, const NormalizationParameters& parameters,
                                     ProcessingMode mode, const RenderCorrection& correction = {}) noexcept;
