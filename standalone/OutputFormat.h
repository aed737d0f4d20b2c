#pragma once

#include "AudioFileFormat.h"

#include <optional>

// Which file a render or a save writes for a source: its container and sample coding, and the
// writer for it. Shared by the command-line tool and the desktop program.
namespace volantra
{
// The container a file name asks for (.wav, .wave, .bwf, .flac, .aif, .aiff, .aifc), or none.
std::optional<FileFormat> fileFormatForName (const juce::File& file);

// The container a --format value names (wav, bwf, flac, aiff, aif), or none.
std::optional<FileFormat> fileFormatForWord (const juce::String& word);

// The sample coding a --bits value names (16, 24, 32f), or none.
std::optional<SampleFormat> sampleFormatForWord (const juce::String& word);

struct OutputChoice
{
    OutputSpec spec;
    juce::StringArray notes; // what differs from the source, in words (for stderr and JSON)
};

// The output for source in format: the coding asked for, else the source's own where the format
// holds it, else the nearest it holds (24-bit for 32-bit integer or float in FLAC or AIFF, 16-bit
// for 8-bit in FLAC); lossy sources give 32-bit float WAV unless a format or coding is asked for.
// The source's channel labels travel along. Dither is set for integer outputs of 16 bits or fewer.
OutputChoice chooseOutput (juce::AudioFormatReader& source, FileFormat format, std::optional<SampleFormat> requested,
                           bool dither);

// The container a render chooses when no name decides: the source's when it is lossless and one we
// write, else WAV.
FileFormat defaultFileFormatFor (juce::AudioFormatReader& source);

} // namespace volantra
