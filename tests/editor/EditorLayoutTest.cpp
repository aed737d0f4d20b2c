// The window as built: every child of the panel in stacking order with its bounds, text, font and
// colour; the sliders' ranges, steps and skew; the buttons' images, radio group and focus; the
// background; and which of the two windows each processor form gets.

#include "EditorTestSupport.h"

#include <vector>

using editortest::EditorUnderTest;

namespace
{
// Picks the widget type that expectTable checks each child against.
enum class Kind
{
    label,
    slider,
    button,
    progressBar
};

// One expected child of the panel. The defaults let sliders and buttons give only kind and bounds,
// and let plain labels leave out style, colour and id.
struct Row
{
    Kind kind;
    int x, y, w, h;
    const char* text = ""; // labels only
    // Checked only for labels, as are italic and textColour.
    float fontHeight = 0.0f;
    bool italic = false;
    // Compared as exact ARGB values.
    juce::uint32 textColour = 0xffffffff;
    // An empty id means the child must have no component ID at all, because expectTable compares
    // the strings.
    const char* id = ""; // for the members the editor names
};

constexpr juce::uint32 white = 0xffffffff, grey = 0xff555555;

// The plug-in window's table, in the order in which the children are added.
const std::vector<Row> pluginRows = {
    {Kind::label, 185, 0, 60, 60, "Source", 14, false, white, "measurementHeading"},
    {Kind::label, 240, 0, 60, 60, "Target", 14},
    {Kind::label, 291, 0, 60, 60, "Units", 14},
    {Kind::label, 345, 0, 60, 60, "Correct", 14},
    {Kind::label, 15, 33, 140, 60, "Program Loudness", 14},
    {Kind::slider, 246, 54, 35, 15, "", 0, false, white, "programLoudnessSlider"},
    {Kind::label, 190, 33, 60, 60, "7.43", 14, false, white, "programLoudnessValue"},
    {Kind::label, 291, 33, 60, 60, "LUFS", 15},
    {Kind::button, 359, 54, 12, 12, "", 0, false, white, "plButton"},
    {Kind::label, 15, 53, 180, 60, "Max. Short Term Loudness", 14},
    {Kind::slider, 246, 74, 35, 15, "", 0, false, white, "shortTermSlider"},
    {Kind::label, 190, 53, 60, 60, "6.43", 14, false, white, "shortTermValue"},
    {Kind::label, 291, 53, 60, 60, "LUFS", 14},
    {Kind::button, 359, 74, 12, 12, "", 0, false, white, "mstlButton"},
    {Kind::label, 15, 73, 180, 60, "Max. Momentary Loudness", 14},
    {Kind::label, 190, 73, 60, 60, "5.43", 14, false, white, "momentaryValue"},
    {Kind::label, 291, 73, 60, 60, "LUFS", 14},
    {Kind::label, 15, 93, 100, 60, "Loudness Range", 14},
    {Kind::label, 190, 93, 60, 60, "4.43", 14, false, white, "loudnessRangeValue"},
    {Kind::label, 291, 93, 60, 60, "LU", 14},
    {Kind::label, 15, 140, 100, 60, "Max. True Peak", 14},
    {Kind::slider, 246, 161, 35, 15, "", 0, false, white, "truePeakSlider"},
    {Kind::label, 190, 140, 60, 60, "5.43", 14, false, white, "truePeakValue"},
    {Kind::label, 291, 140, 60, 60, "dBTP", 14},
    {Kind::label, 345, 140, 140, 60, "Release Time", 14},
    {Kind::slider, 451, 161, 35, 15, "", 0, false, white, "releaseTimeSlider"},
    {Kind::label, 501, 140, 140, 60, "sec", 14},
    {Kind::label, 345, 160, 140, 60, "Knee Width", 14},
    {Kind::slider, 451, 181, 35, 15, "", 0, false, white, "kneeWidthSlider"},
    {Kind::label, 501, 160, 140, 60, "dBTP", 14},
    {Kind::label, 416, 93, 140, 60, "Analyze", 19, false, white, "analyzeLabel"},
    {Kind::button, 493, 113, 40, 17, "", 0, false, white, "modeToggle"},
    {Kind::label, 541, 93, 140, 60, "Render", 19, true, grey, "renderLabel"},
    {Kind::button, 478, 47, 60, 22, "", 0, false, white, "makerLogo"},
    {Kind::button, 432, 73, 153, 30, "", 0, false, white, "productLogo"},
};

// The desktop program's window: the same table up to the knee-width unit, then the progress bar and
// the status label instead of the mode switch and its labels, then the logos.
std::vector<Row> standaloneRows()
{
    // Indices 0 to 29 end at the knee-width unit label. Rows 30 to 32 (the Analyze label, the mode
    // toggle and the Render label) are left out, and 33 and 34 (the logos) follow the two added
    // rows. Reordering pluginRows would shift these indices.
    std::vector<Row> rows (pluginRows.begin(), pluginRows.begin() + 30);
    rows.push_back ({Kind::progressBar, 120, 220, 180, 20, "", 0, false, white, "progressBar"});
    // The only label that expectTable expects centred rather than centred-left.
    rows.push_back ({Kind::label, 10, 210, 100, 40, "TempText", 15, false, white, "statusLabel"});
    rows.push_back (pluginRows[33]);
    rows.push_back (pluginRows[34]);
    return rows;
}

// Children are matched by index, so the table's order must be the panel's stacking order. The
// count is asserted first so every index names a child.
void expectTable (EditorUnderTest& t, const std::vector<Row>& rows)
{
    auto& panel = t.panel();
    ASSERT_EQ (panel.getNumChildComponents(), (int)rows.size());

    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& row = rows[i];
        // Rows are traced 1-based with their text and id, so a failure points at a table entry.
        SCOPED_TRACE (testing::Message() << "row " << i + 1 << " " << row.text << row.id);
        auto* child = panel.getChildComponent ((int)i);
        // Bounds are relative to the panel.
        EXPECT_EQ (child->getBounds(), juce::Rectangle<int> (row.x, row.y, row.w, row.h));
        EXPECT_TRUE (child->isVisible());
        EXPECT_EQ (child->getComponentID(), juce::String (row.id));

        switch (row.kind)
        {
            case Kind::label:
            {
                auto* label = dynamic_cast<juce::Label*> (child);
                // An ASSERT inside this helper returns from expectTable, so the rows after a wrong
                // type are not checked.
                ASSERT_NE (label, nullptr);
                EXPECT_EQ (label->getText(), juce::String (row.text));
                EXPECT_FLOAT_EQ (label->getFont().getHeight(), row.fontHeight);
                EXPECT_EQ (label->getFont().isItalic(), row.italic);
                EXPECT_FALSE (label->getFont().isBold());
                EXPECT_EQ (label->findColour (juce::Label::textColourId).getARGB(), row.textColour);
                const bool isStatus = juce::String (row.id) == "statusLabel";
                EXPECT_EQ (label->getJustificationType(),
                           isStatus ? juce::Justification::centred : juce::Justification::centredLeft);
                // A label's tall box overlaps the controls of its row and must not take their clicks.
                bool selfClicks = true, childClicks = true;
                // The query writes into both flags; starting them at true means a label that still
                // takes clicks fails.
                label->getInterceptsMouseClicks (selfClicks, childClicks);
                EXPECT_FALSE (selfClicks);
                EXPECT_FALSE (childClicks);
                break;
            }
            case Kind::slider:
                EXPECT_NE (dynamic_cast<juce::Slider*> (child), nullptr);
                break;
            case Kind::button:
                EXPECT_NE (dynamic_cast<juce::DrawableButton*> (child), nullptr);
                break;
            case Kind::progressBar:
                EXPECT_NE (dynamic_cast<juce::ProgressBar*> (child), nullptr);
                break;
        }
    }
}

// Returns an invalid image, with empty bounds, for a null drawable or one that is not an image, so
// the size checks that follow fail.
juce::Image imageOf (const juce::Drawable* drawable)
{
    auto* image = dynamic_cast<const juce::DrawableImage*> (drawable);
    return image != nullptr ? image->getImage() : juce::Image();
}

// Images of different sizes are unequal; otherwise every pixel is compared.
bool samePixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}
} // namespace

TEST (EditorLayout, PluginWindowTableInOrder)
{
    // The headless form must get the same plug-in window as the plugin form.
    for (auto form : {ProcessorForm::plugin, ProcessorForm::headless})
    {
        SCOPED_TRACE (form == ProcessorForm::plugin ? "plugin form" : "headless form");
        EditorUnderTest t (form);
        EXPECT_FALSE (t.editor->isStandaloneWindow());
        EXPECT_EQ (t.editor->getBounds(), juce::Rectangle<int> (0, 0, 633, 220));
        // The editor holds only the panel, which carries every widget in the table.
        ASSERT_EQ (t.editor->getNumChildComponents(), 1);
        EXPECT_EQ (t.panel().getBounds(), juce::Rectangle<int> (0, 0, 633, 220));
        expectTable (t, pluginRows);
    }
}

TEST (EditorLayout, StandaloneWindowTableInOrder)
{
    EditorUnderTest t (ProcessorForm::standalone);
    EXPECT_TRUE (t.editor->isStandaloneWindow());
    // 30 px taller than the plug-in window, which makes room for the progress bar at y 220.
    EXPECT_EQ (t.editor->getBounds(), juce::Rectangle<int> (0, 0, 633, 250));
    EXPECT_EQ (t.panel().getBounds(), juce::Rectangle<int> (0, 0, 633, 250));
    expectTable (t, standaloneRows());

    auto& bar = t.find<juce::ProgressBar> ("progressBar");
    EXPECT_EQ (bar.findColour (juce::ProgressBar::foregroundColourId).getARGB(), 0xff3a93ddu);
}

TEST (EditorLayout, SlidersRangesStepsAndLook)
{
    struct Case
    {
        const char* id;
        double minimum, maximum, interval, skew, initial;
        const char* initialText; // decimals follow the interval
    };
    const Case cases[] = {
        {"programLoudnessSlider", -30, -12, 1, 1, -23, "-23"},
        {"shortTermSlider", -30, -12, 1, 1, -20, "-20"},
        {"truePeakSlider", -12, 0, 1, 1, -1, "-1"},
        {"releaseTimeSlider", 0.025, 2.0, 0.025, 0.5, 0.05, "0.050"},
        {"kneeWidthSlider", 0, 10, 1, 1, 6, "6"},
    };
    // Both windows must build the sliders identically.
    for (auto form : {ProcessorForm::plugin, ProcessorForm::standalone})
    {
        EditorUnderTest t (form);
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.id);
            auto& s = t.slider (c.id);
            EXPECT_DOUBLE_EQ (s.getMinimum(), c.minimum);
            EXPECT_DOUBLE_EQ (s.getMaximum(), c.maximum);
            EXPECT_DOUBLE_EQ (s.getInterval(), c.interval);
            EXPECT_DOUBLE_EQ (s.getSkewFactor(), c.skew);
            EXPECT_DOUBLE_EQ (s.getValue(), c.initial);
            EXPECT_EQ (s.getTextFromValue (s.getValue()), juce::String (c.initialText));
            EXPECT_EQ (s.getSliderStyle(), juce::Slider::LinearBar);
            EXPECT_FALSE (s.isTextBoxEditable());
            EXPECT_TRUE (s.getTextValueSuffix().isEmpty());
            EXPECT_FALSE (s.isDoubleClickReturnEnabled());
            EXPECT_EQ (s.findColour (juce::Slider::backgroundColourId).getARGB(), 0xffd3d3d3u);
            EXPECT_EQ (s.findColour (juce::Slider::thumbColourId).getARGB(), 0xff3a93ddu);
        }

        // A skew of 0.5 gives the first half of the bar 0.025 s + 1.975 s x 0.5^2 = 0.51875 s.
        EXPECT_NEAR (t.slider ("releaseTimeSlider").proportionOfLengthToValue (0.5), 0.51875, 1e-9);
    }
}

TEST (EditorLayout, SourceButtonsAreOneRadioPairStartingOnProgrammeLoudness)
{
    EditorUnderTest t (ProcessorForm::plugin);
    auto& pl = t.button ("plButton");
    auto& mstl = t.button ("mstlButton");

    for (auto* b : {&pl, &mstl})
    {
        // Sharing a group ID makes clicking one button switch the other off.
        EXPECT_EQ (b->getRadioGroupId(), 78000);
        EXPECT_TRUE (b->getClickingTogglesState());
        EXPECT_EQ (b->getStyle(), juce::DrawableButton::ImageRaw);
        EXPECT_TRUE (b->getTooltip().isEmpty());
    }
    EXPECT_TRUE (pl.getToggleState());
    EXPECT_FALSE (mstl.getToggleState());

    // Off and on pictures, 12 x 12 and different; no pressed picture of their own.
    const auto on = imageOf (pl.getNormalImage());
    const auto off = imageOf (mstl.getNormalImage());
    EXPECT_EQ (on.getBounds(), juce::Rectangle<int> (12, 12));
    EXPECT_EQ (off.getBounds(), juce::Rectangle<int> (12, 12));
    EXPECT_FALSE (samePixels (on, off));
    // Comparing pointers: the pressed state shows the same drawable as the normal one.
    EXPECT_EQ (pl.getDownImage(), pl.getNormalImage());
}

TEST (EditorLayout, ModeToggleHasFourPicturesAndNoFocus)
{
    EditorUnderTest t (ProcessorForm::plugin);
    auto& toggle = t.button ("modeToggle");
    EXPECT_TRUE (toggle.getClickingTogglesState());
    EXPECT_FALSE (toggle.getWantsKeyboardFocus());
    EXPECT_EQ (toggle.getRadioGroupId(), 0);
    EXPECT_FALSE (t.editor->getWantsKeyboardFocus());

    std::vector<juce::Image> pictures;
    for (bool state : {true, false})
    {
        // Switching state without notification changes the pictures but sends nothing to the
        // processor; two states x (normal, down) gives four pictures.
        toggle.setToggleState (state, juce::dontSendNotification);
        pictures.push_back (imageOf (toggle.getNormalImage()));
        pictures.push_back (imageOf (toggle.getDownImage()));
    }
    // Every pair of the four pictures is compared, six comparisons in all.
    for (size_t i = 0; i < pictures.size(); ++i)
    {
        EXPECT_EQ (pictures[i].getBounds(), juce::Rectangle<int> (40, 17)) << "picture " << i;
        for (size_t j = i + 1; j < pictures.size(); ++j)
            EXPECT_FALSE (samePixels (pictures[i], pictures[j])) << "pictures " << i << " and " << j;
    }
}

TEST (EditorLayout, LogosFitTheirPictures)
{
    EditorUnderTest t (ProcessorForm::plugin);
    struct Case
    {
        const char* id;
        int width, height;
    };
    for (const auto& c : {Case{"makerLogo", 65, 22}, Case{"productLogo", 156, 32}})
    {
        SCOPED_TRACE (c.id);
        auto& logo = t.button (c.id);
        // Fitted style scales each picture into its button, whose bounds in the table differ from
        // the picture's size.
        EXPECT_EQ (logo.getStyle(), juce::DrawableButton::ImageFitted);
        EXPECT_EQ (imageOf (logo.getNormalImage()).getBounds(), juce::Rectangle<int> (c.width, c.height));
        // Logos do not toggle when clicked.
        EXPECT_FALSE (logo.getClickingTogglesState());
    }
}

TEST (EditorLayout, BackgroundIsOpaqueBlack)
{
    for (auto form : {ProcessorForm::plugin, ProcessorForm::standalone})
    {
        EditorUnderTest t (form);
        // The whole editor is rendered into an image and sampled at fixed points.
        const auto shot = t.editor->createComponentSnapshot (t.editor->getLocalBounds());
        // Corners and a gap between the columns, where no child draws; and the transparent corners of
        // the pictures of the radio button and the switch that are on, where no tint may show.
        std::vector<std::pair<int, int>> points{{0, 0}, {632, 0}, {0, 219}, {632, 219}, {170, 205}, {359, 54}};
        // Only the plug-in window has the mode toggle.
        if (form == ProcessorForm::plugin)
            points.push_back ({493, 113});
        for (auto [x, y] : points)
            EXPECT_EQ (shot.getPixelAt (x, y).getARGB(), 0xff000000u) << x << "," << y;
    }
}

TEST (EditorLayout, EmbeddedPicturesAreEightBitRgbaPngsOfTheirSizes)
{
    // The committed files that the build embeds.
    const auto root = juce::File (VOLANTRA_SOURCE_DIR);
    const auto artwork = root.getChildFile ("editor").getChildFile ("artwork");
    struct Case
    {
        const char* file;
        juce::uint32 width, height;
    };
    const Case cases[] = {
        {"VST_Settings_Button1.png", 12, 12},
        {"VST_Settings_Button2.png", 12, 12},
        {"b2_state1.png", 40, 17},
        {"b2_state1_d.png", 40, 17},
        {"b2_state2.png", 40, 17},
        {"b2_state2_d.png", 40, 17},
        {"Kavrilogo_small.png", 65, 22},
        {"volantralogo.png", 156, 32},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        juce::MemoryBlock data;
        ASSERT_TRUE (artwork.getChildFile (c.file).loadFileAsData (data));
        // 33 bytes is the 8-byte signature plus the whole first chunk: 4 for the length, 4 for the
        // type, 13 for the data, 4 for the checksum.
        ASSERT_GT (data.getSize(), (size_t)33);
        const auto* bytes = static_cast<const juce::uint8*> (data.getData());
        // PNG signature, then the IHDR chunk: width, height (big-endian), bit depth, colour type.
        EXPECT_EQ (juce::String::fromUTF8 ((const char*)bytes + 12, 4), "IHDR");
        // bigEndianInt reads four bytes most significant first: width at 16, height at 20.
        EXPECT_EQ (juce::ByteOrder::bigEndianInt (bytes + 16), c.width);
        EXPECT_EQ (juce::ByteOrder::bigEndianInt (bytes + 20), c.height);
        // Bit depth and colour type are the IHDR data's 9th and 10th bytes, right after width and
        // height.
        EXPECT_EQ (bytes[24], 8) << "bit depth";
        EXPECT_EQ (bytes[25], 6) << "colour type RGBA";
    }
}
