// What the window's controls do to the processor: the normalised values sent to the host, the
// normalisation recomputed after each change, and the Analyze/Render switch starting a measurement or
// a render. Expected values are the closed-form mappings of the parameter ranges and of the gain plan
// (gain in dB = target - measured loudness; limiter engaged when the predicted true peak exceeds the
// ceiling).

#include "EditorTestSupport.h"

#include <cmath>
#include <functional>
#include <vector>

using editortest::click;
using editortest::EditorUnderTest;
using editortest::makeResults;

namespace
{
float dbToGain (double db)
{
    return (float)std::pow (10.0, db / 20.0);
}

const ProcessorForm bothWindows[] = {ProcessorForm::plugin, ProcessorForm::standalone};
} // namespace

TEST (EditorControls, SliderMovesSendTheNormalisedValueOnce)
{
    struct Case
    {
        const char* id;
        int parameter;
        double value;
        float expected;  // (value - min) / (max - min)
        float tolerance; // 0: exact
    };
    const Case cases[] = {
        {"programLoudnessSlider", 0, -12.0, 1.0f, 0.0f}, // the maximum sends exactly 1
        {"programLoudnessSlider", 0, -20.0, 10.0f / 18.0f, 1e-6f},
        {"programLoudnessSlider", 0, -30.0, 0.0f, 2e-7f}, // the minimum, within float rounding
        {"shortTermSlider", 1, -12.0, 1.0f, 0.0f},
        {"shortTermSlider", 1, -25.0, 5.0f / 18.0f, 1e-6f},
        {"truePeakSlider", 2, 0.0, 1.0f, 0.0f},
        {"truePeakSlider", 2, -6.0, 0.5f, 1e-6f},
        {"truePeakSlider", 2, -12.0, 0.0f, 2e-7f},
        {"releaseTimeSlider", 3, 2.0, 1.0f, 0.0f},
        {"releaseTimeSlider", 3, 0.5, 0.475f / 1.975f, 1e-6f},
        {"releaseTimeSlider", 3, 0.025, 0.0f, 2e-7f},
        {"kneeWidthSlider", 4, 10.0, 1.0f, 0.0f},
        {"kneeWidthSlider", 4, 3.0, 0.3f, 1e-6f},
        {"kneeWidthSlider", 4, 0.0, 0.0f, 2e-7f},
    };
    for (auto form : bothWindows)
    {
        EditorUnderTest t (form);
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << c.id << " to " << c.value);
            t.host.changes.clear();
            t.slider (c.id).setValue (c.value, juce::sendNotificationSync); // as a drag does

            ASSERT_EQ (t.host.changes.size(), 1u);
            EXPECT_EQ (t.host.changes[0].index, c.parameter);
            if (c.tolerance == 0.0f)
                EXPECT_EQ (t.host.changes[0].value, c.expected);
            else
                EXPECT_NEAR (t.host.changes[0].value, c.expected, c.tolerance);
            EXPECT_EQ (t.processor.getParameterValue (c.parameter), t.host.changes[0].value);
        }
        EXPECT_EQ (t.host.gestures, 0) << "no change gestures are sent";
    }
}

TEST (EditorControls, EveryChangeRecomputesTheNormalisation)
{
    // Measured: short-term -15 LUFS, programme -30 LUFS, true peak -10 dBTP. Defaults: programme
    // target -23 LUFS, short-term target -20 LUFS, ceiling -1 dBTP.
    struct Step
    {
        const char* action;
        std::function<void (EditorUnderTest&)> act;
        float gain;
        bool limiterEngaged;
        float thresholdDb;
    };
    const Step steps[] = {
        {"switch to Render", [] (EditorUnderTest& t) { click (t.button ("modeToggle")); }, dbToGain (-23.0 + 30.0),
         false, -1.0f}, // -1 - (-10 + 7) = 2 dB of headroom
        {"programme target -20",
         [] (EditorUnderTest& t) { t.slider ("programLoudnessSlider").setValue (-20.0, juce::sendNotificationSync); },
         dbToGain (10.0), true, -1.0f}, // -10 + 10 = 0 dBTP predicted, over the -1 ceiling
        {"ceiling -6",
         [] (EditorUnderTest& t) { t.slider ("truePeakSlider").setValue (-6.0, juce::sendNotificationSync); },
         dbToGain (10.0), true, -6.0f},
        {"normalise short-term", [] (EditorUnderTest& t) { click (t.button ("mstlButton")); }, dbToGain (-20.0 + 15.0),
         false, -6.0f}, // -5 dB: -15 dBTP predicted
        {"short-term target -12",
         [] (EditorUnderTest& t) { t.slider ("shortTermSlider").setValue (-12.0, juce::sendNotificationSync); }, 1.0f,
         false, -6.0f}, // normalising short-term loudness never raises the level
        {"normalise programme", [] (EditorUnderTest& t) { click (t.button ("plButton")); }, dbToGain (10.0), true,
         -6.0f},
    };

    EditorUnderTest t (ProcessorForm::plugin);
    t.processor.setSourceMeasurement (makeResults (-8.0f, -15.0f, -30.0f, 6.0f, -10.0f));
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.action);
        step.act (t);
        const auto settings = t.processor.getPublishedRenderSettings();
        EXPECT_NEAR (settings.gain, step.gain, step.gain * 1e-5f);
        EXPECT_EQ (settings.limiterEngaged, step.limiterEngaged);
        EXPECT_NEAR (settings.thresholdDb, step.thresholdDb, 1e-5f);
    }

    // The limiter settings follow their sliders too.
    t.slider ("kneeWidthSlider").setValue (3.0, juce::sendNotificationSync);
    t.slider ("releaseTimeSlider").setValue (0.5, juce::sendNotificationSync);
    EXPECT_NEAR (t.processor.getPublishedRenderSettings().kneeDb, 3.0f, 1e-5f);
    EXPECT_NEAR (t.processor.getPublishedRenderSettings().releaseSeconds, 0.5f, 1e-5f);
}

TEST (EditorControls, RadioClicksAlwaysSendTheStateOfProgrammeLoudness)
{
    for (auto form : bothWindows)
    {
        EditorUnderTest t (form);
        auto& pl = t.button ("plButton");
        auto& mstl = t.button ("mstlButton");

        // The group reports the button it switches off before the clicked one is on; every report
        // sends the state of PL at that moment, so the last value sent is always the final choice.
        struct Step
        {
            juce::Button* clicked;
            const char* name;
            std::vector<float> sent;
            int selector;
        };
        const Step steps[] = {
            {&mstl, "MSTL while PL is on", {1.0f, 1.0f}, 1}, // PL is off already at the first report
            {&mstl, "MSTL again", {1.0f}, 1},                // an already-on radio reports again
            {&pl, "PL while MSTL is on", {1.0f, 0.0f}, 0},   // PL is not yet on at the first report
            {&pl, "PL again", {0.0f}, 0},
        };
        for (const auto& step : steps)
        {
            SCOPED_TRACE (step.name);
            t.host.changes.clear();
            click (*step.clicked);
            ASSERT_EQ (t.host.changes.size(), step.sent.size());
            for (size_t i = 0; i < step.sent.size(); ++i)
            {
                EXPECT_EQ (t.host.changes[i].index, 5);
                EXPECT_EQ (t.host.changes[i].value, step.sent[i]) << "report " << i;
            }
            EXPECT_EQ (t.processor.programLoudnessOrMaxShortTermNormalization.load(), step.selector);
            EXPECT_EQ (pl.getToggleState(), step.selector == 0);
            EXPECT_EQ (mstl.getToggleState(), step.selector != 0);
        }
    }
}

namespace
{
void expectModeLabels (EditorUnderTest& t, bool analyzeActive)
{
    auto& analyze = t.label ("analyzeLabel");
    auto& render = t.label ("renderLabel");
    auto& active = analyzeActive ? analyze : render;
    auto& inactive = analyzeActive ? render : analyze;
    EXPECT_EQ (active.findColour (juce::Label::textColourId).getARGB(), 0xffffffffu);
    EXPECT_FALSE (active.getFont().isItalic());
    EXPECT_EQ (inactive.findColour (juce::Label::textColourId).getARGB(), 0xff555555u);
    EXPECT_TRUE (inactive.getFont().isItalic());
    EXPECT_FLOAT_EQ (active.getFont().getHeight(), 19.0f);
    EXPECT_FLOAT_EQ (inactive.getFont().getHeight(), 19.0f);
}
} // namespace

TEST (EditorControls, ModeToggleStartsRenderAndRestartsAnalysis)
{
    EditorUnderTest t (ProcessorForm::plugin);
    const auto measured = makeResults (-8.0f, -15.0f, -30.0f, 6.0f, -10.0f);
    t.processor.results.store (measured);
    t.processor.setSourceMeasurement (measured);
    auto& toggle = t.button ("modeToggle");
    ASSERT_TRUE (toggle.getToggleState());
    expectModeLabels (t, true);

    click (toggle);
    EXPECT_FALSE (toggle.getToggleState());
    EXPECT_EQ (t.processor.processingMode.load(), (int)ProcessingMode::render);
    EXPECT_NEAR (t.processor.getPublishedRenderSettings().gain, dbToGain (7.0), 1e-4f);
    EXPECT_TRUE (t.processor.results.load() == measured) << "render keeps the analysis it normalises";
    expectModeLabels (t, false);

    click (toggle);
    EXPECT_TRUE (toggle.getToggleState());
    EXPECT_EQ (t.processor.processingMode.load(), (int)ProcessingMode::analyze);
    t.processSilentBlock(); // the audio thread restarts the measurement
    EXPECT_TRUE (t.processor.results.load() == LoudnessResults{}) << "analysis starts from nothing measured";
    expectModeLabels (t, true);

    EXPECT_TRUE (t.host.changes.empty()) << "the mode is not a host parameter";
}

TEST (EditorControls, ModeToggleIsBuiltFromTheProcessorsMode)
{
    // A window reopened during a render shows Render, and its first click goes back to Analyze.
    EditorUnderTest t (ProcessorForm::plugin, true);
    auto& toggle = t.button ("modeToggle");
    EXPECT_FALSE (toggle.getToggleState());
    expectModeLabels (t, false);

    t.processor.results.store (makeResults (-8.0f, -15.0f, -30.0f, 6.0f, -10.0f));
    click (toggle);
    EXPECT_EQ (t.processor.processingMode.load(), (int)ProcessingMode::analyze);
    t.processSilentBlock();
    EXPECT_TRUE (t.processor.results.load() == LoudnessResults{});
    expectModeLabels (t, true);
}

TEST (EditorControls, StandaloneWindowHasNoModeToggle)
{
    EditorUnderTest t (ProcessorForm::standalone);
    for (auto* id : {"modeToggle", "analyzeLabel", "renderLabel"})
        EXPECT_EQ (t.panel().findChildWithID (id), nullptr) << id;
}
