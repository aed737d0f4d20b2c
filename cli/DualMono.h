#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

// A mono file measured as two identical channels (dual mono), as many delivery specifications ask:
// BS.1770 sums the channels' energies, so the same signal in both reads 3.01 LU louder than in one.
// The reader shows a mono reader as two channels; the writer takes two channels and writes the
// first to a mono writer, so the output stays mono while the processor measures and limits it as
// dual mono.
namespace volantra::cli
{
class DualMonoReader : public juce::AudioFormatReader
{
public:
    explicit DualMonoReader (juce::AudioFormatReader& monoSource);
    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

private:
    juce::AudioFormatReader& source;
};

class DualMonoWriter : public juce::AudioFormatWriter
{
public:
    explicit DualMonoWriter (std::unique_ptr<juce::AudioFormatWriter> monoWriter);
    ~DualMonoWriter() override;
    bool write (const int** samplesToWrite, int numSamples) override;
    bool flush() override { return mono->flush(); }
    juce::AudioFormatWriter& monoWriter() noexcept { return *mono; }

private:
    std::unique_ptr<juce::AudioFormatWriter> mono;
};
} // namespace volantra::cli
