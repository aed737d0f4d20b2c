#include "KWeighting.h"

#include "LoudnessConstants.h"

#include <array>
#include <cmath>

namespace
{
struct PublishedRow
{
    int rateHz;
    KWeightingCoefficients coefficients;
};

// BS.1770's two stages at the common rates, rounded to single precision. These rows are used as they
// stand so that the usual rates measure exactly as every meter built on the same table does.
const std::array<PublishedRow, 6> publishedRows{{
    {44100,
     {{1.5308412f, -2.65098f, 1.1690791f, -1.6636552f, 0.7125954f}, {1.0f, -2.0f, 1.0f, -1.9891697f, 0.98919904f}}},
    {48000,
     {{1.5351249f, -2.6916962f, 1.1983929f, -1.6906593f, 0.73248076f}, {1.0f, -2.0f, 1.0f, -1.9900475f, 0.99007225f}}},
    {88200,
     {{1.5575154f, -2.905627f, 1.361334f, -1.83092f, 0.84414226f}, {1.0f, -2.0f, 1.0f, -1.9945775f, 0.99458486f}}},
    {96000,
     {{1.5597142f, -2.9267416f, 1.3782612f, -1.8446095f, 0.8558433f}, {1.0f, -2.0f, 1.0f, -1.9950175f, 0.9950238f}}},
    {176400,
     {{1.5711154f, -3.0365446f, 1.4688716f, -1.9153293f, 0.91877174f}, {1.0f, -2.0f, 1.0f, -1.9972869f, 0.99728876f}}},
    {192000,
     {{1.5722272f, -3.047283f, 1.4779713f, -1.9222022f, 0.92511773f}, {1.0f, -2.0f, 1.0f, -1.9975072f, 0.99750876f}}},
}};

// Analogue prototypes of the two stages (the parameters from which the 48 kHz row was derived), so
// that any other rate gets filters with the same response instead of a row made for another rate.
namespace shelfPrototype
{
constexpr double centreHz = 1681.974450955533;
constexpr double gainDb = 3.999843853973347;
constexpr double q = 0.7071752369554196;
constexpr double bandExponent = 0.4996667741545416; // Vb = Vh^bandExponent
} // namespace shelfPrototype

namespace highPassPrototype
{
constexpr double cornerHz = 38.13547087602444;
constexpr double q = 0.5003270373238773;
} // namespace highPassPrototype
} // namespace

KWeightingCoefficients designKWeighting (double sampleRateHz)
{
    const double pi = 3.14159265358979323846;
    KWeightingCoefficients result;

    {
        using namespace shelfPrototype;
        const double k = std::tan (pi * centreHz / sampleRateHz);
        const double vh = std::pow (10.0, gainDb / 20.0);
        const double vb = std::pow (vh, bandExponent);
        const double a0 = 1.0 + k / q + k * k;
        result.shelf.b0 = (float)((vh + vb * k / q + k * k) / a0);
        result.shelf.b1 = (float)(2.0 * (k * k - vh) / a0);
        result.shelf.b2 = (float)((vh - vb * k / q + k * k) / a0);
        result.shelf.a1 = (float)(2.0 * (k * k - 1.0) / a0);
        result.shelf.a2 = (float)((1.0 - k / q + k * k) / a0);
    }

    {
        using namespace highPassPrototype;
        const double k = std::tan (pi * cornerHz / sampleRateHz);
        const double a0 = 1.0 + k / q + k * k;
        result.highPass.b0 = 1.0f;
        result.highPass.b1 = -2.0f;
        result.highPass.b2 = 1.0f;
        result.highPass.a1 = (float)(2.0 * (k * k - 1.0) / a0);
        result.highPass.a2 = (float)((1.0 - k / q + k * k) / a0);
    }

    return result;
}

std::optional<KWeightingCoefficients> kWeightingForRate (double sampleRateHz)
{
    // The negated comparison also turns NaN away.
    if (!(sampleRateHz >= bs1770::lowestSupportedRateHz) || !std::isfinite (sampleRateHz))
        return std::nullopt;

    // Rows are chosen by the rate truncated to whole hertz, so 44100.4 still finds the 44.1 kHz row.
    if (sampleRateHz < 1.0e9)
    {
        const int wholeRateHz = (int)sampleRateHz;
        for (const auto& row : publishedRows)
            if (row.rateHz == wholeRateHz)
                return row.coefficients;
    }

    return designKWeighting (sampleRateHz);
}

void Biquad::setCoefficients (const BiquadCoefficients& c) noexcept
{
    b0 = c.b0;
    b1 = c.b1;
    b2 = c.b2;
    a1 = c.a1;
    a2 = c.a2;
}
