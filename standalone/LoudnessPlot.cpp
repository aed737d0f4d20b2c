/*
 * Draws an image comparing the source's and output's loudness over time, and encodes it as PNG.
 * drawLoudnessPlot clamps the requested size, derives a LUFS scale from the target, ceiling and
 * every row (scaleFor) and a time step (tickStepSeconds), then paints title, grid, labels, the
 * four curves built by curvePath, dashed ceiling and target lines and a key, in that order so
 * later items cover earlier ones. Curves with rows denser than the pixels are reduced to one
 * vertical span per pixel column. encodePng returns empty bytes when encoding fails.
 */
#include "LoudnessPlot.h"

#include <algorithm>
#include <cmath>

namespace volantra
{
namespace
{
using Rows = std::vector<LoudnessTimeline::Row>;

// The vertical scale, LUFS: whole multiples of the grid step, from well under the target to above
// the ceiling and the loudest value drawn. Quieter values (fades, silence) sit on the bottom edge.
constexpr float gridStepLu = 6.0f;
constexpr float spanBelowTargetLu = 30.0f;

struct Scale
{
    float bottomLufs, topLufs;
};

Scale scaleFor (const Rows& source, const Rows& output, const LoudnessPlotSpec& spec)
{
    // Starting from the target and the ceiling keeps both lines on the scale even when every row
    // is quieter.
    float loudest = std::max (spec.targetLufs, spec.ceilingDbtp);
    for (const auto* rows : {&source, &output})
        for (const auto& row : *rows)
            loudest = std::max ({loudest, row.momentaryLufs, row.shortTermLufs});
    // Example: loudest -0.5 gives ceil (0.5 / 6) x 6 = 6; loudest -7.5 gives ceil (-6.5 / 6) x 6 =
    // -6, so the top is always at least 1 LU above the loudest value.
    const float top = std::ceil ((loudest + 1.0f) / gridStepLu) * gridStepLu;
    // Example: a -23 LUFS target gives floor (-53 / 6) x 6 = -54; the bottom never goes under
    // bs1770::floorLufs.
    const float bottom =
        std::max (bs1770::floorLufs, std::floor ((spec.targetLufs - spanBelowTargetLu) / gridStepLu) * gridStepLu);
    return {bottom, top};
}

// A time step for about eight to fifteen labelled ticks.
double tickStepSeconds (double durationSeconds)
{
    const double steps[] = {0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200};
    // The first step giving at most 15 intervals wins. Example: 200 s skips 10 (20 intervals) and
    // takes 15 (13.3); durations over 108000 s fall through to four hours.
    for (const double step : steps)
        if (durationSeconds / step <= 15.0)
            return step;
    return 14400.0;
}

juce::String timeLabel (double seconds, double step)
{
    // Steps under a second show one decimal; otherwise whole seconds under a minute, then m:ss or
    // h:mm:ss. Example: 3725 s with a 300 s step gives "1:02:05"; 90 s with a 10 s step gives
    // "1:30".
    if (step < 1.0)
        return juce::String (seconds, 1);
    const auto whole = (long long)std::llround (seconds);
    if (step < 60.0 && whole < 60)
        return juce::String (whole);
    const auto hours = whole / 3600, minutes = whole / 60 % 60, secs = whole % 60;
    const auto two = [] (long long v) { return juce::String (v).paddedLeft ('0', 2); };
    return (hours > 0 ? juce::String (hours) + ":" + two (minutes) : juce::String (minutes)) + ":" + two (secs);
}

juce::String signedLevel (float value)
{
    // A true minus sign reads better than a hyphen next to numbers.
    const auto text = juce::String (std::abs (value), 1);
    // -0.0 is not below zero, so it prints as "0.0" without a sign.
    return value < 0.0f ? juce::String (juce::CharPointer_UTF8 ("\xe2\x88\x92")) + text : text;
}

struct Curve
{
    const Rows* rows;
    bool shortTerm;
    juce::Colour colour;
    float thickness;
    const char* name;
};

// The curve as a path, broken wherever nothing was measured. Rows denser than the pixels are drawn
// as each column's lowest and highest value, so that no peak disappears between two pixels.
juce::Path curvePath (const Curve& curve, juce::Rectangle<float> area, double durationSeconds, const Scale& scale)
{
    juce::Path path;
    const auto xOf = [&] (double seconds)
    { return area.getX() + (float)(seconds / durationSeconds) * area.getWidth(); };
    const auto yOf = [&] (float lufs)
    {
        const float clamped = juce::jlimit (scale.bottomLufs, scale.topLufs, lufs);
        return area.getBottom() - (clamped - scale.bottomLufs) / (scale.topLufs - scale.bottomLufs) * area.getHeight();
    };

    bool penDown = false;
    int column = -1;
    float low = 0.0f, high = 0.0f;
    // flush draws the pending column as a vertical stroke from its highest to its lowest value,
    // starting a new sub-path after a break; column -1 means nothing is pending.
    const auto flush = [&]
    {
        if (column < 0)
            return;
        const float x = area.getX() + (float)column + 0.5f;
        if (penDown)
            path.lineTo (x, yOf (high));
        else
            path.startNewSubPath (x, yOf (high));
        if (low < high)
            path.lineTo (x, yOf (low));
        penDown = true;
        column = -1;
    };

    for (const auto& row : *curve.rows)
    {
        const float value = curve.shortTerm ? row.shortTermLufs : row.momentaryLufs;
        // The negated comparison also treats NaN as unmeasured, breaking the curve there.
        if (!(value > bs1770::floorLufs))
        {
            flush();
            penDown = false;
            continue;
        }
        // The pixel column, counted from the area's left edge; consecutive rows in the same column
        // widen its low-high span instead of adding points.
        const int at = (int)std::floor (xOf (row.seconds) - area.getX());
        if (at != column)
        {
            flush();
            column = at;
            low = high = value;
        }
        else
        {
            low = std::min (low, value);
            high = std::max (high, value);
        }
    }
    flush();
    return path;
}

void drawLevelLine (juce::Graphics& g, juce::Rectangle<float> area, float y, juce::Colour colour,
                    const juce::String& label, bool labelBelow)
{
    g.setColour (colour);
    const float dashes[] = {8.0f, 5.0f};
    g.drawDashedLine ({area.getX(), y, area.getRight(), y}, dashes, 2, 1.5f);
    g.setFont (juce::Font (14.0f, juce::Font::bold));
    const auto box =
        juce::Rectangle<float> (area.getRight() - 260.0f, labelBelow ? y + 2.0f : y - 18.0f, 254.0f, 16.0f);
    g.drawText (label, box, juce::Justification::centredRight);
}
} // namespace

juce::Image drawLoudnessPlot (const Rows& source, const Rows& output, const LoudnessPlotSpec& spec)
{
    const int width = juce::jlimit (minPlotWidth, maxPlotWidth, spec.width);
    const int height = juce::jlimit (minPlotHeight, maxPlotHeight, spec.height);
    juce::Image image (juce::Image::RGB, width, height, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (juce::Colours::white);

    const auto bounds = juce::Rectangle<float> (0.0f, 0.0f, (float)width, (float)height);
    // The margins leave room for the level labels and rotated axis title on the left, the title
    // above and the time labels and axis title below.
    const auto area =
        bounds.withTrimmedLeft (72.0f).withTrimmedRight (24.0f).withTrimmedTop (44.0f).withTrimmedBottom (52.0f);
    const auto scale = scaleFor (source, output, spec);
    double durationSeconds = 0.0;
    for (const auto* rows : {&source, &output})
        if (!rows->empty())
            durationSeconds = std::max (durationSeconds, rows->back().seconds);
    // At least one timeline step, so a plot with no rows still has a nonzero duration to divide
    // by.
    durationSeconds = std::max (durationSeconds, LoudnessTimeline::stepSeconds);
    const auto yOf = [&] (float lufs)
    { return area.getBottom() - (lufs - scale.bottomLufs) / (scale.topLufs - scale.bottomLufs) * area.getHeight(); };

    // Title.
    const juce::Colour ink (0xff202020), grid (0xffe4e4e4), axisInk (0xff505050);
    g.setColour (ink);
    g.setFont (juce::Font (18.0f, juce::Font::bold));
    g.drawText (spec.title, bounds.withHeight (36.0f).reduced (12.0f, 6.0f), juce::Justification::centredLeft, true);

    // Grid, ticks and tick labels.
    g.setFont (juce::Font (13.0f));
    // The 0.01 allowance keeps the top grid line despite float accumulation; labels drop their
    // decimal, e.g. "−24".
    for (float lufs = scale.bottomLufs; lufs <= scale.topLufs + 0.01f; lufs += gridStepLu)
    {
        const float y = yOf (lufs);
        g.setColour (grid);
        g.drawHorizontalLine ((int)std::lround (y), area.getX(), area.getRight());
        g.setColour (axisInk);
        g.drawText (signedLevel (lufs).upToLastOccurrenceOf (".", false, false),
                    juce::Rectangle<float> (area.getX() - 44.0f, y - 8.0f, 38.0f, 16.0f),
                    juce::Justification::centredRight);
    }
    const double step = tickStepSeconds (durationSeconds);
    // The 1e-9 allowance lets a tick fall exactly on the last second.
    for (double t = 0.0; t <= durationSeconds + 1e-9; t += step)
    {
        const float x = area.getX() + (float)(t / durationSeconds) * area.getWidth();
        g.setColour (grid);
        g.drawVerticalLine ((int)std::lround (x), area.getY(), area.getBottom());
        g.setColour (axisInk);
        g.drawText (timeLabel (t, step), juce::Rectangle<float> (x - 40.0f, area.getBottom() + 4.0f, 80.0f, 16.0f),
                    juce::Justification::centred);
    }
    g.setColour (axisInk);
    g.drawRect (area, 1.0f);

    // Axis titles.
    g.setFont (juce::Font (14.0f, juce::Font::bold));
    g.drawText (durationSeconds >= 60.0 && step >= 1.0 ? "Time (m:ss)" : "Time (s)",
                juce::Rectangle<float> (area.getX(), area.getBottom() + 24.0f, area.getWidth(), 20.0f),
                juce::Justification::centred);
    {
        // The saved state undoes the rotation after the vertical axis title, so later drawing is
        // upright.
        juce::Graphics::ScopedSaveState state (g);
        const float cx = 16.0f, cy = area.getCentreY();
        g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, cx, cy));
        g.drawText ("Loudness (LUFS)", juce::Rectangle<float> (cx - 100.0f, cy - 10.0f, 200.0f, 20.0f),
                    juce::Justification::centred);
    }

    // The curves: momentary thin and pale behind, short-term bold in front; source blue, output orange.
    const juce::Colour sourceColour (0xff1f5fbf), outputColour (0xffd9480f);
    const Curve curves[] = {
        {&source, false, sourceColour.withAlpha (0.35f), 1.0f, "source momentary"},
        {&output, false, outputColour.withAlpha (0.35f), 1.0f, "output momentary"},
        {&source, true, sourceColour, 2.5f, "source short-term"},
        {&output, true, outputColour, 2.5f, "output short-term"},
    };
    {
        juce::Graphics::ScopedSaveState state (g);
        // Clipping to the frame keeps thick strokes at the clamped top or bottom edge from
        // spilling over the axes.
        g.reduceClipRegion (area.toNearestInt());
        for (const auto& curve : curves)
        {
            g.setColour (curve.colour);
            g.strokePath (curvePath (curve, area, durationSeconds, scale),
                          juce::PathStrokeType (curve.thickness, juce::PathStrokeType::curved));
        }
    }

    // Target and ceiling, each labelled at its line.
    const float targetY = yOf (juce::jlimit (scale.bottomLufs, scale.topLufs, spec.targetLufs));
    const float ceilingY = yOf (juce::jlimit (scale.bottomLufs, scale.topLufs, spec.ceilingDbtp));
    // The ceiling sits near the top of the plot: its label goes under it, and the target's over its
    // line unless that would cover the ceiling's label.
    const bool crowded = targetY - ceilingY < 40.0f;
    drawLevelLine (g, area, ceilingY, juce::Colour (0xffc92a2a), "ceiling " + signedLevel (spec.ceilingDbtp) + " dBTP",
                   true);
    drawLevelLine (g, area, targetY, juce::Colour (0xff2b8a3e),
                   spec.targetLabel + " " + signedLevel (spec.targetLufs) + " LUFS", crowded);

    // The key, inside the plot at the bottom left, where loudness curves rarely go.
    const int rowHeight = 18;
    // Four rows plus 10 px of padding, placed 10 px above the plot's bottom edge.
    auto key = juce::Rectangle<float> (area.getX() + 10.0f, area.getBottom() - 10.0f - 4.0f * rowHeight - 10.0f, 190.0f,
                                       4.0f * rowHeight + 10.0f);
    g.setColour (juce::Colours::white.withAlpha (0.9f));
    g.fillRect (key);
    g.setColour (grid.darker (0.2f));
    g.drawRect (key, 1.0f);
    g.setFont (juce::Font (13.0f));
    // Short-term before momentary for each source, the reverse of the drawing order.
    const Curve* order[] = {&curves[2], &curves[0], &curves[3], &curves[1]};
    float y = key.getY() + 5.0f;
    for (const auto* curve : order)
    {
        g.setColour (curve->colour);
        // Each swatch is as thick as its curve's stroke, plus one pixel, centred on its row.
        g.fillRect (juce::Rectangle<float> (key.getX() + 8.0f,
                                            y + (float)rowHeight / 2.0f - curve->thickness / 2.0f - 0.5f, 28.0f,
                                            curve->thickness + 1.0f));
        g.setColour (ink);
        g.drawText (curve->name,
                    juce::Rectangle<float> (key.getX() + 44.0f, y, key.getWidth() - 48.0f, (float)rowHeight),
                    juce::Justification::centredLeft);
        y += (float)rowHeight;
    }
    return image;
}

juce::MemoryBlock encodePng (const juce::Image& image)
{
    juce::MemoryOutputStream stream;
    juce::PNGImageFormat png;
    if (!png.writeImageToStream (image, stream))
        return {};
    return stream.getMemoryBlock();
}
} // namespace volantra
