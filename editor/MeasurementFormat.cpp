#include "MeasurementFormat.h"

#include <cmath>

namespace
{
// Anything at or below this is shown as not measured; the processor's floor is -70.
constexpr float displayFloor = -60.0f;
} // namespace

juce::String formatMeasurement (float value)
{
    if (!std::isfinite (value) || value <= displayFloor)
        return "-";

    // A float has a 24-bit mantissa, so ten times it is exact in double precision: rounding the
    // product rounds the float's exact value, with ties (7.25) going away from zero as std::round does.
    const auto tenths = static_cast<juce::int64> (std::round (std::abs ((double)value) * 10.0));

    juce::String text;
    if (value < 0.0f)
        text << "-";
    text << juce::String (tenths / 10) << "." << juce::String (tenths % 10);
    return text;
}
