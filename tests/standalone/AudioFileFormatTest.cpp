// Opening files as a user hands them to us: codings and containers JUCE's own readers misread or
// refuse, names that do not match the content, channel labels, plain refusals; and the writer's
// side of the 4 GiB RIFF boundary. Fixtures are made at test time by sox or byte by byte.
#include "standalone/AudioFileFormat.h"
#include "standalone/FileMetadata.h"
#include "standalone/OfflinePass.h"
#include "support/Workspace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>

namespace
{
constexpr double rateHz = 48000.0;
constexpr int frames = 4800; // 0.1 s
constexpr double amplitude = 0.5, frequencyHz = 1000.0;

// The tone every fixture holds: sox's "synth sine" is amplitude * sin (2 pi f n / rate).
double expectedSample (int n)
{
    return amplitude * std::sin (2.0 * juce::MathConstants<double>::pi * frequencyHz * n / rateHz);
}

bool run (const juce::String& commandLine)
{
    return std::system ((commandLine + " 2>/dev/null").toRawUTF8()) == 0;
}

juce::String quoted (const juce::File& f)
{
    return f.getFullPathName().quoted ('\'');
}

// The tone through sox, undithered, with the given output options (encoding, bits, type).
std::function<bool (const juce::File&)> viaSox (const juce::String& options, int channels = 1)
{
    return [=] (const juce::File& f)
    {
        return run ("sox -D -n -r 48000 -c " + juce::String (channels) + " " + options + " " + quoted (f) +
                    " synth 0.1 sine 1000 vol 0.5");
    };
}

// The tone through sox, then rewritten by ffmpeg with the given options (for what sox cannot write).
std::function<bool (const juce::File&)> viaSoxThenFfmpeg (const juce::String& soxOptions,
                                                          const juce::String& ffmpegOptions)
{
    return [=] (const juce::File& f)
    {
        const auto first = f.getSiblingFile ("sox-" + f.getFileNameWithoutExtension() + ".wav");
        return viaSox (soxOptions) (first) &&
               run ("ffmpeg -nostdin -v error -y -i " + quoted (first) + " " + ffmpegOptions + " " + quoted (f));
    };
}

void putLe (juce::MemoryOutputStream& out, juce::uint32 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.writeByte ((char)((value >> (8 * i)) & 0xff));
}

// A mono PCM WAV whose wBitsPerSample is 12 or 20: sox does not write these, so the bytes are laid
// out here; the samples sit left-justified in 2 or 3 bytes, as the WAV format has it.
std::function<bool (const juce::File&)> oddBitsWav (int bits)
{
    return [bits] (const juce::File& f)
    {
        const int containerBytes = (bits + 7) / 8;
        const juce::uint32 dataBytes = (juce::uint32) (frames * containerBytes);
        juce::MemoryOutputStream out;
        out.write ("RIFF", 4);
        putLe (out, 36 + dataBytes, 4);
        out.write ("WAVEfmt ", 8);
        putLe (out, 16, 4);
        putLe (out, 1, 2); // WAVE_FORMAT_PCM
        putLe (out, 1, 2);
        putLe (out, (juce::uint32)rateHz, 4);
        putLe (out, (juce::uint32)rateHz * (juce::uint32)containerBytes, 4);
        putLe (out, (juce::uint32)containerBytes, 2);
        putLe (out, (juce::uint32)bits, 2);
        out.write ("data", 4);
        putLe (out, dataBytes, 4);
        const int shift = containerBytes * 8 - bits;
        for (int n = 0; n < frames; ++n)
        {
            const auto value = (juce::int32)std::lround (expectedSample (n) * std::ldexp (1.0, bits - 1));
            putLe (out, (juce::uint32) (value * (1 << shift)), containerBytes);
        }
        return f.replaceWithData (out.getData(), out.getDataSize());
    };
}

struct ReadCase
{
    const char* catches;
    const char* fileName;
    std::function<bool (const juce::File&)> make;
    double tolerance; // the coding's resolution
};

const ReadCase readCases[] = {
    {"12-bit PCM read as silence", "twelve.wav", oddBitsWav (12), std::ldexp (1.0, -11)},
    {"20-bit PCM read as silence", "twenty.wav", oddBitsWav (20), std::ldexp (1.0, -19)},
    {"64-bit float refused", "double.wav", viaSox ("-b 64 -e floating-point"), 1e-7},
    // Their top segment (0.5 to 1) has 16 steps: half a step is 1/64.
    {"A-law refused", "alaw.wav", viaSox ("-e a-law"), 1.0 / 64.0 + 1e-6},
    {"u-law refused", "ulaw.wav", viaSox ("-e u-law"), 1.0 / 64.0 + 1e-6},
    {"32-bit integer PCM", "int32.wav", viaSox ("-b 32 -e signed-integer"), 1e-6},
    {"8-bit PCM", "eight.wav", viaSox ("-b 8"), std::ldexp (1.0, -7)},
    {"AIFC refused by its extension", "tone.aifc", viaSox ("-b 16 -t aifc"), std::ldexp (1.0, -15)},
    {"AIFF bytes named .aifc", "plain.aifc", viaSox ("-b 16 -t aiff"), std::ldexp (1.0, -15)},
    {"WAV bytes under a foreign name", "take.bin", viaSox ("-b 24 -t wav"), std::ldexp (1.0, -23)},
    {"RF64", "long.wav", viaSoxThenFfmpeg ("-b 24", "-c:a pcm_s24le -rf64 always"), std::ldexp (1.0, -23)},
};

std::unique_ptr<juce::AudioFormatReader> openOrFail (const juce::File& file)
{
    auto opened = volantra::openAudioFile (file);
    EXPECT_EQ (opened.error, "") << file.getFileName();
    return std::move (opened.reader);
}
} // namespace

TEST (AudioFileFormat, ReadsEveryCodingWithItsSamplesAndLength)
{
    Workspace w;
    for (const auto& c : readCases)
    {
        SCOPED_TRACE (c.catches);
        const auto file = w.file (c.fileName);
        ASSERT_TRUE (c.make (file)) << "could not make the fixture";
        auto reader = openOrFail (file);
        ASSERT_NE (reader, nullptr);
        ASSERT_EQ (reader->lengthInSamples, frames);
        ASSERT_EQ (reader->sampleRate, rateHz);
        juce::AudioBuffer<float> audio (1, frames);
        ASSERT_TRUE (reader->read (&audio, 0, frames, 0, true, false));
        double worst = 0.0;
        for (int n = 0; n < frames; ++n)
            worst = std::max (worst, std::abs ((double)audio.getSample (0, n) - expectedSample (n)));
        EXPECT_LE (worst, c.tolerance);
    }
}

TEST (AudioFileFormat, TellsTheSourceCodingThatKeepsItsSamples)
{
    struct Case
    {
        const char* options;
        const char* name;
        volantra::SampleFormat keeps;
        bool lossless;
    };
    const Case cases[] = {
        {"-b 16", "a.wav", volantra::SampleFormat::int16, true},
        {"-b 24", "b.flac", volantra::SampleFormat::int24, true},
        {"-b 32 -e signed-integer", "c.wav", volantra::SampleFormat::int32, true},
        {"-b 32 -e floating-point", "d.wav", volantra::SampleFormat::float32, true},
        {"-e a-law", "e.wav", volantra::SampleFormat::int16, true},
        {"-t vorbis", "f.ogg", volantra::SampleFormat::float32, false},
    };
    Workspace w;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = w.file (c.name);
        ASSERT_TRUE (viaSox (c.options) (file));
        auto reader = openOrFail (file);
        ASSERT_NE (reader, nullptr);
        volantra::SourceDescription description;
        ASSERT_TRUE (volantra::describeSource (*reader, description));
        EXPECT_EQ (description.sample, c.keeps);
        EXPECT_EQ (description.lossless, c.lossless);
    }
}

TEST (AudioFileFormat, KeepsTheChannelLabelsOfTheWavMask)
{
    using T = juce::AudioChannelSet::ChannelType;
    Workspace w;
    const auto file = w.file ("sides.wav");
    ASSERT_TRUE (viaSox ("-b 16", 6) (file));
    // sox writes the back-surround mask 0x3F; side surrounds are 0x60F, at byte 40 of its header.
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    ASSERT_EQ (bytes.getSize() > 44, true);
    auto* b = static_cast<unsigned char*> (bytes.getData());
    ASSERT_EQ (b[40] | (b[41] << 8), 0x3F);
    b[40] = 0x0F;
    b[41] = 0x06;
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

    auto reader = openOrFail (file);
    ASSERT_NE (reader, nullptr);
    const juce::Array<T> expected{T::left, T::right, T::centre, T::LFE, T::leftSurroundSide, T::rightSurroundSide};
    EXPECT_EQ (reader->getChannelLayout().getChannelTypes(), expected);
}

TEST (AudioFileFormat, RefusesWhatItCannotReadInPlainWords)
{
    Workspace w;
    const auto m4a = w.file ("song.m4a");
    const auto wide = w.file ("wide.wav");
    ASSERT_TRUE (run ("ffmpeg -nostdin -v error -f lavfi -i sine=f=1000:d=0.5 -c:a aac " + quoted (m4a)));
    ASSERT_TRUE (viaSox ("-b 16", 8) (wide));

    const auto aac = volantra::openAudioFile (m4a);
    EXPECT_EQ (aac.reader, nullptr);
    EXPECT_TRUE (aac.error.contains ("AAC/M4A")) << aac.error;

    const auto surround = volantra::openAudioFile (wide);
    EXPECT_EQ (surround.reader, nullptr);
    EXPECT_TRUE (surround.error.contains ("8 channels") && surround.error.contains ("7.1")) << surround.error;

    const auto text = w.file ("notes.wav");
    ASSERT_TRUE (text.replaceWithText ("not audio at all"));
    EXPECT_TRUE (volantra::openAudioFile (text).error.startsWith ("not a readable audio file")) << "text";
}

namespace
{
// What a header-keeping stream saw, kept after the writer deleted the stream.
struct KeptOutput
{
    static constexpr juce::int64 keptBytes = 4096;
    std::vector<char> header = std::vector<char> ((size_t)keptBytes, 0);
    juce::int64 length = 0;
    juce::int64 tailFrom = std::numeric_limits<juce::int64>::max(); // bytes from here on are kept too
    std::vector<char> tail;
};

// A seekable output that keeps the first bytes (the header) and only counts the rest: a 4 GiB file
// is written without the disk space for it.
class HeaderKeepingStream : public juce::OutputStream
{
public:
    explicit HeaderKeepingStream (KeptOutput& sink)
        : kept (sink)
    {
    }

    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64 newPosition) override
    {
        position = newPosition;
        return true;
    }
    void flush() override {}
    bool write (const void* data, size_t numBytes) override
    {
        const auto* bytes = static_cast<const char*> (data);
        for (size_t i = 0; i < numBytes && position + (juce::int64)i < KeptOutput::keptBytes; ++i)
            kept.header[(size_t)(position + (juce::int64)i)] = bytes[i];
        for (size_t i = 0; i < numBytes && position + (juce::int64)numBytes > kept.tailFrom; ++i)
        {
            const auto at = position + (juce::int64)i;
            if (at < kept.tailFrom)
                continue;
            if ((size_t)(at - kept.tailFrom) >= kept.tail.size())
                kept.tail.resize ((size_t)(at - kept.tailFrom) + 1, 0);
            kept.tail[(size_t)(at - kept.tailFrom)] = bytes[i];
        }
        position += (juce::int64)numBytes;
        kept.length = std::max (kept.length, position);
        return true;
    }

private:
    KeptOutput& kept;
    juce::int64 position = 0;
};

juce::uint32 le32 (const char* p)
{
    return (juce::uint32) (unsigned char)p[0] | (juce::uint32) (unsigned char)p[1] << 8 |
           (juce::uint32) (unsigned char)p[2] << 16 | (juce::uint32) (unsigned char)p[3] << 24;
}

juce::uint64 le64 (const char* p)
{
    return (juce::uint64)le32 (p) | (juce::uint64)le32 (p + 4) << 32;
}
} // namespace

TEST (AudioFileFormat, WavPastFourGibibytesIsRf64AndBelowIsRiff)
{
    // Stereo 32-bit float, 8 bytes a frame: one length whose file fits in a RIFF size with room
    // to spare, one whose audio alone passes 2^32 - 1 bytes.
    const juce::int64 fitting = (juce::int64) (volantra::riffSizeLimit / 8) - (1 << 18);
    const juce::int64 passing = (juce::int64) (volantra::riffSizeLimit / 8) + 16;
    for (const juce::int64 length : {fitting, passing})
    {
        SCOPED_TRACE (length);
        KeptOutput kept;
        volantra::OutputSpec spec;
        spec.format = volantra::FileFormat::wav;
        spec.sample = volantra::SampleFormat::float32;
        spec.channels = 2;
        spec.expectedFrames = length;
        // A chunk from the source travels after the audio, also in RF64 (libsndfile leaves it out there).
        auto metadata = std::make_shared<volantra::FileMetadata>();
        metadata->chunkFormat = volantra::FileFormat::wav;
        metadata->chunks.push_back ({"iXML", juce::MemoryBlock ("<BWFXML/>", 9)});
        spec.metadata = metadata;
        kept.tailFrom = (juce::int64)length * 8;
        juce::String error;
        auto writer = volantra::createAudioWriter (std::make_unique<HeaderKeepingStream> (kept), spec, error);
        ASSERT_NE (writer, nullptr) << error;
        juce::AudioBuffer<float> block (2, 1 << 16);
        block.clear();
        for (juce::int64 done = 0; done < length;)
        {
            const int n = (int)std::min<juce::int64> (block.getNumSamples(), length - done);
            ASSERT_TRUE (writer->writeFromAudioSampleBuffer (block, 0, n));
            done += n;
        }
        writer.reset(); // completes the header

        const char* h = kept.header.data();
        const auto dataBytes = (juce::uint64)length * 8;
        ASSERT_GT ((juce::uint64)kept.length, dataBytes);
        if (length == fitting)
        {
            EXPECT_EQ (std::string (h, 4), "RIFF");
            EXPECT_EQ (le32 (h + 4), (juce::uint64)kept.length - 8);
        }
        else
        {
            // RF64: the 32-bit sizes are 0xFFFFFFFF and the ds64 chunk right after "WAVE" holds
            // the RIFF size, the data size and the frame count.
            EXPECT_EQ (std::string (h, 4), "RF64");
            EXPECT_EQ (le32 (h + 4), 0xFFFFFFFFu);
            EXPECT_EQ (std::string (h + 12, 4), "ds64");
            EXPECT_EQ (le64 (h + 20), (juce::uint64)kept.length - 8);
            EXPECT_EQ (le64 (h + 28), dataBytes);
            EXPECT_EQ (le64 (h + 36), (juce::uint64)length);
        }
        // The file ends with the chunk: id, size, the 9 bytes and a pad byte.
        ASSERT_GE (kept.tail.size(), 18u);
        const auto* end = kept.tail.data() + kept.tail.size() - 18;
        EXPECT_EQ (std::string (end, 4), "iXML");
        EXPECT_EQ (le32 (end + 4), 9u);
        EXPECT_EQ (std::string (end + 8, 9), "<BWFXML/>");
    }
}
