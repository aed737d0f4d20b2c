#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The window's look. JUCE's third look draws a bar slider as the editor's colours mean it: the
// background colour across the bar and the value in the thumb colour (later looks ignore both). Its
// bar text is set a little smaller and closer to the edges than a label's, so that a release time such
// as 0.175 fits the 35-pixel bars whole instead of being cut to "0...". The picture buttons draw their
// pictures only: no tinted square behind a radio button or switch that is on.
class EditorLookAndFeel : public juce::LookAndFeel_V3
{
public:
    static constexpr float barTextHeight = 13.0f;

    EditorLookAndFeel()
    {
        setColour (juce::DrawableButton::backgroundColourId, juce::Colours::transparentBlack);
        setColour (juce::DrawableButton::backgroundOnColourId, juce::Colours::transparentBlack);
    }

    juce::Label* createSliderTextBox (juce::Slider& slider) override
    {
        auto* box = juce::LookAndFeel_V3::createSliderTextBox (slider);
        box->setFont (juce::Font (barTextHeight));
        box->setBorderSize ({0, 1, 0, 1});
        return box;
    }
};
