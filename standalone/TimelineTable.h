#pragma once

#include "metering/LoudnessTimeline.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace volantra
{
// A loudness timeline as CSV: one header line, then one line per 100 ms step with the time (s) and
// the source's and the output's momentary and short-term loudness (LUFS, 0.1). A value that was not
// measured (window not full yet, silence) is an empty field, never -70. Numbers are written the
// same under every locale (a point before the decimals). output may be empty (nothing rendered):
// its columns are then empty.
juce::String timelineCsv (const std::vector<LoudnessTimeline::Row>& source,
                          const std::vector<LoudnessTimeline::Row>& output);
} // namespace volantra
