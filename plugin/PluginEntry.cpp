#include "processor/AnalizeAudioProcessor.h"

// The plug-in wrappers' factory: every host instance gets its own processor.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new AnalizeAudioProcessor (ProcessorForm::plugin);
}
