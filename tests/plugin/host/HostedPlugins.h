#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <vector>

// The plug-ins of this build as a host finds them, and small helpers to drive them like a host does.
namespace hosted
{
enum class Format
{
    vst2,
    vst3,
    lv2
};

const std::vector<Format>& allFormats();
const char* formatName (Format format);

juce::File vst2File();
juce::File vst3Bundle();
juce::File lv2Bundle();

// What the format's scanner reports for our plug-in; fails the calling test if it finds none or several.
juce::PluginDescription describe (Format format);

// A new instance, not yet prepared. Null (with the reason added as a test failure) if loading failed.
std::unique_ptr<juce::AudioPluginInstance> load (Format format, double sampleRateHz, int blockSize);

// Sets the main input and output to the same layout.
bool setMainLayout (juce::AudioPluginInstance& instance, const juce::AudioChannelSet& layout);

// Feeds the input through the instance block by block (channels the input lacks are fed silence) and
// returns every output channel of the instance. beforeBlock runs ahead of each block with its index.
juce::AudioBuffer<float> processInBlocks (juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& input,
                                          int blockSize, const std::function<void (int)>& beforeBlock = {});

// The names of the plug-in's six parameters, in the product's order.
extern const char* const parameterNames[6];

// The instance's parameters in the order its host lists them, without the bypass switch that some
// wrappers add.
std::vector<juce::AudioProcessorParameter*> parametersInHostOrder (juce::AudioPluginInstance& instance);

// The six parameters found by name, in the product's order (an LV2 host orders parameters as it likes;
// JUCE's sorts them by IRI). Fails the calling test and returns an empty list if one is missing.
std::vector<juce::AudioProcessorParameter*> productParameters (juce::AudioPluginInstance& instance);

// Whether a parameter name as a host shows it is the product's name; JUCE's VST2 wrapper hands hosts
// at most 32 characters.
bool isShownNameOf (const juce::String& shown, const juce::String& productName);

// Stereo programme material: tones whose level changes every two seconds, over a little noise.
juce::AudioBuffer<float> programme (double seconds, double sampleRateHz);

// Releases the format objects; call before JUCE shuts down.
void releaseFormats();

// The results exchange file that plug-in instances write when they are destroyed.
juce::File resultsExchangeFile();
} // namespace hosted
