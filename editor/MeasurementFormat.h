#pragma once

#include <juce_core/juce_core.h>

// Label text of one measurement (LUFS, LU or dBTP; the unit has its own label).
// At or below -60 the value counts as nothing measured and reads "-"; otherwise it is written with one
// decimal, rounded half away from zero from the exact float value, and a negative value keeps its minus
// sign even when it rounds to zero ("-0.0"). A value that is not a finite number also reads "-".
juce::String formatMeasurement (float value);
