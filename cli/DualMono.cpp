/*
 * Presents a mono reader as two identical channels and passes the first of two channels on to a
 * mono writer. The reader copies the source's rate, depth, length and float flag, reads once into
 * the first destination that wants samples, and copies those samples into the second. The writer
 * owns its mono writer and hands it only channel 0.
 */
#include "DualMono.h"

#include <cstring>

namespace volantra::cli
{
DualMonoReader::DualMonoReader (juce::AudioFormatReader& monoSource)
    : juce::AudioFormatReader (nullptr, monoSource.getFormatName())
    , source (monoSource)
{
    sampleRate = source.sampleRate;
    bitsPerSample = source.bitsPerSample;
    lengthInSamples = source.lengthInSamples;
    usesFloatingPointData = source.usesFloatingPointData;
    // Two channels whatever the source's own count; readSamples asks the source for just one
    // channel.
    numChannels = 2;
}

bool DualMonoReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                  juce::int64 startSampleInFile, int numSamples)
{
    // The first destination that wants samples gets them from the source, the other is a copy.
    int* first = numDestChannels > 0 && destChannels[0] != nullptr ? destChannels[0]
                 : numDestChannels > 1                             ? destChannels[1]
                                                                   : nullptr;
    if (first == nullptr)
        return true;
    int* const one[] = {first};
    if (!source.readSamples (one, 1, startOffsetInDestBuffer, startSampleInFile, numSamples))
        return false;
    // Skipped when the second destination is null or is the same buffer as the first, which the
    // read has already filled.
    if (numDestChannels > 1 && destChannels[1] != nullptr && destChannels[1] != first)
        std::memcpy (destChannels[1] + startOffsetInDestBuffer, first + startOffsetInDestBuffer,
                     sizeof (int) * (size_t)numSamples);
    return true;
}

DualMonoWriter::DualMonoWriter (std::unique_ptr<juce::AudioFormatWriter> monoWriter)
    : juce::AudioFormatWriter (nullptr, "dual mono", monoWriter->getSampleRate(), 2,
                               (unsigned int)monoWriter->getBitsPerSample())
    , mono (std::move (monoWriter))
{
    usesFloatingPointData = mono->isFloatingPoint();
}

DualMonoWriter::~DualMonoWriter() = default;

bool DualMonoWriter::write (const int** samplesToWrite, int numSamples)
{
    // Only channel 0 goes on, since the second is its copy under dual mono; the null entry ends
    // the channel list, as JUCE writers expect.
    const int* one[] = {samplesToWrite[0], nullptr};
    return mono->write (one, numSamples);
}
} // namespace volantra::cli
