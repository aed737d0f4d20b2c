/*
 * Builds a Broadcast Wave file byte by byte and reads RIFF chunks back with its own parser rather
 * than JUCE's WAV reader, so tests can check what a writer kept. writeBwf assembles each chunk
 * body with putLe, fixed and chunk, writes the file and returns the bodies it wrote. A test then
 * passes those bodies to expectChunksKept with a rewritten file, and expectChunksKept uses
 * readChunks to compare them. writeFlacMaster and the two tag readers run ffmpeg, sox and ffprobe
 * through the shell, so they depend on those tools being found.
 */
#include "MetadataFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace metadatafixtures
{
namespace
{
// Writes the low `bytes` bytes of value, least significant first, and drops any higher bytes:
// 48000 with 4 bytes gives 0x80, 0xBB, 0x00, 0x00.
void putLe (juce::MemoryOutputStream& out, juce::uint64 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.writeByte ((char)((value >> (8 * i)) & 0xff));
}

// Returns a zero-filled field of exactly width bytes. Shorter text is padded with zeros, longer
// text is cut, and text that fills the field gets no terminator.
juce::MemoryBlock fixed (const char* text, size_t width)
{
    juce::MemoryBlock block (width, true);
    std::memcpy (block.getData(), text, std::min (width, std::strlen (text)));
    return block;
}

// Writes a RIFF chunk: the id, the body size without padding, the body, then one zero byte when
// the size is odd so the next chunk starts on an even offset. A 65-byte body takes 74 bytes.
juce::MemoryBlock chunk (const char* id, const juce::MemoryBlock& body)
{
    juce::MemoryOutputStream out;
    out.write (id, 4);
    putLe (out, body.getSize(), 4);
    out << body;
    if (body.getSize() % 2 != 0)
        out.writeByte (0);
    return out.getMemoryBlock();
}
} // namespace

// A 6 s stereo 16-bit BWF (bext version 1) with iXML (odd length), LIST INFO, two cue points and
// their labels, in the order recorders write them.
BwfParts writeBwf (const juce::File& file)
{
    BwfParts parts;
    {
        juce::MemoryOutputStream b;
        // The field widths add up to the header's offsets: 256+32+32+10+8 = 338. The time
        // reference ends at 346 (versionOffset), the UMID starts at 348, the reserved bytes at 412
        // and the coding history at 602.
        b << fixed ("Interview, take 3", 256) << fixed ("Field recorder", 32) << fixed ("REF-0042", 32)
          << fixed ("2024-01-02", 10) << fixed ("03:04:05", 8);
        putLe (b, 172800000, 8); // time reference: one hour at 48 kHz
        putLe (b, 1, 2);         // version 1
        for (int i = 0; i < 64; ++i)
            b.writeByte ((char)(0xA0 + i)); // UMID
        b << juce::MemoryBlock (190, true); // v1: reserved (v2 puts the loudness fields first)
        // The coding history is written without a terminator, 40 bytes, which makes the bext body
        // 642 bytes.
        b << "A=PCM,F=48000,W=16,M=stereo,T=Recorder\r\n";
        parts.bext = b.getMemoryBlock();
    }
    // The body is 65 bytes, an odd length, so chunk() adds a pad byte after it in the file.
    parts.ixml = juce::MemoryBlock ("<BWFXML><IXML_VERSION>1.5</IXML_VERSION><SCENE>12</SCENE></BWFXML>", 65);
    {
        juce::MemoryOutputStream i;
        // INFO form type, then subchunks; "Artist\0" is 7 bytes and gets padded, so this body is 4
        // + 14 + 16 = 34 bytes.
        i << "INFO" << chunk ("INAM", juce::MemoryBlock ("Title\0", 6))
          << chunk ("IART", juce::MemoryBlock ("Artist\0", 7));
        parts.info = i.getMemoryBlock();
    }
    {
        juce::MemoryOutputStream c;
        // The point count comes first, then 24 bytes per point: id, position, the "data" chunk id,
        // chunk start, block start and sample offset. Points 1 and 2 sit at 48000 and 96000
        // samples, that is 1 s and 2 s.
        putLe (c, 2, 4);
        for (juce::uint32 id : {1u, 2u})
        {
            const juce::uint32 at = id * 48000;
            putLe (c, id, 4);
            putLe (c, at, 4);
            c.write ("data", 4);
            putLe (c, 0, 4);
            putLe (c, 0, 4);
            putLe (c, at, 4);
        }
        parts.cue = c.getMemoryBlock();
    }
    {
        juce::MemoryOutputStream l;
        juce::MemoryOutputStream label;
        // Only cue point 1 gets a label: its id, then 16 bytes of text including the terminator.
        putLe (label, 1, 4);
        label.write ("Start of answer\0", 16);
        l << "adtl" << chunk ("labl", label.getMemoryBlock());
        parts.labels = l.getMemoryBlock();
    }

    juce::MemoryOutputStream fmt;
    // PCM, 2 channels, 48000 Hz, a byte rate of 48000 × 4 = 192000, a block align of 4 and 16
    // bits.
    putLe (fmt, 1, 2);
    putLe (fmt, 2, 2);
    putLe (fmt, 48000, 4);
    putLe (fmt, 192000, 4);
    putLe (fmt, 4, 2);
    putLe (fmt, 16, 2);
    juce::MemoryOutputStream audio;
    // Frames are interleaved, left 1000 Hz and right 500 Hz at a peak of 3000. The casts keep the
    // two's-complement bytes of negative samples, so -3000 is written as 0x48, 0xF4.
    for (int n = 0; n < 6 * 48000; ++n)
        for (double f : {1000.0, 500.0})
            putLe (audio,
                   (juce::uint64) (juce::uint16) (juce::int16)std::lround (
                       3000.0 * std::sin (2.0 * juce::MathConstants<double>::pi * f * n / 48000.0)),
                   2);

    juce::MemoryOutputStream body;
    // The names used in expectChunksKept rely on this order: the INFO list is read back as "LIST"
    // and the adtl list as "LIST#1".
    body << "WAVE" << chunk ("fmt ", fmt.getMemoryBlock()) << chunk ("bext", parts.bext) << chunk ("iXML", parts.ixml)
         << chunk ("LIST", parts.info) << chunk ("cue ", parts.cue) << chunk ("LIST", parts.labels)
         << chunk ("data", audio.getMemoryBlock());
    juce::MemoryOutputStream whole;
    whole << "RIFF";
    // The RIFF size counts everything after the first 8 bytes, starting with "WAVE".
    putLe (whole, body.getDataSize(), 4);
    whole << body.getMemoryBlock();
    file.replaceWithData (whole.getData(), whole.getDataSize());
    return parts;
}

Chunks readChunks (const juce::File& file)
{
    Chunks result;
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    const auto* p = static_cast<const unsigned char*> (bytes.getData());
    const auto le32 = [p] (size_t at)
    { return (size_t)p[at] | (size_t)p[at + 1] << 8 | (size_t)p[at + 2] << 16 | (size_t)p[at + 3] << 24; };
    // A file shorter than a RIFF header, or one without the RIFF magic, gives no chunks and
    // riffSizeRight false.
    if (bytes.getSize() < 12 || std::memcmp (p, "RIFF", 4) != 0)
        return result;
    result.riffSizeRight = le32 (4) + 8 == bytes.getSize();
    std::map<juce::String, int> seen;
    // The walk starts after the 12-byte header; the form type is not checked. It stops at the
    // first chunk whose declared size runs past the end of the file and keeps the chunks before
    // it.
    for (size_t at = 12; at + 8 <= bytes.getSize();)
    {
        const juce::String id (reinterpret_cast<const char*> (p + at), 4);
        const size_t size = le32 (at + 4);
        if (at + 8 + size > bytes.getSize())
            break;
        // Repeats are counted per id: the first LIST is keyed "LIST", the second "LIST#1".
        const int n = seen[id]++;
        result.byId[n == 0 ? id : id + "#" + juce::String (n)] = juce::MemoryBlock (p + at + 8, size);
        // Skips the pad byte that follows an odd body.
        at += 8 + size + (size & 1);
    }
    return result;
}

juce::MemoryBlock slice (const juce::MemoryBlock& block, size_t start, size_t count)
{
    return juce::MemoryBlock (static_cast<const char*> (block.getData()) + start, count);
}

juce::int16 fieldAt (const juce::MemoryBlock& bext, size_t offset)
{
    const auto* p = static_cast<const unsigned char*> (bext.getData()) + offset;
    // Reads little-endian and signed: bytes 0x02, 0x00 give 2.
    return (juce::int16) (p[0] | p[1] << 8);
}

juce::MemoryBlock expectChunksKept (const juce::File& file, const BwfParts& parts)
{
    SCOPED_TRACE (file.getFileName());
    const auto out = readChunks (file);
    EXPECT_TRUE (out.riffSizeRight);
    // count is 0 or 1 on a map, so this checks that each id is present; it returns early because
    // the at() lookups below would throw.
    for (const char* id : {"bext", "iXML", "cue ", "LIST", "LIST#1"})
        if (out.byId.count (id) != 1)
        {
            ADD_FAILURE() << "no " << id << " chunk";
            return {};
        }
    const auto& bext = out.byId.at ("bext");
    // The body must reach past the start of the coding history before its fields are compared.
    if (bext.getSize() <= historyOffset)
    {
        ADD_FAILURE() << "a bext chunk of " << bext.getSize() << " bytes";
        return {};
    }

    // Description, originator, its reference, date, time, time reference: byte for byte.
    EXPECT_EQ (slice (bext, 0, versionOffset), slice (parts.bext, 0, versionOffset));
    // Bytes 412 to 602 are not compared: they are reserved in version 1 and hold loudness in
    // version 2.
    EXPECT_EQ (fieldAt (bext, versionOffset), 2);
    EXPECT_EQ (slice (bext, umidOffset, 64), slice (parts.bext, umidOffset, 64));
    const auto history = juce::String::fromUTF8 (static_cast<const char*> (bext.getData()) + historyOffset,
                                                 (int)(bext.getSize() - historyOffset));
    // The source's line must come first, followed by a second line that starts with the same
    // format fields.
    EXPECT_TRUE (history.startsWith ("A=PCM,F=48000,W=16,M=stereo,T=Recorder\r\nA=PCM,F=48000,W=16,M=stereo,"
                                     "T=Volantra "))
        << history;

    // iXML, the text, the cue points and their labels: byte for byte.
    EXPECT_EQ (out.byId.at ("iXML"), parts.ixml);
    EXPECT_EQ (out.byId.at ("cue "), parts.cue);
    EXPECT_EQ (out.byId.at ("LIST"), parts.info);
    EXPECT_EQ (out.byId.at ("LIST#1"), parts.labels);
    return bext;
}

namespace
{
juce::String shellOutput (const juce::String& commandLine)
{
    juce::String out;
    // Reads stdout in 4 KB pieces until end of file. If popen fails the result is empty; standard
    // error is not captured.
    if (auto* pipe = ::popen (commandLine.toRawUTF8(), "r"))
    {
        char buffer[4096];
        for (size_t n; (n = std::fread (buffer, 1, sizeof (buffer), pipe)) > 0;)
            out += juce::String::fromUTF8 (buffer, (int)n);
        ::pclose (pipe);
    }
    return out;
}
} // namespace

bool writeFlacMaster (const juce::File& folder)
{
    // Runs inside folder so the tools write their files there; the path is single-quoted for the
    // shell.
    const auto in = "cd " + folder.getFullPathName().quoted ('\'') + " && ";
    // The steps are joined by &&, so the first tool that fails stops the rest and system returns
    // non-zero. They make a one-frame 16×16 PNG, then a 6 s 24-bit 48 kHz tone, then the FLAC with
    // the PNG as an attached picture and three tags.
    return std::system ((in + "ffmpeg -nostdin -v error -f lavfi -i color=c=red:s=16x16:d=1 -frames:v 1 cover.png && "
                              "sox -n -r 48000 -c 2 -b 24 tone.wav synth 6 sine 700 vol 0.2 && "
                              "ffmpeg -nostdin -v error -i tone.wav -i cover.png -map 0 -map 1 -c:a flac -c:v copy "
                              "-disposition:v attached_pic -metadata ARTIST=Someone -metadata CATALOG_ID=VX-7 "
                              "-metadata 'MOOD=calm' master.flac")
                            .toRawUTF8()) == 0;
}

juce::String flacMasterTagsOf (const juce::File& file)
{
    // nw=1 drops the section wrappers, leaving one key=value line per tag and per stream's codec
    // name.
    return shellOutput ("ffprobe -v error -show_entries format_tags=ARTIST,CATALOG_ID,MOOD:stream=codec_name "
                        "-of default=nw=1 " +
                        file.getFullPathName().quoted ('\''));
}

juce::String titleAndArtistOf (const juce::File& file)
{
    // csv with p=0 prints the two values comma-separated without a section name; trim drops the
    // trailing newline.
    return shellOutput ("ffprobe -v error -show_entries format_tags=title,artist -of csv=p=0 " +
                        file.getFullPathName().quoted ('\''))
        .trim();
}
} // namespace metadatafixtures
