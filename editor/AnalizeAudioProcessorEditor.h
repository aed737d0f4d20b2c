#pragma once

#include "EditorLookAndFeel.h"
#include "processor/AnalizeAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

// The window of one AnalizeAudioProcessor: the measurement table with its targets, the choice of the
// normalisation source (PL/MSTL), the true-peak ceiling, the limiter's release and knee, and the
// Analyze/Render switch. Fixed size; every bound is set once, in the constructor.
//
// Two windows share the class, chosen by the processor's form: the desktop program's (633 x 250, a
// status label and a progress bar instead of the mode switch, since the program's passes set the mode)
// and the plug-in's (633 x 220) for every other form.
//
// Message thread only. The editor never registers with the processor: a 50 ms timer polls its
// results, parameters, transport flag and pass status, each a single atomic field, and moves the
// controls without notification so that nothing is sent back to the host.
class AnalizeAudioProcessorEditor : public juce::AudioProcessorEditor,
                                    public juce::Button::Listener,
                                    public juce::Timer,
                                    public juce::Slider::Listener
{
public:
    static constexpr int editorWidth = 633;
    static constexpr int pluginHeight = 220;
    static constexpr int standaloneHeight = 250;
    static constexpr int refreshPeriodMs = 50;
    static constexpr int sourceRadioGroup = 78000;

    explicit AnalizeAudioProcessorEditor (AnalizeAudioProcessor&);
    ~AnalizeAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void buttonClicked (juce::Button*) override;
    void sliderValueChanged (juce::Slider*) override;
    void timerCallback() override;

    // Desktop program: a message of its own for the status label (a file that could not be read, a
    // failed save). It shows whenever no pass runs, without the progress bar, until the next call
    // replaces it; an empty text clears it. A running pass shows its own status over it. The plug-in
    // window has no status label and ignores it.
    void showMessage (const juce::String& text);

    // Desktop program: the heading of the measurement column, which names the state the table shows
    // ("Source", "Render 2"); empty for "Source". A restored measurement is headed "Saved" over it.
    void setMeasurementHeading (const juce::String& heading);

    bool isStandaloneWindow() const noexcept { return standaloneWindow; }

private:
    struct TargetSlider
    {
        juce::Slider* slider;
        int parameterIndex;
    };

    void addLabel (juce::Label&, juce::Rectangle<int> bounds, const juce::String& text, float fontHeight);
    void addTargetSlider (juce::Slider&, int parameterIndex);
    void addSourceButton (juce::DrawableButton&, juce::Rectangle<int> bounds);
    void addModeToggle();
    void addLogo (juce::DrawableButton&, juce::DrawableImage&, juce::Image&, const void* png, int pngSize,
                  juce::Rectangle<int> bounds);
    void showMode (bool analyze);
    void setControlsEnabled (bool enabled);
    void refreshStatus (PassStatus);
    void showHeading (bool restored);

    AnalizeAudioProcessor& processor;
    const bool standaloneWindow;
    const juce::Colour accentColour{0xff3a93dd};

    // Declared before every component: it must outlive all that use it.
    EditorLookAndFeel lookAndFeel;

    LoudnessResults lastResults;
    NormalizationParameters lastParameters;

    juce::DrawableButton plButton{{}, juce::DrawableButton::ImageRaw};
    juce::DrawableButton mstlButton{{}, juce::DrawableButton::ImageRaw};
    juce::DrawableButton modeToggle{{}, juce::DrawableButton::ImageRaw};
    juce::Image radioOffImage, radioOnImage, toggleOffImage, toggleOffPressedImage, toggleOnImage, toggleOnPressedImage;
    juce::DrawableImage radioOff, radioOn, toggleOff, toggleOffPressed, toggleOn, toggleOnPressed;

    juce::Component mainPanel;

    // Column headers, row names and units, in the order they are added.
    std::array<juce::Label, 18> captions;
    juce::Label programLoudnessValue, shortTermValue, momentaryValue, loudnessRangeValue, truePeakValue;
    juce::Label analyzeLabel, renderLabel;

    juce::DrawableButton makerLogo{{}, juce::DrawableButton::ImageFitted};
    juce::DrawableButton productLogo{{}, juce::DrawableButton::ImageFitted};
    juce::Image makerLogoImage, productLogoImage;
    juce::DrawableImage makerLogoDrawable, productLogoDrawable;

    juce::Slider programLoudnessSlider, shortTermSlider, truePeakSlider, releaseTimeSlider, kneeWidthSlider;
    const std::array<TargetSlider, 5> targetSliders{{{&programLoudnessSlider, 0},
                                                     {&shortTermSlider, 1},
                                                     {&truePeakSlider, 2},
                                                     {&releaseTimeSlider, 3},
                                                     {&kneeWidthSlider, 4}}};

    // Desktop program only.
    double progress = 0.0; // what progressBar shows; declared before it, which holds a reference
    juce::ProgressBar progressBar{progress};
    juce::Label statusLabel;
    juce::String programMessage;
    juce::String measurementHeading;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AnalizeAudioProcessorEditor)
};
