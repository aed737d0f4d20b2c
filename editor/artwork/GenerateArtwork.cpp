// Draws the editor's eight pictures and writes them as 8-bit RGBA PNGs into the folder given on the
// command line (normally editor/artwork). The PNGs are committed, so the build never runs this; run it
// by hand after changing a drawing:
//
//     volantra-artwork editor/artwork
//
// Every picture sits on the editor's black background, so the drawings use light strokes and the
// editor's accent blue, and leave the background transparent.

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <iostream>

namespace
{
const juce::Colour accent{0xff3a93dd};        // the editor's accent colour (slider bars)
const juce::Colour renderAmber{0xffe08a2e};   // the Render side of the mode switch
const juce::Colour ringGrey{0xffa9a9a9};      // an unselected radio ring
const juce::Colour wellFill{0xff1b1b1b};      // inside of rings and tracks, a shade above black
const juce::Colour wordmarkWhite{0xfff2f2f2}; // text of the logos

juce::Font boldFont (float heightPx)
{
    return juce::Font (juce::Font::getDefaultSansSerifFontName(), heightPx, juce::Font::bold);
}

// The outline of a text, placed so that its ink fills the given height and starts at x.
juce::Path textOutline (const juce::String& text, const juce::Font& font, float kerningPx)
{
    juce::GlyphArrangement glyphs;
    float x = 0.0f;
    for (auto character : text)
    {
        juce::GlyphArrangement one;
        one.addLineOfText (font, juce::String::charToString (character), x, 0.0f);
        glyphs.addGlyphArrangement (one);
        x += font.getStringWidthFloat (juce::String::charToString (character)) + kerningPx;
    }
    juce::Path outline;
    glyphs.createPath (outline);
    return outline;
}

// Scales a path uniformly so that its ink fits the box, centred in it.
void fitInto (juce::Path& path, juce::Rectangle<float> box)
{
    path.applyTransform (path.getTransformToScaleToFit (box, true, juce::Justification::centred));
}

//==============================================================================
// Radio buttons, 12 x 12: a ring that turns accent blue with a dot in it when selected.
void drawRadio (juce::Graphics& g, bool selected)
{
    const juce::Rectangle<float> ring (0.5f, 0.5f, 11.0f, 11.0f);
    g.setColour (wellFill);
    g.fillEllipse (ring.reduced (0.6f));
    g.setColour (selected ? accent : ringGrey);
    g.drawEllipse (ring.reduced (0.6f), 1.2f);
    if (selected)
    {
        const auto dot = ring.withSizeKeepingCentre (5.4f, 5.4f);
        g.setGradientFill (juce::ColourGradient (accent.brighter (0.45f), dot.getCentreX(), dot.getY(), accent,
                                                 dot.getCentreX(), dot.getBottom(), false));
        g.fillEllipse (dot);
    }
}

//==============================================================================
// Mode switch, 40 x 17: a slide switch whose knob sits beside the label of the active mode (Analyze on
// the left, Render on the right). Pressed, the track darkens and sinks, and the knob stretches toward
// the other side, as a finger pressing it would squash it.
void drawModeSwitch (juce::Graphics& g, bool analyze, bool pressed)
{
    const juce::Rectangle<float> track (0.5f, 0.5f, 39.0f, 16.0f);
    const float radius = track.getHeight() * 0.5f;

    auto trackColour = analyze ? accent : renderAmber;
    if (pressed)
        trackColour = trackColour.darker (0.45f);

    g.setGradientFill (juce::ColourGradient (trackColour.darker (pressed ? 0.35f : 0.15f), 0.0f, track.getY(),
                                             trackColour.brighter (pressed ? 0.0f : 0.1f), 0.0f, track.getBottom(),
                                             false));
    g.fillRoundedRectangle (track, radius);

    if (pressed)
    {
        // An inner shadow along the top edge: the track reads as pushed in.
        juce::Path inner;
        inner.addRoundedRectangle (track, radius);
        g.saveState();
        g.reduceClipRegion (inner);
        g.setColour (juce::Colours::black.withAlpha (0.45f));
        g.drawRoundedRectangle (track.translated (0.0f, 1.2f).expanded (0.6f), radius, 2.0f);
        g.restoreState();
    }

    g.setColour (juce::Colours::black.withAlpha (0.5f));
    g.drawRoundedRectangle (track, radius, 1.0f);

    const float knobDiameter = 13.0f;
    const float knobWidth = pressed ? 17.0f : knobDiameter;
    const float knobY = track.getCentreY() - knobDiameter * 0.5f;
    const float knobX = analyze ? track.getX() + 2.0f : track.getRight() - 2.0f - knobWidth;
    const juce::Rectangle<float> knob (knobX, knobY, knobWidth, knobDiameter);

    const auto knobTop = pressed ? juce::Colour (0xffc4c4c4) : juce::Colour (0xfffbfbfb);
    const auto knobBottom = pressed ? juce::Colour (0xff9a9a9a) : juce::Colour (0xffd6d6d6);
    g.setGradientFill (juce::ColourGradient (knobTop, 0.0f, knob.getY(), knobBottom, 0.0f, knob.getBottom(), false));
    g.fillRoundedRectangle (knob, knobDiameter * 0.5f);
    g.setColour (juce::Colours::black.withAlpha (0.35f));
    g.drawRoundedRectangle (knob, knobDiameter * 0.5f, 0.8f);
}

//==============================================================================
// Maker logo, 65 x 22: the wordmark KAVRI, letter-spaced, over a short accent rule.
void drawMakerLogo (juce::Graphics& g)
{
    auto word = textOutline ("KAVRI", boldFont (40.0f), 6.0f);
    fitInto (word, {2.0f, 2.0f, 61.0f, 13.0f});
    g.setColour (wordmarkWhite);
    g.fillPath (word);

    const auto ink = word.getBounds();
    g.setColour (accent);
    g.fillRoundedRectangle ({ink.getX(), 17.5f, ink.getWidth(), 2.0f}, 1.0f);
}

//==============================================================================
// Product logo, 156 x 32: a small mark (three level bars held under a ceiling line, the product's job
// in one picture) and the wordmark Volantra.
void drawProductLogo (juce::Graphics& g)
{
    const juce::Rectangle<float> mark (2.0f, 3.0f, 24.0f, 26.0f);
    const float barWidth = 5.0f, gap = 3.0f;
    const float heights[] = {14.0f, 21.0f, 17.0f};
    for (int i = 0; i < 3; ++i)
    {
        const float x = mark.getX() + 1.5f + (float)i * (barWidth + gap);
        const juce::Rectangle<float> bar (x, mark.getBottom() - heights[i], barWidth, heights[i]);
        g.setGradientFill (juce::ColourGradient (accent.brighter (0.35f), 0.0f, bar.getY(), accent.darker (0.2f), 0.0f,
                                                 bar.getBottom(), false));
        g.fillRoundedRectangle (bar, 1.2f);
    }
    g.setColour (wordmarkWhite);
    g.fillRoundedRectangle ({mark.getX(), mark.getY(), mark.getWidth(), 1.8f}, 0.9f);

    auto word = textOutline ("Volantra", boldFont (60.0f), 1.5f);
    fitInto (word, {31.0f, 5.0f, 123.0f, 22.0f});
    g.setColour (wordmarkWhite);
    g.fillPath (word);
}

//==============================================================================
struct Picture
{
    const char* fileName;
    int width, height;
    std::function<void (juce::Graphics&)> draw;
};

bool writePng (const juce::File& file, const juce::Image& image)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (!out.openedOk())
        return false;
    return juce::PNGImageFormat().writeImageToStream (image, out);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: volantra-artwork <output folder>\n";
        return 2;
    }
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    if (!folder.createDirectory())
    {
        std::cerr << "cannot create " << folder.getFullPathName() << "\n";
        return 1;
    }

    const Picture pictures[] = {
        {"VST_Settings_Button1.png", 12, 12, [] (juce::Graphics& g) { drawRadio (g, false); }},
        {"VST_Settings_Button2.png", 12, 12, [] (juce::Graphics& g) { drawRadio (g, true); }},
        {"b2_state1.png", 40, 17, [] (juce::Graphics& g) { drawModeSwitch (g, false, false); }},
        {"b2_state1_d.png", 40, 17, [] (juce::Graphics& g) { drawModeSwitch (g, false, true); }},
        {"b2_state2.png", 40, 17, [] (juce::Graphics& g) { drawModeSwitch (g, true, false); }},
        {"b2_state2_d.png", 40, 17, [] (juce::Graphics& g) { drawModeSwitch (g, true, true); }},
        {"Kavrilogo_small.png", 65, 22, drawMakerLogo},
        {"volantralogo.png", 156, 32, drawProductLogo},
    };

    for (const auto& picture : pictures)
    {
        juce::Image image (juce::Image::ARGB, picture.width, picture.height, true);
        {
            juce::Graphics g (image);
            picture.draw (g);
        }
        const auto file = folder.getChildFile (picture.fileName);
        if (!writePng (file, image))
        {
            std::cerr << "cannot write " << file.getFullPathName() << "\n";
            return 1;
        }
        std::cout << file.getFullPathName() << "\n";
    }
    return 0;
}
