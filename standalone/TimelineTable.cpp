/*
 * Lays out two loudness timelines as CSV side by side, pairing rows by index; the time column
 * comes from whichever timeline has a row there. fixed gives locale-independent numbers, and
 * lufsField turns unmeasured values into empty fields.
 */
#include "TimelineTable.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace volantra
{
namespace
{
// A fixed number of decimals with a decimal point whatever the locale: JUCE's own formatting follows
// a comma-decimal global locale.
juce::String fixed (double value, int decimals)
{
    char text[64];
    // to_chars writes no terminating zero, so the length comes from the returned pointer.
    const auto written = std::to_chars (text, text + sizeof (text), value, std::chars_format::fixed, decimals);
    return juce::String (text, (size_t)(written.ptr - text));
}

juce::String lufsField (float lufs)
{
    // A value at or below the floor, or not finite, becomes an empty field; -23.04 is written as
    // "-23.0".
    return lufs > bs1770::floorLufs && std::isfinite (lufs) ? fixed ((double)lufs, 1) : juce::String();
}
} // namespace

juce::String timelineCsv (const std::vector<LoudnessTimeline::Row>& source,
                          const std::vector<LoudnessTimeline::Row>& output)
{
    juce::String text ("time_s,source_momentary_lufs,source_short_term_lufs,output_momentary_lufs,"
                       "output_short_term_lufs\n");
    // Runs to the longer timeline; past the end of the shorter one its two columns are empty.
    const size_t rows = std::max (source.size(), output.size());
    // Reserves about 32 bytes per row up front to avoid repeated growth.
    text.preallocateBytes (rows * 32 + 128);
    for (size_t i = 0; i < rows; ++i)
    {
        // Takes the time from the source row when there is one, else the output row; rows at the
        // same index are taken to share a time.
        const auto& any = i < source.size() ? source[i] : output[i];
        text << fixed (any.seconds, 1);
        for (const auto* timeline : {&source, &output})
        {
            const bool has = i < timeline->size();
            text << ',' << (has ? lufsField ((*timeline)[i].momentaryLufs) : juce::String()) << ','
                 << (has ? lufsField ((*timeline)[i].shortTermLufs) : juce::String());
        }
        text << '\n';
    }
    return text;
}
} // namespace volantra
