#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

// One host parameter stored in a processor member. The normalised value is kept exactly as the host
// or the editor sets it (no clamping); the selector (PL/MSTL) is stored truncated to an integer.
// The text is the stored value with two decimals. Every store, by whatever route (host automation,
// generic controls, state restore, the window), moves the owner's change counter so that the gain is
// planned again.
class VolantraParameter : public juce::AudioProcessorParameterWithID
{
public:
    // identifier: how hosts address the parameter (LV2 IRIs, VST3 and AAX parameter IDs).
    VolantraParameter (const juce::String& identifier, juce::String nameToUse, float defaultNormalised,
                       std::atomic<float>& storage, std::atomic<unsigned>& changeCounter);
    VolantraParameter (const juce::String& identifier, juce::String nameToUse, std::atomic<int>& integerStorage,
                       std::atomic<unsigned>& changeCounter);

    float getValue() const override;
    void setValue (float newValue) override;
    float getDefaultValue() const override { return defaultValue; }
    juce::String getName (int maximumStringLength) const override { return name.substring (0, maximumStringLength); }
    juce::String getLabel() const override { return {}; }
    juce::String getText (float value, int maximumStringLength) const override;
    float getValueForText (const juce::String& text) const override { return text.getFloatValue(); }

private:
    const juce::String name;
    const float defaultValue;
    std::atomic<float>* floatValue = nullptr;
    std::atomic<int>* integerValue = nullptr;
    std::atomic<unsigned>& changes;
};
