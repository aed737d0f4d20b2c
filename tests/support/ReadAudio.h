#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace testaudio
{
// All of a file's audio (JUCE's basic formats), or an empty buffer when it cannot be read.
inline juce::AudioBuffer<float> readAudio (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> audio ((int)reader->numChannels, (int)reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}
} // namespace testaudio
