#pragma once

// Files that carry metadata, and readers independent of our writer: a Broadcast Wave file laid out
// byte by byte (bext, iXML, LIST INFO, cue points and their labels) with a chunk walk of its own to
// read one back, and a FLAC master with comments and a picture, read back by ffprobe.

#include <juce_core/juce_core.h>

#include <map>

namespace metadatafixtures
{
struct BwfParts
{
    juce::MemoryBlock bext, ixml, info, cue, labels;
};

// A 6 s stereo 16-bit BWF (bext version 1) with iXML (odd length), LIST INFO, two cue points and
// their labels, in the order recorders write them. Returns the chunk bodies as written.
BwfParts writeBwf (const juce::File& file);

// The top-level chunks of a RIFF WAV file by id (the n-th of an id as "id#n"), and whether the RIFF
// size is the file's.
struct Chunks
{
    std::map<juce::String, juce::MemoryBlock> byId;
    bool riffSizeRight = false;
};
Chunks readChunks (const juce::File& file);

juce::MemoryBlock slice (const juce::MemoryBlock& block, size_t start, size_t count);

// A little-endian 16-bit field of a chunk body.
juce::int16 fieldAt (const juce::MemoryBlock& bext, size_t offset);

// Where the bext fields sit (EBU Tech 3285): version, UMID, the five loudness fields, coding history.
constexpr size_t versionOffset = 346, umidOffset = 348, loudnessOffset = 412, historyOffset = 602;

// Expects file to hold the chunks of parts as they were: the bext fields up to its version and the
// UMID byte for byte (the version now 2, the source's coding history first, one line of ours
// after it), iXML, LIST INFO, cue points and labels. Returns the bext body, empty when there is
// none (the failure is then recorded).
juce::MemoryBlock expectChunksKept (const juce::File& file, const BwfParts& parts);

// folder/master.flac: 6 s of a 700 Hz stereo tone (24-bit) with the comments ARTIST=Someone,
// CATALOG_ID=VX-7 and MOOD=calm and a PNG cover picture, made by sox and ffmpeg. False when they fail.
bool writeFlacMaster (const juce::File& folder);

// ffprobe's view of the master's comments and streams ("TAG:ARTIST=...", "codec_name=png" lines),
// for comparing a file with the master.
juce::String flacMasterTagsOf (const juce::File& file);

// The title and artist tags of a file as ffprobe reads them, "title,artist".
juce::String titleAndArtistOf (const juce::File& file);
} // namespace metadatafixtures
