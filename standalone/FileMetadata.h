#pragma once

#include "AudioFileFormat.h"

#include <array>
#include <optional>
#include <utility>
#include <vector>

// The metadata of a source file that travels to its render: the broadcast extension (bext), the
// container's other chunks as bytes (WAV: iXML, LIST, cue points and their labels, ...; AIFF:
// markers, text, ...) and the text fields libsndfile maps between containers (title, artist, ...).
namespace volantra
{
struct MetadataChunk
{
    juce::String id; // four characters
    juce::MemoryBlock data;
};

struct FileMetadata
{
    bool hasBext = false;
    juce::MemoryBlock bext; // libsndfile's broadcast info as read, coding history included

    std::optional<FileFormat> chunkFormat; // the container the chunks belong to
    std::vector<MetadataChunk> chunks;
    std::vector<std::pair<int, juce::String>> strings; // libsndfile's SF_STR_* and the text
    bool hasFlacMetadata = false;                      // a FLAC source: its comments and pictures go to a FLAC output
    juce::StringArray flacFieldsWithoutText;           // comment fields no other container's text holds
    int flacPictures = 0;
};

// Reads what file carries besides its audio; empty for files libsndfile cannot open.
FileMetadata readMetadata (const juce::File& file);

// The bext loudness fields (EBU Tech 3285 version 2), in the order LoudnessValue, LoudnessRange,
// MaxTruePeakLevel, MaxMomentaryLoudness, MaxShortTermLoudness: round (100 x value) as read, or
// 0x7FFF for a value not measured. None when the file has no bext chunk of version 2 or later.
std::optional<BextLoudness> bextLoudnessOf (const FileMetadata& metadata);
int bextVersionOf (const FileMetadata& metadata);

// The field value for a measurement: round (100 x value), or 0x7FFF when nothing was measured.
juce::int16 bextFieldFor (double value, bool measured);

// What of metadata an output in format cannot hold, in words ("iXML chunk", "cue points", ...).
juce::StringArray metadataNotKept (const FileMetadata& metadata, FileFormat format, bool writesBext);

// Copies the Vorbis comments and pictures of one FLAC file into another (replacing its own
// comments). Returns empty on success, else the reason.
juce::String copyFlacMetadata (const juce::File& source, const juce::File& destination);
} // namespace volantra
