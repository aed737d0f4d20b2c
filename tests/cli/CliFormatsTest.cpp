// Rendering across formats, as a user does: the output's container and sample coding chosen by
// name, --format and --bits; the source's samples kept exactly (times the gain); channel masks; float
// WAVs other readers accept silently. sox and ffmpeg make the sources and read the outputs back.
#include "support/CliRunner.h"
#include "support/Workspace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using clirunner::runCli;
using clirunner::runShell;

juce::String quoted (const juce::File& f)
{
    return f.getFullPathName().quoted ('\'');
}

// Output of a shell command (stdout and stderr together), trimmed.
juce::String capture (const juce::String& commandLine, const juce::File& folder)
{
    const auto r = runShell (commandLine + " 2>&1", folder);
    return (r.out + r.err).trim();
}

// A 6 s programme at -20 dBFS peak (two tones): quiet enough that a -23 LUFS target needs no limiting.
void makeSource (const juce::File& folder, const juce::String& name, const juce::String& options, int channels = 2)
{
    const auto r = runShell ("sox -D -n -r 48000 -c " + juce::String (channels) + " " + options + " " + name +
                                 " synth 6 sine 440 sine 1000 vol 0.1",
                             folder);
    ASSERT_EQ (r.exitCode, 0) << r.err;
}

// The file's samples as sox reads them, as 32-bit integers (left-justified).
std::vector<juce::int32> samplesOf (const juce::File& folder, const juce::String& name)
{
    const auto raw = folder.getChildFile (name + ".s32");
    EXPECT_EQ (runShell ("sox " + name + " -t s32 " + quoted (raw), folder).exitCode, 0);
    juce::MemoryBlock bytes;
    raw.loadFileAsData (bytes);
    std::vector<juce::int32> out (bytes.getSize() / 4);
    std::memcpy (out.data(), bytes.getData(), out.size() * 4);
    raw.deleteFile();
    return out;
}

// What sox says of a file: type, encoding, bits.
juce::String soxInfo (const juce::File& folder, const juce::String& name, const char* option)
{
    return capture ("sox --i " + juce::String (option) + " " + name, folder);
}
} // namespace

TEST (CliFormats, LosslessRendersEqualSourceTimesGainWithinHalfAStep)
{
    struct Case
    {
        const char* source;
        const char* options;
        const char* output;
        int bits;
        const char* soxType;
    };
    const Case cases[] = {
        {"master.flac", "-b 24", "out.flac", 24, "flac"},
        {"master.aiff", "-b 16", "out.aiff", 16, "aiff"},
        {"master.wav", "-b 32 -e signed-integer", "out.wav", 32, "wav"},
    };
    Workspace w;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.source);
        makeSource (w.folder, c.source, c.options);
        const auto r = runCli (
            juce::String ("render ") + c.source + " -o " + c.output + " --no-dither --json --overwrite", w.folder);
        ASSERT_EQ (r.exitCode, 0) << r.err;
        const auto json = juce::JSON::parse (r.out);
        ASSERT_FALSE ((bool)json["limiter_engaged"]);
        const double gain = json["gain_linear"];

        EXPECT_EQ (soxInfo (w.folder, c.output, "-t"), c.soxType);
        EXPECT_EQ (soxInfo (w.folder, c.output, "-b"), juce::String (c.bits));
        const auto in = samplesOf (w.folder, c.source);
        const auto out = samplesOf (w.folder, c.output);
        ASSERT_EQ (in.size(), out.size());
        const double step = std::ldexp (1.0, 32 - c.bits);
        // Half a step of rounding, plus what the render's 32-bit float arithmetic may add: the product
        // is exact to 2^-24 of its size, which is a fraction of a step at 24 bits (and nothing at 16).
        size_t outside = 0;
        for (size_t i = 0; i < in.size(); ++i)
        {
            const double exact = (double)in[i] / step * gain;
            if (std::abs ((double)out[i] / step - exact) > 0.5 + std::abs (exact) * std::ldexp (1.0, -23))
                ++outside;
        }
        EXPECT_EQ (outside, 0u);
    }
}

TEST (CliFormats, OutputFormatFollowsNameFormatAndBits)
{
    struct Case
    {
        const char* catches;
        const char* sourceOptions;
        const char* source;
        const char* arguments;
        const char* written;  // the file expected
        const char* soxType;  // sox --i -t
        const char* encoding; // the start of sox --i -e
        int bits;
        bool noted; // a note says the coding changed
    };
    const Case cases[] = {
        {"FLAC to WAV by name", "-b 24", "a.flac", "-o a.wav", "a.wav", "wav", "Signed", 24, false},
        {"32-bit integer kept in WAV, not made float", "-b 32 -e signed-integer", "b.wav", "-o b-out.wav", "b-out.wav",
         "wav", "Signed", 32, false},
        {"32-bit integer to FLAC is 24-bit, said", "-b 32 -e signed-integer", "c.wav", "-o c.flac", "c.flac", "flac",
         "FLAC", 24, true},
        {"float to AIFF is 24-bit, said", "-b 32 -e floating-point", "d.wav", "-o d.aif", "d.aif", "aiff", "Signed", 24,
         true},
        {"output folder keeps a lossless source's container", "-b 24", "e.flac", "--output-dir out", "out/e.flac",
         "flac", "FLAC", 24, false},
        {"output folder with --format", "-b 16", "f.wav", "--output-dir out --format flac", "out/f.flac", "flac",
         "FLAC", 16, false},
        {"lossy source gives float WAV", "-t vorbis", "g.ogg", "--output-dir out", "out/g.wav", "wav", "Floating", 32,
         true},
        {"--bits 24 from 16", "-b 16", "h.wav", "-o h-out.wav --bits 24", "h-out.wav", "wav", "Signed", 24, false},
        {"--bits 32f", "-b 24", "i.aiff", "-o i.wav --bits 32f", "i.wav", "wav", "Floating", 32, false},
        {"A-law source to 16-bit", "-e a-law", "j.wav", "-o j-out.wav", "j-out.wav", "wav", "Signed", 16, false},
    };
    Workspace w;
    w.file ("out").createDirectory();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.catches);
        makeSource (w.folder, c.source, c.sourceOptions);
        const auto r = runCli (juce::String ("render ") + c.source + " " + c.arguments + " --json", w.folder);
        ASSERT_EQ (r.exitCode, 0) << r.err;
        EXPECT_EQ (soxInfo (w.folder, c.written, "-t"), c.soxType);
        EXPECT_TRUE (soxInfo (w.folder, c.written, "-e").startsWith (c.encoding))
            << soxInfo (w.folder, c.written, "-e");
        EXPECT_EQ (soxInfo (w.folder, c.written, "-b"), juce::String (c.bits));
        const auto notes = juce::JSON::parse (r.out)["output_format"]["notes"];
        EXPECT_EQ (notes.size() > 0, c.noted) << r.out;
        EXPECT_EQ (r.err.isNotEmpty(), c.noted) << r.err;
    }
}

TEST (CliFormats, RefusesNamesAndFormatsBeforeAnyWork)
{
    Workspace w;
    makeSource (w.folder, "a.wav", "-b 16");
    const char* refused[] = {"render a.wav -o a.mp3", "render a.wav -o a.wav --format flac",
                             "render a.wav --output-dir . -o b.wav", "render a.wav -o b.wav --bits 20",
                             "render a.wav -o b.wav --format mp3"};
    for (const char* arguments : refused)
    {
        SCOPED_TRACE (arguments);
        const auto r = runCli (arguments, w.folder);
        EXPECT_EQ (r.exitCode, 2) << r.err;
        EXPECT_FALSE (r.err.contains ("Analysing"));
    }
    EXPECT_FALSE (w.file ("b.wav").exists());
}

TEST (CliFormats, ChannelMaskOfTheSourceIsTheOutputs)
{
    // sox writes 5.1 with back surrounds (0x3F); side surrounds (0x60F) are patched in. A 3-channel
    // file without a mask (0) must not come out labelled L R C (0x7).
    struct Case
    {
        const char* catches;
        int channels;
        int sourceMask; // -1: as sox writes it
        int expected;
    };
    const Case cases[] = {
        {"side surrounds turned into back surrounds", 6, 0x60F, 0x60F},
        {"back surrounds", 6, -1, 0x3F},
        {"no mask labelled L R C", 3, -1, 0},
    };
    Workspace w;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.catches);
        makeSource (w.folder, "multi.wav", "-b 24", c.channels);
        const auto source = w.file ("multi.wav");
        juce::MemoryBlock bytes;
        ASSERT_TRUE (source.loadFileAsData (bytes));
        auto* b = static_cast<unsigned char*> (bytes.getData());
        ASSERT_EQ (b[20] | (b[21] << 8), 0xFFFE); // WAVE_FORMAT_EXTENSIBLE, the mask at byte 40
        if (c.sourceMask >= 0)
        {
            b[40] = (unsigned char)(c.sourceMask & 0xff);
            b[41] = (unsigned char)(c.sourceMask >> 8);
            ASSERT_TRUE (source.replaceWithData (bytes.getData(), bytes.getSize()));
        }
        const auto r = runCli ("render multi.wav -o out.wav --overwrite", w.folder);
        ASSERT_EQ (r.exitCode, 0) << r.err;
        juce::MemoryBlock written;
        ASSERT_TRUE (w.file ("out.wav").loadFileAsData (written));
        const auto* o = static_cast<const unsigned char*> (written.getData());
        // The fmt chunk is the first chunk after "WAVE" (or after a JUNK chunk).
        size_t at = 12;
        while (at + 8 < written.getSize() && std::memcmp (o + at, "fmt ", 4) != 0)
            at += 8 + (size_t)(o[at + 4] | o[at + 5] << 8 | o[at + 6] << 16 | o[at + 7] << 24);
        ASSERT_LT (at + 36, written.getSize());
        EXPECT_EQ (o[at + 8] | (o[at + 9] << 8), 0xFFFE);
        EXPECT_EQ (o[at + 28] | (o[at + 29] << 8) | (o[at + 30] << 16), c.expected);
    }
}

TEST (CliFormats, FloatWavIsReadWithoutWarnings)
{
    Workspace w;
    makeSource (w.folder, "float.wav", "-b 32 -e floating-point");
    ASSERT_EQ (runCli ("render float.wav -o out.wav", w.folder).exitCode, 0);
    EXPECT_EQ (soxInfo (w.folder, "out.wav", "-e"), "Floating Point PCM");
    const auto r = runShell ("sox -V2 out.wav -n", w.folder);
    EXPECT_EQ (r.exitCode, 0);
    EXPECT_EQ (r.err.trim(), "");
}

TEST (CliFormats, TheSameRenderGivesTheSameBytesAtAnotherTime)
{
    // A delivery rendered again later must be the same file, so that checksums and byte comparisons of
    // deliveries (and of renders made by several workers) mean something: nothing in the output may
    // depend on the clock. The renders straddle a change of the wall clock's second.
    Workspace w;
    makeSource (w.folder, "float.wav", "-b 32 -e floating-point");
    ASSERT_EQ (runCli ("render float.wav -o first.wav", w.folder).exitCode, 0);
    ASSERT_EQ (runShell ("sleep 1.1", w.folder).exitCode, 0);
    ASSERT_EQ (runCli ("render float.wav -o second.wav", w.folder).exitCode, 0);
    juce::MemoryBlock first, second;
    ASSERT_TRUE (w.file ("first.wav").loadFileAsData (first));
    ASSERT_TRUE (w.file ("second.wav").loadFileAsData (second));
    EXPECT_GT (first.getSize(), 48000u * 6u * 2u * 4u);
    EXPECT_TRUE (first == second);
}

TEST (CliFormats, SixteenBitRendersAreDitheredUnlessAsked)
{
    // The same render twice: undithered, every sample is within half a step of source x gain;
    // dithered, within a step and a half (TPDF spans one step either way) and not all the same.
    Workspace w;
    makeSource (w.folder, "s.wav", "-b 16");
    const auto plain = runCli ("render s.wav -o plain.wav --no-dither --json", w.folder);
    const auto dithered = runCli ("render s.wav -o dithered.wav --json", w.folder);
    ASSERT_EQ (plain.exitCode, 0) << plain.err;
    ASSERT_EQ (dithered.exitCode, 0) << dithered.err;
    EXPECT_FALSE ((bool)juce::JSON::parse (plain.out)["output_format"]["dither"]);
    EXPECT_TRUE ((bool)juce::JSON::parse (dithered.out)["output_format"]["dither"]);
    const double gain = juce::JSON::parse (plain.out)["gain_linear"];
    const auto in = samplesOf (w.folder, "s.wav");
    const auto a = samplesOf (w.folder, "plain.wav");
    const auto b = samplesOf (w.folder, "dithered.wav");
    ASSERT_EQ (in.size(), a.size());
    ASSERT_EQ (in.size(), b.size());
    double worstPlain = 0.0, worstDithered = 0.0;
    size_t differing = 0;
    for (size_t i = 0; i < in.size(); ++i)
    {
        const double exact = (double)in[i] / 65536.0 * gain;
        worstPlain = std::max (worstPlain, std::abs ((double)a[i] / 65536.0 - exact));
        worstDithered = std::max (worstDithered, std::abs ((double)b[i] / 65536.0 - exact));
        differing += a[i] != b[i] ? 1 : 0;
    }
    EXPECT_LE (worstPlain, 0.5 + 1e-3);
    EXPECT_LE (worstDithered, 1.5 + 1e-3);
    EXPECT_GT (differing, in.size() / 10);
}
