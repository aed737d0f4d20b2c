// The 50 ms refresh: measurement texts, controls following the host without answering it, the enable
// rules of both windows, and the desktop program's status line.

#include "EditorTestSupport.h"

#include "editor/MeasurementFormat.h"

using editortest::EditorUnderTest;
using editortest::makeResults;

// Each row pins one display rule of formatMeasurement: anything at or below the floor reads "-",
// and anything above it gets one decimal, rounded half away from zero. For example, -59.96 is
// above the -60 floor, so it shows the number, which rounds to "-60.0", and 12.96 rounds up and
// carries into "13.0".
TEST (MeasurementFormat, OneDecimalHalfAwayFromZeroAndADashForNothingMeasured)
{
    // One row holds the input, the exact expected text, and a note that is printed on failure and
    // names the rule the row guards.
    struct Case
    {
        float value;
        const char* text;
        const char* catches;
    };
    const Case cases[] = {
        {-70.0f, "-", "the processor's not-measured value"},
        {-60.0f, "-", "the display floor itself counts as not measured"},
        {-59.96f, "-60.0", "just above the floor rounds to the floor's text"},
        {-0.04f, "-0.0", "a negative value keeps its sign when it rounds to zero"},
        {0.0f, "0.0", "a loudness range of zero is a measurement"},
        {-23.04f, "-23.0", "rounding down"},
        {7.25f, "7.3", "an exact tie goes away from zero, not to even"},
        {-7.25f, "-7.3", "ties of negative values go away from zero too"},
        {0.35f, "0.3", "0.35f is 0.3499999940..., below the tie"},
        {12.96f, "13.0", "rounding carries into the units"},
        {-100.0f, "-", "below the floor"},
    };
    for (const auto& c : cases)
        EXPECT_EQ (formatMeasurement (c.value), juce::String (c.text)) << c.catches;

    // Non-finite inputs are not measurements either, so they read "-" like the floor.
    EXPECT_EQ (formatMeasurement (std::numeric_limits<float>::quiet_NaN()), "-");
    EXPECT_EQ (formatMeasurement (std::numeric_limits<float>::infinity()), "-");
}

// Both forms are run because the plug-in window and the desktop window share these value labels.
TEST (EditorRefresh, ValueLabelsShowTheProcessorsResults)
{
    for (auto form : {ProcessorForm::plugin, ProcessorForm::standalone})
    {
        EditorUnderTest t (form);
        const char* ids[] = {"programLoudnessValue", "shortTermValue", "momentaryValue", "loudnessRangeValue",
                             "truePeakValue"};

        // Nothing measured yet: every value reads "-" (the construction texts are gone).
        t.tick();
        for (auto* id : ids)
            EXPECT_EQ (t.label (id).getText(), "-") << id;

        // Each label shows its own field (five distinct values catch a swapped pair).
        t.processor.results.store (makeResults (-6.84f, -8.27f, -9.63f, 5.25f, -0.04f));
        t.tick();
        const char* texts[] = {"-9.6", "-8.3", "-6.8", "5.3", "-0.0"};
        for (size_t i = 0; i < 5; ++i)
            EXPECT_EQ (t.label (ids[i]).getText(), juce::String (texts[i])) << ids[i];
    }
}

// The fixture stops the timer, so this restarts it and runs the real message loop for four periods
// without a manual tick. The expected "-12.0" is the program field, the third argument of
// makeResults.
TEST (EditorRefresh, TimerRefreshesWithinItsPeriod)
{
    EditorUnderTest t (ProcessorForm::plugin);
    t.editor->startTimer (AnalizeAudioProcessorEditor::refreshPeriodMs);
    t.processor.results.store (makeResults (-10.0f, -11.0f, -12.0f, 3.0f, -1.5f));
    editortest::runMessageLoopFor (4 * AnalizeAudioProcessorEditor::refreshPeriodMs);
    EXPECT_EQ (t.label ("programLoudnessValue").getText(), "-12.0");
}

// The rows imply a -30 to -12 range for programLoudnessSlider, so 0.61 gives -30 + 0.61 * 18 =
// -19.02. For releaseTimeSlider they imply 0.025 to 2.0, so 0.2 gives 0.025 + 0.2 * 1.975 = 0.42.
TEST (EditorRefresh, ControlsFollowTheHostWithoutAnsweringIt)
{
    struct Case
    {
        const char* id;
        int parameter;
        float normalised;
        double sliderValue; // min + p (max - min), then snapped to the slider's step
    };
    const Case cases[] = {
        {"programLoudnessSlider", 0, 1.0f, -12.0},
        {"shortTermSlider", 1, 0.0f, -30.0},
        {"truePeakSlider", 2, 0.5f, -6.0},
        {"releaseTimeSlider", 3, 1.0f, 2.0},
        {"kneeWidthSlider", 4, 0.3f, 3.0},
        {"programLoudnessSlider", 0, 0.61f, -19.0}, // -19.02 snaps to the 1 LU step
        {"releaseTimeSlider", 3, 0.2f, 0.425},      // 0.42 s snaps to the 0.025 s step
    };
    for (auto form : {ProcessorForm::plugin, ProcessorForm::standalone})
    {
        EditorUnderTest t (form);
        // All rows share one editor in sequence, so the second programLoudnessSlider row also
        // checks that a later host value replaces the earlier one.
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.id);
            // The check at the end counts every change the listener saw, so neither this call nor
            // the slider update made by the tick may report a value back.
            t.processor.setParameterValue (c.parameter, c.normalised); // host automation
            t.tick();
            EXPECT_NEAR (t.slider (c.id).getValue(), c.sliderValue, 1e-6);
        }

        // The selector: the processor keeps it truncated, so only 1 and above select MSTL.
        struct Selector
        {
            float hostValue;
            bool mstl;
        };
        // 0.99 truncates to 0, which selects PL. 2.5 truncates to 2, which still counts as 1 and
        // above, so it selects MSTL.
        for (auto s : {Selector{1.0f, true}, Selector{0.99f, false}, Selector{2.5f, true}, Selector{0.0f, false}})
        {
            SCOPED_TRACE (s.hostValue);
            t.processor.setParameterValue (5, s.hostValue);
            t.tick();
            // Both radio buttons are checked, so a refresh that sets one without clearing the
            // other fails.
            EXPECT_EQ (t.button ("mstlButton").getToggleState(), s.mstl);
            EXPECT_EQ (t.button ("plButton").getToggleState(), !s.mstl);
        }

        EXPECT_TRUE (t.host.changes.empty()) << "the refresh sent " << t.host.changes.size() << " values back";
    }
}

// Only the render mode with a running transport (the last row) disables the seven controls, and
// the mode toggle stays enabled in every row.
TEST (EditorRefresh, PluginControlsLockOnlyWhileARenderPlays)
{
    struct Case
    {
        bool renderMode;
        int transportActive;
        bool enabled;
    };
    const Case cases[] = {
        {false, 0, true},
        {false, 1, true},
        {true, 0, true},
        {true, 1, false},
    };
    const char* controls[] = {"programLoudnessSlider", "shortTermSlider", "truePeakSlider", "releaseTimeSlider",
                              "kneeWidthSlider",       "plButton",        "mstlButton"};

    EditorUnderTest t (ProcessorForm::plugin);
    auto& toggle = t.button ("modeToggle");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << (c.renderMode ? "render" : "analyze") << ", transport "
                                         << c.transportActive);
        // As this comparison implies, an on toggle means Analyze, so the toggle is clicked when
        // its state equals the wanted render flag. The state carries over between rows: the third
        // row clicks from on to off, and the fourth needs no click.
        if (toggle.getToggleState() == c.renderMode)
            editortest::click (toggle);
        t.processor.transportActive.store (c.transportActive);
        t.tick();
        for (auto* id : controls)
            EXPECT_EQ (t.panel().findChildWithID (id)->isEnabled(), c.enabled) << id;
        EXPECT_TRUE (toggle.isEnabled()) << "the way out of a render is always open";
    }
}

// beginRender changes the processor's mode directly. The tick must leave the toggle on and the
// Analyze label opaque white, which means the window's mode display is driven only by its own
// clicks.
TEST (EditorRefresh, RefreshNeverMovesTheModeToggle)
{
    EditorUnderTest t (ProcessorForm::plugin);
    t.processor.beginRender(); // not through the window
    t.tick();
    EXPECT_TRUE (t.button ("modeToggle").getToggleState());
    EXPECT_EQ (t.label ("analyzeLabel").findColour (juce::Label::textColourId).getARGB(), 0xffffffffu);
}

// The rows return to idle at the end to check that the bar hides again and the controls unlock
// after a render.
TEST (EditorRefresh, StandaloneStatusLineFollowsThePass)
{
    struct Case
    {
        PassStatus status;
        const char* label;
        bool barVisible;
        bool controlsEnabled;
    };
    const Case cases[] = {
        {PassStatus::idle, "", false, true},
        {PassStatus::analyzing, "Analyzing", true, true},
        {PassStatus::rendering, "Rendering", true, false},
        {PassStatus::idle, "", false, true},
    };

    EditorUnderTest t (ProcessorForm::standalone);
    // Before the first tick the label still holds its construction text.
    EXPECT_EQ (t.label ("statusLabel").getText(), "TempText");
    const char* controls[] = {"programLoudnessSlider", "shortTermSlider", "truePeakSlider", "releaseTimeSlider",
                              "kneeWidthSlider",       "plButton",        "mstlButton"};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        t.processor.passStatus.store ((int)c.status);
        // The progress value is the same in every row, because only the bar's visibility is
        // checked.
        t.processor.passProgress.store (0.25);
        // The transport flag has no say in the desktop program's window.
        t.processor.transportActive.store (1);
        t.tick();
        EXPECT_EQ (t.label ("statusLabel").getText(), juce::String (c.label));
        EXPECT_EQ (t.find<juce::ProgressBar> ("progressBar").isVisible(), c.barVisible);
        for (auto* id : controls)
            EXPECT_EQ (t.panel().findChildWithID (id)->isEnabled(), c.controlsEnabled) << id;
    }
}

// showMessage writes the status line at once. A running pass replaces it with the pass name, and
// showMessage({}) clears it again.
TEST (EditorRefresh, ProgramMessagesShowBetweenPassesWithoutTheBar)
{
    EditorUnderTest t (ProcessorForm::standalone);
    auto& status = t.label ("statusLabel");
    auto& bar = t.find<juce::ProgressBar> ("progressBar");

    t.editor->showMessage ("Cannot read song.wav");
    EXPECT_EQ (status.getText(), "Cannot read song.wav") << "shown at once, not at the next tick";
    EXPECT_FALSE (bar.isVisible());
    t.tick();
    EXPECT_EQ (status.getText(), "Cannot read song.wav") << "the tick keeps it while no pass runs";

    t.processor.passStatus.store ((int)PassStatus::analyzing);
    t.tick();
    EXPECT_EQ (status.getText(), "Analyzing");
    EXPECT_TRUE (bar.isVisible());

    t.processor.passStatus.store ((int)PassStatus::idle);
    // This clears the program message so that the idle tick leaves an empty status line.
    t.editor->showMessage ({});
    t.tick();
    EXPECT_EQ (status.getText(), "");
    EXPECT_FALSE (bar.isVisible());
}

TEST (EditorRefresh, RestoredMeasurementIsShownAndMarkedUntilTheNextAnalysis)
{
    EditorUnderTest t (ProcessorForm::plugin);
    // The header is found by position, as the panel's first child, because the helpers look
    // components up by ID only.
    auto* sourceHeader = dynamic_cast<juce::Label*> (t.panel().getChildComponent (0));
    ASSERT_NE (sourceHeader, nullptr);
    t.tick();
    EXPECT_EQ (sourceHeader->getText(), "Source");

    // Settings saved with a measurement (a session, a preset, a copied plug-in).
    juce::XmlElement settings ("MYPLUGINSETTINGS");
    settings.setAttribute ("MeasuredProgramLoudness", -16.5);
    settings.setAttribute ("MeasuredMomentaryLoudness", -9.0);
    settings.setAttribute ("MeasuredShortTermLoudness", -12.0);
    settings.setAttribute ("MeasuredLoudnessRange", 7.5);
    settings.setAttribute ("MeasuredMaxTruePeak", -0.5);
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (settings, blob);
    // The Measured* attributes are what mark the state as carrying a measurement, and that is what
    // makes the tick show "Saved".
    t.processor.setStateInformation (blob.getData(), (int)blob.getSize());
    t.tick();
    EXPECT_EQ (sourceHeader->getText(), "Saved");
    EXPECT_EQ (t.label ("programLoudnessValue").getText(), "-16.5");
    EXPECT_EQ (t.label ("truePeakValue").getText(), "-0.5");

    // A new analysis takes the table back.
    t.processor.beginAnalysis();
    // beginAnalysis only makes a request, and the processor acts on it at its next block, so one
    // block has to run before the table resets to "-" and the header returns to "Source".
    t.processSilentBlock();
    t.tick();
    EXPECT_EQ (sourceHeader->getText(), "Source");
    EXPECT_EQ (t.label ("programLoudnessValue").getText(), "-");
}
