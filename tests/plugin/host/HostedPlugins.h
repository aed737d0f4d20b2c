#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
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
    lv2,
    vst2Surround, // "Volantra 5.1": six channels first, for hosts that never negotiate layouts
    vst3Surround
};

// The three formats of "Volantra"; the 5.1 plug-ins are tested where they differ.
const std::vector<Format>& allFormats();
const char* formatName (Format format);

juce::File vst2File();
juce::File vst3Bundle();
juce::File lv2Bundle();
juce::File vst2SurroundFile();
juce::File vst3SurroundBundle();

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

// A 997 Hz sine at -20 dBFS on one channel of numChannels, the others silent. BS.1770 reads a
// full-scale 997 Hz sine alone on a front channel as -3.01 LUFS, so this tone reads -23.01 LUFS there,
// 10 log10 (1.41) = 1.49 LU more on a surround channel and nothing on the LFE.
juce::AudioBuffer<float> toneOnOneChannel (int numChannels, int toneChannel, double seconds, double sampleRateHz);
constexpr double frontToneLufs = -23.01;
inline double surroundToneLufs()
{
    return frontToneLufs + 10.0 * std::log10 (1.41);
}

// The processor's settings blob inside a format's saved state is handed to edit, which may change its
// bytes in place (not its size); returns the state with the edited blob put back. Hosts keep the blob in
// containers of their own.
juce::MemoryBlock editSettingsBlob (Format format, const juce::MemoryBlock& state,
                                    const std::function<void (juce::MemoryBlock&)>& edit);

// Releases the format objects; call before JUCE shuts down.
void releaseFormats();

// The results exchange file that plug-in instances write when they are destroyed.
juce::File resultsExchangeFile();
} // namespace hosted
