#include "AnalizeAudioProcessorEditor.h"

#include "MeasurementFormat.h"

#include <BinaryData.h>

namespace
{
const juce::Colour background{0xff000000};
const juce::Colour labelText{0xffffffff};
const juce::Colour inactiveModeText{0xff555555};
const juce::Colour sliderBackground{0xffd3d3d3};

constexpr float labelFontHeight = 14.0f;
constexpr float modeFontHeight = 19.0f;

// Every table label is 60 pixels high, which centres its text 30 pixels below its top edge: on the
// line of the 15-pixel slider or 12-pixel radio button of its row, 21 pixels further down.
constexpr int labelHeight = 60;

// The five target sliders in parameter order: physical range, step and where each sits.
struct SliderLayout
{
    double minimum, maximum, interval, skew, initialValue;
    int x, y;
};
constexpr int sliderWidth = 35, sliderHeight = 15;
constexpr SliderLayout sliderLayouts[] = {
    {-30.0, -12.0, 1.0, 1.0, -23.0, 246, 54}, // target programme loudness, LUFS
    {-30.0, -12.0, 1.0, 1.0, -20.0, 246, 74}, // target maximum short-term loudness, LUFS
    {-12.0, 0.0, 1.0, 1.0, -1.0, 246, 161},   // target maximum true peak, dBTP
    {0.025, 2.0, 0.025, 0.5, 0.05, 451, 161}, // limiter release time, s
    {0.0, 10.0, 1.0, 1.0, 6.0, 451, 181},     // limiter knee width, dB
};

// Normalised parameter from a slider value, in single precision and arranged so that the maximum
// gives exactly 1.0 (a host shows the top of the range, not 0.99999994).
float toNormalised (double sliderValue, const SliderLayout& layout)
{
    const auto maximum = (float)layout.maximum;
    const float c = 1.0f / (maximum - (float)layout.minimum);
    return (float)sliderValue * c + (1.0f - c * maximum);
}

// The inverse, with the same single-precision span, so that p = 1 gives exactly the maximum.
double fromNormalised (float p, const SliderLayout& layout)
{
    const auto maximum = (float)layout.maximum;
    const float span = maximum - (float)layout.minimum;
    return (double)(p * span + (maximum - span));
}

juce::Image decodePng (const void* data, int size)
{
    return juce::ImageCache::getFromMemory (data, size);
}

juce::String passStatusText (PassStatus status)
{
    switch (status)
    {
        case PassStatus::analyzing:
            return "Analyzing";
        case PassStatus::rendering:
            return "Rendering";
        case PassStatus::idle:
            break;
    }
    return {};
}
} // namespace

AnalizeAudioProcessorEditor::AnalizeAudioProcessorEditor (AnalizeAudioProcessor& p)
    : juce::AudioProcessorEditor (p)
    , processor (p)
    , standaloneWindow (p.getForm() == ProcessorForm::standalone)
{
    setLookAndFeel (&lookAndFeel);
    const int height = standaloneWindow ? standaloneHeight : pluginHeight;
    setSize (editorWidth, height);

    mainPanel.setBounds (0, 0, editorWidth, height);
    addAndMakeVisible (mainPanel);

    radioOffImage = decodePng (BinaryData::VST_Settings_Button1_png, BinaryData::VST_Settings_Button1_pngSize);
    radioOnImage = decodePng (BinaryData::VST_Settings_Button2_png, BinaryData::VST_Settings_Button2_pngSize);
    toggleOffImage = decodePng (BinaryData::b2_state1_png, BinaryData::b2_state1_pngSize);
    toggleOffPressedImage = decodePng (BinaryData::b2_state1_d_png, BinaryData::b2_state1_d_pngSize);
    toggleOnImage = decodePng (BinaryData::b2_state2_png, BinaryData::b2_state2_pngSize);
    toggleOnPressedImage = decodePng (BinaryData::b2_state2_d_png, BinaryData::b2_state2_d_pngSize);
    radioOff.setImage (radioOffImage);
    radioOn.setImage (radioOnImage);
    toggleOff.setImage (toggleOffImage);
    toggleOffPressed.setImage (toggleOffPressedImage);
    toggleOn.setImage (toggleOnImage);
    toggleOnPressed.setImage (toggleOnPressedImage);

    programLoudnessSlider.setComponentID ("programLoudnessSlider");
    shortTermSlider.setComponentID ("shortTermSlider");
    truePeakSlider.setComponentID ("truePeakSlider");
    releaseTimeSlider.setComponentID ("releaseTimeSlider");
    kneeWidthSlider.setComponentID ("kneeWidthSlider");
    programLoudnessValue.setComponentID ("programLoudnessValue");
    shortTermValue.setComponentID ("shortTermValue");
    momentaryValue.setComponentID ("momentaryValue");
    loudnessRangeValue.setComponentID ("loudnessRangeValue");
    truePeakValue.setComponentID ("truePeakValue");
    plButton.setComponentID ("plButton");
    mstlButton.setComponentID ("mstlButton");
    modeToggle.setComponentID ("modeToggle");
    analyzeLabel.setComponentID ("analyzeLabel");
    renderLabel.setComponentID ("renderLabel");
    makerLogo.setComponentID ("makerLogo");
    productLogo.setComponentID ("productLogo");
    progressBar.setComponentID ("progressBar");
    statusLabel.setComponentID ("statusLabel");
    captions[0].setComponentID ("measurementHeading");

    // The table, in the order in which its parts are stacked.
    addLabel (captions[0], {185, 0, 60, labelHeight}, "Source", labelFontHeight);
    addLabel (captions[1], {240, 0, 60, labelHeight}, "Target", labelFontHeight);
    addLabel (captions[2], {291, 0, 60, labelHeight}, "Units", labelFontHeight);
    addLabel (captions[3], {345, 0, 60, labelHeight}, "Correct", labelFontHeight);

    addLabel (captions[4], {15, 33, 140, labelHeight}, "Program Loudness", labelFontHeight);
    addTargetSlider (programLoudnessSlider, 0);
    addLabel (programLoudnessValue, {190, 33, 60, labelHeight}, "7.43", labelFontHeight);
    addLabel (captions[5], {291, 33, 60, labelHeight}, "LUFS", 15.0f);
    addSourceButton (plButton, {359, 54, 12, 12});

    addLabel (captions[6], {15, 53, 180, labelHeight}, "Max. Short Term Loudness", labelFontHeight);
    addTargetSlider (shortTermSlider, 1);
    addLabel (shortTermValue, {190, 53, 60, labelHeight}, "6.43", labelFontHeight);
    addLabel (captions[7], {291, 53, 60, labelHeight}, "LUFS", labelFontHeight);
    addSourceButton (mstlButton, {359, 74, 12, 12});

    addLabel (captions[8], {15, 73, 180, labelHeight}, "Max. Momentary Loudness", labelFontHeight);
    addLabel (momentaryValue, {190, 73, 60, labelHeight}, "5.43", labelFontHeight);
    addLabel (captions[9], {291, 73, 60, labelHeight}, "LUFS", labelFontHeight);

    addLabel (captions[10], {15, 93, 100, labelHeight}, "Loudness Range", labelFontHeight);
    addLabel (loudnessRangeValue, {190, 93, 60, labelHeight}, "4.43", labelFontHeight);
    addLabel (captions[11], {291, 93, 60, labelHeight}, "LU", labelFontHeight);

    addLabel (captions[12], {15, 140, 100, labelHeight}, "Max. True Peak", labelFontHeight);
    addTargetSlider (truePeakSlider, 2);
    addLabel (truePeakValue, {190, 140, 60, labelHeight}, "5.43", labelFontHeight);
    addLabel (captions[13], {291, 140, 60, labelHeight}, "dBTP", labelFontHeight);

    addLabel (captions[14], {345, 140, 140, labelHeight}, "Release Time", labelFontHeight);
    addTargetSlider (releaseTimeSlider, 3);
    addLabel (captions[15], {501, 140, 140, labelHeight}, "sec", labelFontHeight);

    addLabel (captions[16], {345, 160, 140, labelHeight}, "Knee Width", labelFontHeight);
    addTargetSlider (kneeWidthSlider, 4);
    addLabel (captions[17], {501, 160, 140, labelHeight}, "dBTP", labelFontHeight);

    if (standaloneWindow)
    {
        // The desktop program's passes set the mode; its window shows their status instead.
        progressBar.setColour (juce::ProgressBar::foregroundColourId, accentColour);
        progressBar.setBounds (120, 220, 180, 20);
        mainPanel.addAndMakeVisible (progressBar);

        statusLabel.setBounds (10, 210, 100, 40);
        statusLabel.setJustificationType (juce::Justification::centred);
        statusLabel.setColour (juce::Label::textColourId, labelText);
        statusLabel.setText ("TempText", juce::dontSendNotification);
        statusLabel.setInterceptsMouseClicks (false, false);
        mainPanel.addAndMakeVisible (statusLabel);
    }
    else
    {
        addLabel (analyzeLabel, {416, 93, 140, labelHeight}, "Analyze", modeFontHeight);
        addModeToggle();
        addLabel (renderLabel, {541, 93, 140, labelHeight}, "Render", modeFontHeight);
    }

    plButton.setRadioGroupId (sourceRadioGroup);
    mstlButton.setRadioGroupId (sourceRadioGroup);

    // A window opened while the processor renders must say so, or its first click would do the
    // opposite of what it shows.
    const bool analyzing = processor.processingMode.load() == (int)ProcessingMode::analyze;
    modeToggle.setToggleState (analyzing, juce::dontSendNotification);
    showMode (analyzing);

    plButton.setToggleState (true, juce::dontSendNotification);

    for (const auto& target : targetSliders)
        target.slider->setValue (sliderLayouts[target.parameterIndex].initialValue, juce::dontSendNotification);

    addLogo (makerLogo, makerLogoDrawable, makerLogoImage, BinaryData::Kavrilogo_small_png,
             BinaryData::Kavrilogo_small_pngSize, {478, 47, 60, 22});
    addLogo (productLogo, productLogoDrawable, productLogoImage, BinaryData::volantralogo_png,
             BinaryData::volantralogo_pngSize, {432, 73, 153, 30});

    // The sliders made their text boxes with the default look while they were still members without a
    // parent: have every child take the window's look now that all hang below it.
    sendLookAndFeelChange();

    setWantsKeyboardFocus (false);
    startTimer (refreshPeriodMs);
}

AnalizeAudioProcessorEditor::~AnalizeAudioProcessorEditor()
{
    stopTimer();
    setLookAndFeel (nullptr);
}

//==============================================================================
void AnalizeAudioProcessorEditor::addLabel (juce::Label& label, juce::Rectangle<int> bounds, const juce::String& text,
                                            float fontHeight)
{
    label.setColour (juce::Label::textColourId, labelText);
    label.setBounds (bounds);
    label.setFont (juce::Font (fontHeight));
    label.setText (text, juce::dontSendNotification);
    // A label's tall rectangle overlaps the controls of its row: it must never take their clicks.
    label.setInterceptsMouseClicks (false, false);
    mainPanel.addAndMakeVisible (label);
}

void AnalizeAudioProcessorEditor::addTargetSlider (juce::Slider& slider, int parameterIndex)
{
    const auto& layout = sliderLayouts[parameterIndex];
    slider.setRange (layout.minimum, layout.maximum, layout.interval);
    slider.setColour (juce::Slider::backgroundColourId, sliderBackground);
    slider.setColour (juce::Slider::thumbColourId, accentColour);
    slider.setSliderStyle (juce::Slider::LinearBar);
    slider.setBounds (layout.x, layout.y, sliderWidth, sliderHeight);
    if (layout.skew != 1.0)
        slider.setSkewFactor (layout.skew);
    slider.setTextBoxIsEditable (false);
    slider.addListener (this);
    mainPanel.addAndMakeVisible (slider);
}

void AnalizeAudioProcessorEditor::addSourceButton (juce::DrawableButton& button, juce::Rectangle<int> bounds)
{
    button.setBounds (bounds);
    button.setImages (&radioOff, nullptr, nullptr, nullptr, &radioOn);
    button.setClickingTogglesState (true);
    button.addListener (this);
    mainPanel.addAndMakeVisible (button);
}

void AnalizeAudioProcessorEditor::addModeToggle()
{
    modeToggle.setBounds (493, 113, 40, 17);
    modeToggle.setImages (&toggleOff, nullptr, &toggleOffPressed, nullptr, &toggleOn, nullptr, &toggleOnPressed);
    modeToggle.setClickingTogglesState (true);
    modeToggle.setWantsKeyboardFocus (false);
    modeToggle.addListener (this);
    mainPanel.addAndMakeVisible (modeToggle);
}

void AnalizeAudioProcessorEditor::addLogo (juce::DrawableButton& logo, juce::DrawableImage& drawable,
                                           juce::Image& image, const void* png, int pngSize,
                                           juce::Rectangle<int> bounds)
{
    image = decodePng (png, pngSize);
    drawable.setImage (image);
    logo.setImages (&drawable);
    logo.setBounds (bounds);
    mainPanel.addAndMakeVisible (logo);
}

//==============================================================================
void AnalizeAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (background);
}

void AnalizeAudioProcessorEditor::showMode (bool analyze)
{
    auto& active = analyze ? analyzeLabel : renderLabel;
    auto& inactive = analyze ? renderLabel : analyzeLabel;
    active.setColour (juce::Label::textColourId, labelText);
    active.setFont (juce::Font (modeFontHeight, juce::Font::plain));
    inactive.setColour (juce::Label::textColourId, inactiveModeText);
    inactive.setFont (juce::Font (modeFontHeight, juce::Font::italic));
}

void AnalizeAudioProcessorEditor::buttonClicked (juce::Button* button)
{
    if (button == &modeToggle)
    {
        // The toggle has already flipped: on is Analyze, off is Render.
        const bool analyze = modeToggle.getToggleState();
        showMode (analyze);
        if (analyze)
            processor.beginAnalysis();
        else
            processor.beginRender();
    }
    else if (button == &plButton || button == &mstlButton)
    {
        // The radio group reports the button it switches off before the clicked one is on. Every
        // report sends the state of plButton at that moment, so the last value the host gets is the
        // final choice.
        processor.setParameterNotifyingHost (5, plButton.getToggleState() ? 0.0f : 1.0f);
        processor.updateNormalization();
    }
}

void AnalizeAudioProcessorEditor::sliderValueChanged (juce::Slider* slider)
{
    for (const auto& target : targetSliders)
    {
        if (target.slider != slider)
            continue;
        const auto p = toNormalised (slider->getValue(), sliderLayouts[target.parameterIndex]);
        processor.setParameterNotifyingHost (target.parameterIndex, p);
        processor.updateNormalization();
        return;
    }
}

//==============================================================================
void AnalizeAudioProcessorEditor::setControlsEnabled (bool enabled)
{
    for (const auto& target : targetSliders)
        target.slider->setEnabled (enabled);
    plButton.setEnabled (enabled);
    mstlButton.setEnabled (enabled);
}

void AnalizeAudioProcessorEditor::timerCallback()
{
    // A measurement restored with the settings (a session, a preset, a copied plug-in) is what renders
    // are planned from: the table shows it, headed "Saved" instead of "Source", until an analysis
    // replaces it.
    const bool restored = processor.isSourceMeasurementRestored();
    lastResults = restored ? processor.getSourceMeasurement() : processor.results.load();
    showHeading (restored);
    lastParameters.programLoudnessTarget = processor.programLoudnessTarget.load();
    lastParameters.maxShortTermLoudnessTarget = processor.maxShortTermLoudnessTarget.load();
    lastParameters.maxTruePeakTarget = processor.maxTruePeakTarget.load();
    lastParameters.limiterReleaseTime = processor.limiterReleaseTime.load();
    lastParameters.limiterKneeWidth = processor.limiterKneeWidth.load();
    lastParameters.programLoudnessOrMaxShortTermNormalization =
        processor.programLoudnessOrMaxShortTermNormalization.load();

    const auto status = (PassStatus)processor.passStatus.load();
    if (standaloneWindow)
    {
        setControlsEnabled (status != PassStatus::rendering);
    }
    else
    {
        // While the host plays a render, the settings that shape it must stay as they are.
        const bool renderRunning = processor.transportActive.load() != 0 && !modeToggle.getToggleState();
        setControlsEnabled (!renderRunning);
    }

    programLoudnessValue.setText (formatMeasurement (lastResults.programLoudness), juce::dontSendNotification);
    shortTermValue.setText (formatMeasurement (lastResults.maxShortTermLoudness), juce::dontSendNotification);
    momentaryValue.setText (formatMeasurement (lastResults.maxMomentaryLoudness), juce::dontSendNotification);
    loudnessRangeValue.setText (formatMeasurement (lastResults.loudnessRange), juce::dontSendNotification);
    truePeakValue.setText (formatMeasurement (lastResults.maxTruePeak), juce::dontSendNotification);

    const float normalised[] = {lastParameters.programLoudnessTarget, lastParameters.maxShortTermLoudnessTarget,
                                lastParameters.maxTruePeakTarget, lastParameters.limiterReleaseTime,
                                lastParameters.limiterKneeWidth};
    for (const auto& target : targetSliders)
        target.slider->setValue (
            fromNormalised (normalised[target.parameterIndex], sliderLayouts[target.parameterIndex]),
            juce::dontSendNotification);

    // Setting one on switches the other off through the radio group, also without notification.
    if (lastParameters.programLoudnessOrMaxShortTermNormalization != 0)
        mstlButton.setToggleState (true, juce::dontSendNotification);
    else
        plButton.setToggleState (true, juce::dontSendNotification);

    if (standaloneWindow)
        refreshStatus (status);
}

void AnalizeAudioProcessorEditor::refreshStatus (PassStatus status)
{
    // The pass status arrives as a code in one atomic; its texts are made here, on the message thread,
    // so no string ever crosses from the worker thread.
    const bool passRunning = status == PassStatus::analyzing || status == PassStatus::rendering;

    progress = processor.passProgress.load();
    statusLabel.setText (passRunning ? passStatusText (status) : programMessage, juce::dontSendNotification);
    progressBar.setVisible (passRunning);

    // A message says why something failed and must be read whole: it takes the width of the window
    // that the progress bar and the pass status leave free when no pass runs.
    const bool showsMessage = !passRunning && programMessage.isNotEmpty();
    statusLabel.setBounds (showsMessage ? juce::Rectangle<int> (10, 210, editorWidth - 20, 40)
                                        : juce::Rectangle<int> (10, 210, 100, 40));
    statusLabel.setJustificationType (showsMessage ? juce::Justification::centredLeft : juce::Justification::centred);
}

void AnalizeAudioProcessorEditor::setMeasurementHeading (const juce::String& heading)
{
    measurementHeading = heading;
    showHeading (processor.isSourceMeasurementRestored());
}

void AnalizeAudioProcessorEditor::showHeading (bool restored)
{
    captions[0].setText (restored                          ? juce::String ("Saved")
                         : measurementHeading.isNotEmpty() ? measurementHeading
                                                           : juce::String ("Source"),
                         juce::dontSendNotification);
}

void AnalizeAudioProcessorEditor::showMessage (const juce::String& text)
{
    programMessage = text;
    if (standaloneWindow)
        refreshStatus ((PassStatus)processor.passStatus.load());
}
