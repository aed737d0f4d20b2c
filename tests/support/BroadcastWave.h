#pragma once

// A Broadcast Wave file laid out byte by byte (bext, iXML, LIST INFO, cue points and their labels),
// and a chunk walk of its own to read one back: metadata tests check a writer's output without
// trusting that writer's reader.

#include <juce_core/juce_core.h>

#include <map>

namespace broadcastwave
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
} // namespace broadcastwave
