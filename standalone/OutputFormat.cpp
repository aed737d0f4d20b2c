/*
 * Maps file extensions and command-line words to containers and sample codings, and picks how a
 * render of a reader's source is written. descriptionOf is the shared starting point: it uses
 * describeSource and falls back to JUCE's reader fields when that fails. chooseOutput copies the
 * rate, channel count, channel map and length from the source. It then settles the sample coding
 * through nearestHeld and adds a line to notes for each way the output departs from what was asked
 * for or what the source holds.
 */
#include "OutputFormat.h"

namespace volantra
{
std::optional<FileFormat> fileFormatForName (const juce::File& file)
{
    // getFileExtension keeps the leading dot, and lowercasing lets ".WAV" or ".Flac" match; a name
    // with no extension gives an empty string and so nullopt.
    const auto extension = file.getFileExtension().toLowerCase();
    if (extension == ".wav" || extension == ".wave" || extension == ".bwf")
        return FileFormat::wav;
    if (extension == ".aif" || extension == ".aiff" || extension == ".aifc")
        return FileFormat::aiff;
    if (extension == ".flac")
        return FileFormat::flac;
    return std::nullopt;
}

std::optional<FileFormat> fileFormatForWord (const juce::String& word)
{
    // Case-insensitive and without a dot, so "FLAC" and "Bwf" both match.
    const auto w = word.toLowerCase();
    if (w == "wav" || w == "bwf")
        return FileFormat::wav;
    if (w == "aiff" || w == "aif")
        return FileFormat::aiff;
    if (w == "flac")
        return FileFormat::flac;
    return std::nullopt;
}

std::optional<SampleFormat> sampleFormatForWord (const juce::String& word)
{
    // Exact, case-sensitive matches: "32" or "8" give nullopt, so 8-bit and 32-bit integer coding
    // cannot be asked for this way.
    if (word == "16")
        return SampleFormat::int16;
    if (word == "24")
        return SampleFormat::int24;
    if (word == "32f")
        return SampleFormat::float32;
    return std::nullopt;
}

namespace
{
SourceDescription descriptionOf (juce::AudioFormatReader& source)
{
    SourceDescription description;
    if (!describeSource (source, description))
    {
        // Another reader: what JUCE tells.
        description.containerName = source.getFormatName();
        // Floating-point data wins whatever bitsPerSample says; integer depths round up to the
        // next bucket, e.g. 20 bits gives int24, 12 gives int16, and anything above 24 gives
        // int32.
        description.sample = source.usesFloatingPointData ? SampleFormat::float32
                             : source.bitsPerSample <= 8  ? SampleFormat::int8
                             : source.bitsPerSample <= 16 ? SampleFormat::int16
                             : source.bitsPerSample <= 24 ? SampleFormat::int24
                                                          : SampleFormat::int32;
        // Gives the fallback path a codingName too, since chooseOutput's notes quote it.
        description.codingName = describe (description.sample);
    }
    return description;
}

// The nearest coding format holds to wanted.
SampleFormat nearestHeld (FileFormat format, SampleFormat wanted)
{
    if (canHold (format, wanted))
        return wanted;
    // Only int8 steps up to int16; any other coding the format rejects becomes int24.
    if (wanted == SampleFormat::int8)
        return SampleFormat::int16;
    return SampleFormat::int24; // 32-bit integer or float into FLAC or AIFF
}
} // namespace

FileFormat defaultFileFormatFor (juce::AudioFormatReader& source)
{
    const auto description = descriptionOf (source);
    // A lossy source, or one whose container is not among those written here, falls back to WAV.
    return description.lossless && description.hasFileFormat ? description.fileFormat : FileFormat::wav;
}

OutputChoice chooseOutput (juce::AudioFormatReader& source, FileFormat format, std::optional<SampleFormat> requested,
                           bool dither)
{
    const auto description = descriptionOf (source);
    OutputChoice choice;
    auto& spec = choice.spec;
    spec.format = format;
    spec.sampleRateHz = source.sampleRate;
    spec.channels = (int)source.numChannels;
    spec.channelMap = description.channelMap;
    spec.expectedFrames = source.lengthInSamples;

    if (requested.has_value())
    {
        // An explicit request is honoured if canHold accepts it; a note is added only when it had
        // to change.
        spec.sample = nearestHeld (format, *requested);
        if (spec.sample != *requested)
            choice.notes.add (describe (format) + " cannot hold " + describe (*requested) + " samples; written as " +
                              describe (spec.sample));
    }
    else
    {
        // With no request, a lossless source aims at its own coding and a lossy one at float32.
        // For example, a 32-bit integer source into a format canHold rejects it for becomes int24
        // with a "the most … holds" note, while a lossy source into WAV keeps float32 and gets the
        // lossy note instead.
        const auto wanted = description.lossless ? description.sample : SampleFormat::float32;
        spec.sample = nearestHeld (format, wanted);
        if (spec.sample != wanted)
            choice.notes.add ("the source's " + description.codingName + " samples are written as " +
                              describe (spec.sample) + " (the most " + describe (format) + " holds)");
        else if (!description.lossless)
            choice.notes.add ("the source is " + description.codingName + " (lossy); written as " +
                              describe (spec.sample));
    }
    // The dither flag survives only for integer codings of 16 bits or fewer; int24 or float32
    // output clears it whatever the caller asked.
    spec.dither = dither && isInteger (spec.sample) && bitsOf (spec.sample) <= 16;
    return choice;
}

} // namespace volantra
