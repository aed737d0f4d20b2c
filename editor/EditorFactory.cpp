#include "AnalizeAudioProcessorEditor.h"

// The processor's createEditor calls this, so that the processor itself never includes GUI headers.
juce::AudioProcessorEditor* createVolantraEditor (AnalizeAudioProcessor& processor)
{
    return new AnalizeAudioProcessorEditor (processor);
}
