#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// Gain tags written into a file instead of re-encoding it: ReplayGain 2.0 fields in FLAC, Ogg Vorbis
// and MP3 (ID3v2 TXXX frames), R128 fields in Ogg Opus, through TagLib. The audio frames stay as
// they are.
namespace volantra::cli
{
struct GainTag
{
    juce::String field; // REPLAYGAIN_TRACK_GAIN, R128_TRACK_GAIN, ...
    juce::String value;
};

enum class TagFormat
{
    flac,
    oggVorbis,
    opus,
    mp3,
    none
};

// The tag format of a file whose content the reader named ("FLAC", "Ogg Vorbis", "Ogg Opus", "MP3").
TagFormat tagFormatFor (const juce::String& containerName);

// Writes tags (replacing fields of the same names, and removing the fields in remove) into a copy
// of file beside it, keeping the file's permissions, and renames the copy over the file: a failed or
// interrupted write leaves the file as it was. Returns empty on success, else the reason.
juce::String writeGainTags (const juce::File& file, TagFormat format, const std::vector<GainTag>& tags,
                            const juce::StringArray& remove);
} // namespace volantra::cli
