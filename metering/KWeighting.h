#pragma once

#include <cmath>
#include <optional>

// The two K-weighting stages of BS.1770 (a high shelf and the RLB high-pass) for one sample rate.
struct BiquadCoefficients
{
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f; // normalised: a0 = 1
};

struct KWeightingCoefficients
{
    BiquadCoefficients shelf;    // stage 1
    BiquadCoefficients highPass; // stage 2: b = 1, -2, 1
};

// The published single-precision rows for 44.1, 48, 88.2, 96, 176.4 and 192 kHz; any other rate
// from 8 kHz up gets coefficients designed for that rate by the bilinear transform.
// Rates below 8 kHz (and non-finite rates) are unsupported: std::nullopt.
std::optional<KWeightingCoefficients> kWeightingForRate (double sampleRateHz);

// The bilinear-transform design alone, for any rate (used by the function above and by tests
// that compare it with the published rows).
KWeightingCoefficients designKWeighting (double sampleRateHz);

// One biquad in transposed direct form II. The coefficients are the single-precision values
// above; the state runs in double so that the 38 Hz high-pass stays quiet at high rates.
class Biquad
{
public:
    void setCoefficients (const BiquadCoefficients& c) noexcept;
    void reset() noexcept { s1 = s2 = 0.0; }
    bool hasFiniteState() const noexcept { return std::isfinite (s1) && std::isfinite (s2); }

    double processSample (double x) noexcept
    {
        const double y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }

private:
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double s1 = 0.0, s2 = 0.0;
};
