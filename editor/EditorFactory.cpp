#include "processor/AnalizeAudioProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

// Until the product's own window exists, hosts get JUCE's generic parameter editor.
juce::AudioProcessorEditor* createVolantraEditor (AnalizeAudioProcessor& processor)
{
    return new juce::GenericAudioProcessorEditor (processor);
}
