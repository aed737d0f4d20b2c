#include "VolantraParameter.h"

VolantraParameter::VolantraParameter (const juce::String& identifier, juce::String nameToUse, float defaultNormalised,
                                      std::atomic<float>& storage, std::atomic<unsigned>& changeCounter)
    : juce::AudioProcessorParameterWithID (juce::ParameterID{identifier, 1}, nameToUse)
    , name (std::move (nameToUse))
    , defaultValue (defaultNormalised)
    , floatValue (&storage)
    , changes (changeCounter)
{
}

VolantraParameter::VolantraParameter (const juce::String& identifier, juce::String nameToUse,
                                      std::atomic<int>& integerStorage, std::atomic<unsigned>& changeCounter)
    : juce::AudioProcessorParameterWithID (juce::ParameterID{identifier, 1}, nameToUse)
    , name (std::move (nameToUse))
    , defaultValue (0.0f)
    , integerValue (&integerStorage)
    , changes (changeCounter)
{
}

float VolantraParameter::getValue() const
{
    if (integerValue != nullptr)
        return (float)integerValue->load (std::memory_order_relaxed);
    return floatValue->load (std::memory_order_relaxed);
}

void VolantraParameter::setValue (float newValue)
{
    if (integerValue != nullptr)
    {
        // Truncation toward zero: any value in [0, 1) selects programme loudness, 1.0 the short-term.
        // A non-finite value from a host is ignored rather than turned into an arbitrary integer.
        if (std::isfinite (newValue) && std::abs (newValue) < 2.0e9f)
            integerValue->store ((int)newValue, std::memory_order_relaxed);
    }
    else if (std::isfinite (newValue))
    {
        // Likewise a NaN or infinity: it would reach the gain and the saved state.
        floatValue->store (newValue, std::memory_order_relaxed);
    }
    // Released after the value, so that whoever sees the new count also sees the new value.
    changes.fetch_add (1, std::memory_order_release);
}

juce::String VolantraParameter::getText (float value, int maximumStringLength) const
{
    if (integerValue != nullptr)
        value = (float)(int)value;
    return juce::String (value, 2).substring (0, maximumStringLength);
}
