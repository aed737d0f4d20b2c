// The source's metadata through a render, as a broadcaster hands a BWF file over: bext fields,
// iXML, text and markers come out byte for byte; the bext loudness fields hold the output's
// measurements; what the output cannot hold is listed. The BWF source is laid out byte by byte and
// the output is read back by a chunk walk of its own, independent of the writer.
#include "support/CliRunner.h"
#include "support/MetadataFixtures.h"
#include "support/Workspace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace
{
using clirunner::runCli;
using clirunner::runShell;
using namespace metadatafixtures;

// The field for a JSON measurement: round (100 x value), 0x7FFF for null.
juce::int16 expectedField (const juce::var& value)
{
    // Measurements are stored in hundredths, rounded to nearest: -23.0 gives -2300, and -1.234
    // gives lround (-123.4) = -123; a null JSON value (void) gives the 0x7FFF field.
    return value.isVoid() ? (juce::int16)0x7FFF : (juce::int16)std::lround (100.0 * (double)value);
}

} // namespace

TEST (CliMetadata, BroadcastWaveKeepsItsChunksAndGetsTheOutputsLoudness)
{
    Workspace w;
    const auto parts = writeBwf (w.file ("take.wav"));
    const auto r = runCli ("render take.wav -o delivered.wav --no-dither --json", w.folder);
    ASSERT_EQ (r.exitCode, 0) << r.err;
    // Nothing is lost from BWF to WAV, so stderr must stay empty; it is the channel where losses
    // are reported (see the FLAC test).
    EXPECT_EQ (r.err, "");
    const auto json = juce::JSON::parse (r.out);
    EXPECT_TRUE ((bool)json["bext_written"]);
    EXPECT_EQ (json["metadata_not_kept"].size(), 0);

    const auto bext = expectChunksKept (w.file ("delivered.wav"), parts);
    // historyOffset must lie inside the chunk: otherwise the size_t length computed for the
    // history read below would wrap around.
    ASSERT_GT (bext.getSize(), historyOffset);

    const auto measured = json["output_measurements"];
    const char* names[] = {"integrated_lufs", "loudness_range_lu", "max_true_peak_dbtp", "max_momentary_lufs",
                           "max_short_term_lufs"};
    // The names follow the order of the five loudness fields in the chunk, two bytes each, so
    // field i sits at loudnessOffset + 2 * i.
    for (size_t i = 0; i < 5; ++i)
    {
        SCOPED_TRACE (names[i]);
        EXPECT_EQ (fieldAt (bext, loudnessOffset + 2 * i), expectedField (measured[names[i]]));
    }
    EXPECT_EQ (fieldAt (bext, loudnessOffset), -2300); // the render's target, -23 LUFS

    // Our coding-history line, in EBU R 98 form, tells the gain.
    const auto history = juce::String::fromUTF8 (static_cast<const char*> (bext.getData()) + historyOffset,
                                                 (int)(bext.getSize() - historyOffset));
    // The source's history has a line ending in "T=Recorder"; the text after that line, up to the
    // next CRLF, is the line the render appended.
    const auto ours =
        history.fromFirstOccurrenceOf ("T=Recorder\r\n", false, false).upToFirstOccurrenceOf ("\r\n", false, false);
    EXPECT_TRUE (ours.startsWith ("A=PCM,F=48000,W=16,M=stereo,T=Volantra ")) << ours;
    // gain_db is rounded to two decimals to match the text the render writes into the history.
    EXPECT_TRUE (ours.contains ("; gain " + juce::String ((double)json["gain_db"], 2) + " dB; limiter off")) << ours;

    // analyze reports the fields as the output's measurements; the source's version 1 has none.
    const auto analysed = juce::JSON::parse (runCli ("analyze --json delivered.wav take.wav", w.folder).out);
    EXPECT_EQ ((int)analysed[0]["bext"]["version"], 2);
    // The fields hold hundredths, so a value read back can be off by at most half a hundredth of
    // the measurement.
    EXPECT_NEAR ((double)analysed[0]["bext"]["loudness_value"], (double)measured["integrated_lufs"], 0.005);
    EXPECT_NEAR ((double)analysed[0]["bext"]["max_true_peak_level"], (double)measured["max_true_peak_dbtp"], 0.005);
    EXPECT_EQ ((int)analysed[1]["bext"]["version"], 1);
    EXPECT_FALSE (analysed[1]["bext"].hasProperty ("loudness_value"));
}

TEST (CliMetadata, WhatTheOutputCannotHoldIsListed)
{
    Workspace w;
    writeBwf (w.file ("take.wav"));
    const auto r = runCli ("render take.wav -o take.flac --json", w.folder);
    ASSERT_EQ (r.exitCode, 0) << r.err;
    const auto lost = juce::JSON::parse (r.out)["metadata_not_kept"];
    juce::StringArray listed;
    for (int i = 0; i < lost.size(); ++i)
        listed.add (lost[i].toString());
    // Each lost item must be named both in the JSON list and on stderr; joining the list lets an
    // entry that only contains the name, such as one with extra detail, still match.
    for (const char* item : {"bext", "iXML", "cue points"})
    {
        SCOPED_TRACE (item);
        EXPECT_TRUE (listed.joinIntoString ("|").contains (item)) << r.out;
        EXPECT_TRUE (r.err.contains (item)) << r.err;
    }
    // The text fields carry over as FLAC tags.
    EXPECT_EQ (titleAndArtistOf (w.file ("take.flac")), "Title,Artist");
}

TEST (CliMetadata, BwfOptionGivesAnyWavOutputTheLoudnessFields)
{
    Workspace w;
    ASSERT_EQ (runShell ("sox -n -r 48000 -c 2 -b 24 plain.wav synth 6 sine 700 vol 0.2", w.folder).exitCode, 0);
    const auto without = runCli ("render plain.wav -o a.wav --json", w.folder);
    const auto with = runCli ("render plain.wav -o b.wav --bwf --json", w.folder);
    ASSERT_EQ (without.exitCode, 0) << without.err;
    ASSERT_EQ (with.exitCode, 0) << with.err;
    // Without --bwf, a source that has no bext chunk gets none in its output.
    EXPECT_EQ (readChunks (w.file ("a.wav")).byId.count ("bext"), 0u);
    const auto chunks = readChunks (w.file ("b.wav"));
    ASSERT_EQ (chunks.byId.count ("bext"), 1u);
    const auto& bext = chunks.byId.at ("bext");
    EXPECT_EQ (fieldAt (bext, versionOffset), 2);
    const auto measured = juce::JSON::parse (with.out)["output_measurements"];
    EXPECT_EQ (fieldAt (bext, loudnessOffset), expectedField (measured["integrated_lufs"]));
    // Offset + 4 is the third field, the maximum true peak, in the order used in the first test.
    EXPECT_EQ (fieldAt (bext, loudnessOffset + 4), expectedField (measured["max_true_peak_dbtp"]));
}

TEST (CliMetadata, FlacKeepsEveryCommentAndPicture)
{
    Workspace w;
    ASSERT_TRUE (writeFlacMaster (w.folder));
    const auto r = runCli ("render master.flac -o out.flac --json", w.folder);
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_EQ (juce::JSON::parse (r.out)["metadata_not_kept"].size(), 0);
    const auto source = flacMasterTagsOf (w.file ("master.flac")), output = flacMasterTagsOf (w.file ("out.flac"));
    // These two checks give a readable failure for the comment and the picture (listed as
    // codec_name=png); the full equality below proves that every tag is kept.
    EXPECT_TRUE (output.contains ("CATALOG_ID=VX-7")) << output;
    EXPECT_TRUE (output.contains ("codec_name=png")) << output;
    EXPECT_EQ (output, source);
}

namespace
{
// Writes the low `bytes` bytes of value, most significant first: 0x1234 with bytes 2 gives 0x12
// 0x34; higher bytes are dropped.
void putBe (juce::MemoryOutputStream& out, juce::uint64 value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.writeByte ((char)((value >> (8 * i)) & 0xff));
}

// The size field holds the body's true length; an odd body gets one pad byte after it that the
// size leaves out. The 11-byte NAME body takes 8 + 11 + 1 = 20 bytes.
juce::MemoryBlock aiffChunk (const char* id, const juce::MemoryBlock& body)
{
    juce::MemoryOutputStream out;
    out.write (id, 4);
    putBe (out, body.getSize(), 4);
    out << body;
    if (body.getSize() % 2 != 0)
        out.writeByte (0);
    return out.getMemoryBlock();
}

// The chunks of an AIFF file by id, read with big-endian sizes.
std::map<juce::String, juce::MemoryBlock> aiffChunks (const juce::File& file, bool& formSizeRight)
{
    // A later chunk with the same id replaces an earlier one in the map.
    std::map<juce::String, juce::MemoryBlock> byId;
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    const auto* p = static_cast<const unsigned char*> (bytes.getData());
    const auto be32 = [p] (size_t at)
    { return (size_t)p[at] << 24 | (size_t)p[at + 1] << 16 | (size_t)p[at + 2] << 8 | (size_t)p[at + 3]; };
    // True only when the file starts with FORM and its size field plus the 8 header bytes equals
    // the file's length exactly.
    formSizeRight = bytes.getSize() >= 12 && std::memcmp (p, "FORM", 4) == 0 && be32 (4) + 8 == bytes.getSize();
    for (size_t at = 12; at + 8 <= bytes.getSize();)
    {
        const size_t size = be32 (at + 4);
        // A chunk whose stated size runs past the end of the file ends the walk, and that chunk is
        // not stored.
        if (at + 8 + size > bytes.getSize())
            break;
        byId[juce::String (reinterpret_cast<const char*> (p + at), 4)] = juce::MemoryBlock (p + at + 8, size);
        // The (size & 1) term skips the pad byte after an odd-sized chunk, as aiffChunk writes it.
        at += 8 + size + (size & 1);
    }
    return byId;
}
} // namespace

TEST (CliMetadata, AiffKeepsItsMarkersAndText)
{
    // A 6 s mono 16-bit AIFF with two markers (MARK) and a name (NAME), laid out byte by byte.
    Workspace w;
    // COMM holds the channel count 1, the frame count, 16 bits, then the sample rate.
    const int frames = 6 * 48000;
    juce::MemoryOutputStream comm;
    putBe (comm, 1, 2);
    putBe (comm, (juce::uint64)frames, 4);
    putBe (comm, 16, 2);
    putBe (comm, 0x400E, 2); // 48000 as an 80-bit extended float
    putBe (comm, 0xBB80000000000000ull, 8);
    juce::MemoryOutputStream mark;
    // Marker count, followed by each marker's id, frame position and name.
    putBe (mark, 2, 2);
    for (int id : {1, 2})
    {
        putBe (mark, (juce::uint64)id, 2);
        // Markers at frames 48000 and 96000, that is, 1 s and 2 s.
        putBe (mark, (juce::uint64) (id * 48000), 4);
        const juce::String name = "Cue " + juce::String (id); // pascal string, padded to even length
        mark.writeByte ((char)name.length());
        mark.write (name.toRawUTF8(), (size_t)name.length());
        // "Cue 1" is 5 bytes plus the count byte, 6 in all, so no pad is written for these names.
        if ((name.length() + 1) % 2 != 0)
            mark.writeByte (0);
    }
    const juce::MemoryBlock name ("Session mix", 11);
    juce::MemoryOutputStream ssnd;
    // The SSND offset and block size, both zero, written together as 8 zero bytes.
    putBe (ssnd, 0, 8);
    // A 700 Hz sine at amplitude 4000; only the low 16 bits of each sample are written, so
    // negative samples come out in two's complement.
    for (int n = 0; n < frames; ++n)
        putBe (ssnd,
               (juce::uint64) (juce::uint16) (juce::int16)std::lround (
                   4000.0 * std::sin (2.0 * juce::MathConstants<double>::pi * 700.0 * n / 48000.0)),
               2);
    juce::MemoryOutputStream body;
    body << "AIFF" << aiffChunk ("COMM", comm.getMemoryBlock()) << aiffChunk ("MARK", mark.getMemoryBlock())
         << aiffChunk ("NAME", name) << aiffChunk ("SSND", ssnd.getMemoryBlock());
    juce::MemoryOutputStream whole;
    whole << "FORM";
    // The FORM size counts everything after it, "AIFF" included; this is the relation aiffChunks
    // checks.
    putBe (whole, body.getDataSize(), 4);
    whole << body.getMemoryBlock();
    ASSERT_TRUE (w.file ("mix.aiff").replaceWithData (whole.getData(), whole.getDataSize()));

    const auto r = runCli ("render mix.aiff -o out.aiff --json", w.folder);
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_EQ (juce::JSON::parse (r.out)["metadata_not_kept"].size(), 0);
    bool formSizeRight = false;
    const auto chunks = aiffChunks (w.file ("out.aiff"), formSizeRight);
    EXPECT_TRUE (formSizeRight);
    ASSERT_EQ (chunks.count ("MARK"), 1u);
    // The markers must come through byte for byte, not just as equal positions.
    EXPECT_EQ (chunks.at ("MARK"), mark.getMemoryBlock());
    ASSERT_EQ (chunks.count ("NAME"), 1u);
    EXPECT_EQ (chunks.at ("NAME"), name);

    // To WAV the markers cannot go; the name goes as the title.
    const auto toWav = runCli ("render mix.aiff -o out.wav --json", w.folder);
    ASSERT_EQ (toWav.exitCode, 0) << toWav.err;
    EXPECT_TRUE (toWav.err.contains ("AIFF markers")) << toWav.err;
    EXPECT_EQ (runShell ("ffprobe -v error -show_entries format_tags=title -of csv=p=0 out.wav", w.folder).out.trim(),
               "Session mix");
}
