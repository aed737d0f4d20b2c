#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

// A temporary folder for a test's files, removed with everything in it when the test ends.
struct Workspace
{
    juce::TemporaryFile holder{"", juce::TemporaryFile::useHiddenFile};
    juce::File folder;

    Workspace()
        : folder (holder.getFile())
    {
        folder.createDirectory();
    }
    ~Workspace() { folder.deleteRecursively(); }

    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

    // Writes audio in the given format (WAV 32-bit is float) and returns the file.
    juce::File writeAudio (const juce::String& name, const juce::AudioBuffer<float>& audio, double rate, int bits,
                           juce::AudioFormat&& format) const
    {
        auto f = file (name);
        f.deleteFile();
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (
            f.createOutputStream().release(), rate, (unsigned)audio.getNumChannels(), bits, {}, 0));
        if (writer != nullptr)
            writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        return f;
    }
};
