#pragma once

#include "metering/LoudnessTimeline.h"

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace volantra
{
struct LoudnessPlotSpec
{
    int width = 1200, height = 600; // pixels
    juce::String title;             // the file's name, say
    float targetLufs = -23.0f;
    juce::String targetLabel = "target"; // what the target is of ("target", "max short-term target")
    float ceilingDbtp = -1.0f;
};

// Smallest and largest plot the drawing stays readable in, pixels.
constexpr int minPlotWidth = 320, minPlotHeight = 200;
constexpr int maxPlotWidth = 8000, maxPlotHeight = 4000;

// Draws the source's and the output's momentary and short-term loudness over time (either may be
// empty), with the target and the ceiling as lines, labelled axes (time, LUFS) and a key inside the
// plot. Software rendering: no display is needed. The size is clamped to the limits above.
juce::Image drawLoudnessPlot (const std::vector<LoudnessTimeline::Row>& source,
                              const std::vector<LoudnessTimeline::Row>& output, const LoudnessPlotSpec& spec);

// The image as a PNG file's bytes; empty on failure.
juce::MemoryBlock encodePng (const juce::Image& image);
} // namespace volantra
