/*
 * Reads and writes audio files through libsndfile, with JUCE streams doing the byte I/O through
 * virtual I/O callbacks. createReaderFor opens libsndfile on an InputStream and wraps the handle
 * in SndfileReader, which describes the source's container, coding and channel map and
 * deinterleaves samples into JUCE's channel arrays. createAudioWriter checks the container against
 * the sample format and picks WAV, WAVEX, RF64, AIFF or FLAC. It opens libsndfile on an
 * OutputState that tracks position and length and can insert a float WAV's cbSize, and it returns
 * a SndfileWriter. That writer rounds or dithers floats and, on destruction, lets libsndfile
 * finish the header before it appends copied chunks and patches the container size.
 */
#include "AudioFileFormat.h"

#include "FileMetadata.h"
#include "processor/UntrustedText.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace volantra
{
// Gives the stored width in bits: int32 and float32 both count as 32, and the return after the
// switch covers a value outside the enumeration.
int bitsOf (SampleFormat format)
{
    switch (format)
    {
        case SampleFormat::int8:
            return 8;
        case SampleFormat::int16:
            return 16;
        case SampleFormat::int24:
            return 24;
        case SampleFormat::int32:
        case SampleFormat::float32:
            return 32;
    }
    return 32;
}

bool isInteger (SampleFormat format)
{
    // Every sample format except float32 is integer PCM.
    return format != SampleFormat::float32;
}

juce::String describe (SampleFormat format)
{
    // For example, int24 gives "24-bit" and float32 gives "32-bit float".
    return juce::String (bitsOf (format)) + (isInteger (format) ? "-bit" : "-bit float");
}

juce::String describe (FileFormat format)
{
    // A value outside the enumeration is named WAV, matching the .wav fallback of extensionOf.
    switch (format)
    {
        case FileFormat::wav:
            return "WAV";
        case FileFormat::aiff:
            return "AIFF";
        case FileFormat::flac:
            return "FLAC";
    }
    return "WAV";
}

juce::String extensionOf (FileFormat format)
{
    switch (format)
    {
        case FileFormat::wav:
            return ".wav";
        case FileFormat::aiff:
            return ".aiff";
        case FileFormat::flac:
            return ".flac";
    }
    return ".wav";
}

bool canHold (FileFormat format, SampleFormat sample)
{
    // WAV takes every sample format, AIFF only integers, and FLAC only integers of at most 24
    // bits; createAudioWriter refuses any other pairing before opening libsndfile.
    switch (format)
    {
        case FileFormat::wav:
            return true;
        case FileFormat::aiff:
            return isInteger (sample);
        case FileFormat::flac:
            return isInteger (sample) && bitsOf (sample) <= 24;
    }
    return false;
}

namespace
{
//==============================================================================
// libsndfile's virtual I/O over JUCE streams.
sf_count_t inputLength (void* user)
{
    // The user pointer is the InputStream given to sf_open_virtual.
    return (sf_count_t) static_cast<juce::InputStream*> (user)->getTotalLength();
}

sf_count_t inputSeek (sf_count_t offset, int whence, void* user)
{
    auto* in = static_cast<juce::InputStream*> (user);
    // Offsets from the current position or from the end are made absolute. The call returns the
    // stream's actual position afterwards, so libsndfile sees where the stream really is even when
    // setPosition did not reach the target.
    juce::int64 target = offset;
    if (whence == SEEK_CUR)
        target += in->getPosition();
    else if (whence == SEEK_END)
        target += in->getTotalLength();
    in->setPosition (target);
    return (sf_count_t)in->getPosition();
}

sf_count_t inputRead (void* destination, sf_count_t count, void* user)
{
    auto* in = static_cast<juce::InputStream*> (user);
    sf_count_t done = 0;
    auto* bytes = static_cast<char*> (destination);
    // JUCE's read takes an int count, so a large request is split into pieces of at most 2^30
    // bytes. A read of zero or fewer bytes ends the loop, and libsndfile gets the shorter count.
    while (done < count)
    {
        const int chunk = (int)std::min<sf_count_t> (count - done, 1 << 30);
        const int got = in->read (bytes + done, chunk);
        if (got <= 0)
            break;
        done += got;
    }
    return done;
}

sf_count_t inputWrite (const void*, sf_count_t, void*)
{
    // The input is read-only: a write reports zero bytes written.
    return 0;
}

sf_count_t inputTell (void* user)
{
    return (sf_count_t) static_cast<juce::InputStream*> (user)->getPosition();
}

// libsndfile writes a float WAV's fmt chunk as 16 bytes, without the cbSize field that every
// format other than integer PCM carries; readers such as sox then warn. The output layer inserts
// cbSize = 0 (an 18-byte fmt chunk, as sox and ffmpeg write it): libsndfile's positions from the end
// of the 16-byte fmt body on sit two bytes further in the file.
namespace cbSizeInsertion
{
// 12 + 8 + 16 = 36 is the byte just after the fmt body; any libsndfile position at or beyond it
// moves by inserted.
constexpr juce::int64 fmtBodyEnd = 12 + 8 + 16; // "RIFF" size "WAVE", "fmt " size, 16 bytes
constexpr juce::int64 inserted = 2;
} // namespace cbSizeInsertion

// An output stream knows its position but not its length: the writer keeps the furthest byte.
// Positions here are libsndfile's; the stream's differ once cbSize is inserted.
struct OutputState
{
    // position and length are in libsndfile's coordinates. failed stays set after the first failed
    // stream write, so later writes and flush report failure.
    juce::OutputStream* stream = nullptr;
    juce::int64 position = 0, length = 0;
    bool insertCbSize = false;
    bool failed = false;

    // Maps a libsndfile position to a stream position. With insertion on, 36 becomes 38 and 100
    // becomes 102, while 20 stays 20.
    juce::int64 physical (juce::int64 p) const
    {
        return insertCbSize && p >= cbSizeInsertion::fmtBodyEnd ? p + cbSizeInsertion::inserted : p;
    }

    // The first bytes as they are in the file, for completing the header after libsndfile.
    static constexpr juce::int64 headerBytes = 64;
    // Mirrors the physical bytes 0 to 63; appendChunks reads this mirror to find and update the
    // container size.
    char header[headerBytes] = {};

    bool putPhysical (juce::int64 at, const void* source, size_t count)
    {
        const auto* bytes = static_cast<const char*> (source);
        // Only the part of a write that lies below headerBytes is copied into the mirror; all of
        // it goes to the stream.
        for (size_t i = 0; i < count && at + (juce::int64)i < headerBytes; ++i)
            header[at + (juce::int64)i] = bytes[i];
        // An empty write succeeds without touching the stream; otherwise both the seek and the
        // write must succeed.
        return count == 0 || (stream->setPosition (at) && stream->write (bytes, count));
    }

    bool writeAt (juce::int64 p, const char* bytes, size_t count) { return putPhysical (physical (p), bytes, count); }
};

sf_count_t outputLength (void* user)
{
    return (sf_count_t) static_cast<OutputState*> (user)->length;
}

sf_count_t outputSeek (sf_count_t offset, int whence, void* user)
{
    // A seek only moves the logical position, clamped at zero; the stream itself is positioned by
    // the next write.
    auto* state = static_cast<OutputState*> (user);
    juce::int64 target = offset;
    if (whence == SEEK_CUR)
        target += state->position;
    else if (whence == SEEK_END)
        target += state->length;
    state->position = std::max<juce::int64> (0, target);
    return (sf_count_t)state->position;
}

sf_count_t outputRead (void*, sf_count_t, void*)
{
    // No reads are served, since the output is opened with SFM_WRITE.
    return 0;
}

sf_count_t outputWrite (const void* source, sf_count_t count, void* user)
{
    using namespace cbSizeInsertion;
    auto* state = static_cast<OutputState*> (user);
    const auto* bytes = static_cast<const char*> (source);
    // start and end are the libsndfile positions of this write.
    const juce::int64 start = state->position, end = start + count;
    bool ok = true;
    // Only a header laid out as expected (fmt first, 16 bytes) is changed; anything else is left as is.
    if (state->insertCbSize && start == 0 && end >= fmtBodyEnd)
        state->insertCbSize = std::memcmp (bytes + 12, "fmt \x10\0\0\0", 8) == 0;
    // Writes that start at or past the fmt body end take the else branch and are only shifted by
    // writeAt.
    if (state->insertCbSize && start < fmtBodyEnd)
    {
        // The header, up to the end of the fmt body: the RIFF and fmt sizes grow by two bytes.
        char head[fmtBodyEnd];
        // headCount is the part of this write that lies before the fmt body end; grow patches a
        // field only when all four of its bytes fall inside that part.
        const auto headCount = (size_t)(std::min (end, fmtBodyEnd) - start);
        std::memcpy (head, bytes, headCount);
        auto grow = [&] (juce::int64 fieldAt)
        {
            if (fieldAt >= start && fieldAt + 4 <= start + (juce::int64)headCount)
            {
                auto* field = head + (fieldAt - start);
                const auto value = juce::ByteOrder::littleEndianInt (field) + (juce::uint32)inserted;
                const auto le = juce::ByteOrder::swapIfBigEndian (value);
                std::memcpy (field, &le, 4);
            }
        };
        // Offset 4 holds the RIFF size and offset 16 the fmt chunk size; a fmt size of 16 becomes
        // 18, and the RIFF size grows by the same two bytes.
        grow (4);
        grow (16);
        ok = state->writeAt (start, head, headCount);
        if (ok && end >= fmtBodyEnd)
        {
            const char cbSize[inserted] = {0, 0};
            // The two zero cbSize bytes go at physical offset 36. writeAt would map that position
            // to 38, so putPhysical writes them unshifted.
            ok = state->putPhysical (fmtBodyEnd, cbSize, (size_t)inserted);
        }
        if (ok && end > fmtBodyEnd)
            ok = state->writeAt (fmtBodyEnd, bytes + headCount, (size_t)(end - fmtBodyEnd));
    }
    else
        ok = state->writeAt (start, bytes, (size_t)count);

    if (!ok)
    {
        state->failed = true;
        // Returning 0 tells libsndfile that nothing was written.
        return 0;
    }
    // A successful write moves the position past itself and extends the length to the furthest
    // byte written.
    state->position = end;
    state->length = std::max (state->length, end);
    return count;
}

sf_count_t outputTell (void* user)
{
    return (sf_count_t) static_cast<OutputState*> (user)->position;
}

// These are the two callback tables handed to sf_open_virtual, with an InputStream or an
// OutputState as the user pointer.
SF_VIRTUAL_IO inputIo{inputLength, inputSeek, inputRead, inputWrite, inputTell};
SF_VIRTUAL_IO outputIo{outputLength, outputSeek, outputRead, outputWrite, outputTell};

//==============================================================================
juce::String containerNameOf (int format)
{
    // Gives the container's name for the reader and its description; an Ogg file is named Opus or
    // Vorbis by its subtype.
    switch (format & SF_FORMAT_TYPEMASK)
    {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX:
            return "WAV";
        case SF_FORMAT_RF64:
            return "RF64";
        case SF_FORMAT_W64:
            return "Wave64";
        case SF_FORMAT_AIFF:
            return "AIFF";
        case SF_FORMAT_CAF:
            return "CAF";
        case SF_FORMAT_FLAC:
            return "FLAC";
        case SF_FORMAT_OGG:
            return (format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS ? "Ogg Opus" : "Ogg Vorbis";
        case SF_FORMAT_MPEG:
            return "MP3";
        default:
            break;
    }
    // Any other container takes libsndfile's own name for it, or "audio" when libsndfile gives
    // none.
    SF_FORMAT_INFO info{};
    info.format = format & SF_FORMAT_TYPEMASK;
    if (sf_command (nullptr, SFC_GET_FORMAT_INFO, &info, sizeof (info)) == 0 && info.name != nullptr)
        return info.name;
    return "audio";
}

// How a source's samples are coded, and the output coding that keeps them.
struct Coding
{
    const char* name;
    SampleFormat keeps;
    bool integer; // read as integers (exact), else as floats
    bool lossless;
};

// keeps is the output sample format for the source: 8-bit stays 8-bit, A-law and u-law widen to
// 16-bit, and 64-bit floats and lossy codings map to 32-bit float. Integer codings are read with
// sf_readf_int and the rest as floats.
Coding codingOf (int format)
{
    switch (format & SF_FORMAT_SUBMASK)
    {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
            return {"8-bit PCM", SampleFormat::int8, true, true};
        case SF_FORMAT_PCM_16:
            return {"16-bit PCM", SampleFormat::int16, true, true};
        case SF_FORMAT_PCM_24:
            return {"24-bit PCM", SampleFormat::int24, true, true};
        case SF_FORMAT_PCM_32:
            return {"32-bit PCM", SampleFormat::int32, true, true};
        case SF_FORMAT_FLOAT:
            return {"32-bit float", SampleFormat::float32, false, true};
        case SF_FORMAT_DOUBLE:
            return {"64-bit float", SampleFormat::float32, false, true};
        case SF_FORMAT_ALAW:
            return {"A-law", SampleFormat::int16, true, true};
        case SF_FORMAT_ULAW:
            return {"u-law", SampleFormat::int16, true, true};
        case SF_FORMAT_VORBIS:
            return {"Vorbis", SampleFormat::float32, false, false};
        case SF_FORMAT_OPUS:
            return {"Opus", SampleFormat::float32, false, false};
        case SF_FORMAT_MPEG_LAYER_I:
        case SF_FORMAT_MPEG_LAYER_II:
        case SF_FORMAT_MPEG_LAYER_III:
            return {"MPEG audio", SampleFormat::float32, false, false};
        default:
            // Any other subtype counts as lossless and is read as floats.
            return {"compressed PCM", SampleFormat::float32, false, true};
    }
}

int storedBytesPerSample (int format)
{
    // Gives the bytes per sample as stored, used for the frame size in the description; every
    // other subtype gives 0.
    switch (format & SF_FORMAT_SUBMASK)
    {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_ALAW:
        case SF_FORMAT_ULAW:
            return 1;
        case SF_FORMAT_PCM_16:
            return 2;
        case SF_FORMAT_PCM_24:
            return 3;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT:
            return 4;
        case SF_FORMAT_DOUBLE:
            return 8;
        default:
            return 0;
    }
}

using BroadcastInfo = SF_BROADCAST_INFO_VAR (16384);
// libsndfile takes a size below that of its own 16 KiB structure and at least the used part's.
constexpr int broadcastInfoSize = (int)sizeof (BroadcastInfo) - 16;

// Writes the low count bytes of value, least significant first, or most significant first when
// bigEndian. For example, 0x0102 with count 4 little-endian gives 02 01 00 00.
void putBytes (juce::uint64 value, char* out, int count, bool bigEndian)
{
    for (int i = 0; i < count; ++i)
        out[bigEndian ? count - 1 - i : i] = (char)((value >> (8 * i)) & 0xff);
}

// libsndfile's channel labels as JUCE's: JUCE numbers the WAV mask's bits from 1 in the same order.
juce::AudioChannelSet::ChannelType channelTypeOf (int label)
{
    using T = juce::AudioChannelSet::ChannelType;
    // Labels without a JUCE counterpart become unknown, which makes getChannelLayout fall back to
    // the base class layout.
    switch (label)
    {
        case SF_CHANNEL_MAP_MONO:
        case SF_CHANNEL_MAP_CENTER:
        case SF_CHANNEL_MAP_FRONT_CENTER:
            return T::centre;
        case SF_CHANNEL_MAP_LEFT:
        case SF_CHANNEL_MAP_FRONT_LEFT:
            return T::left;
        case SF_CHANNEL_MAP_RIGHT:
        case SF_CHANNEL_MAP_FRONT_RIGHT:
            return T::right;
        case SF_CHANNEL_MAP_LFE:
            return T::LFE;
        case SF_CHANNEL_MAP_REAR_LEFT:
            return T::leftSurround;
        case SF_CHANNEL_MAP_REAR_RIGHT:
            return T::rightSurround;
        case SF_CHANNEL_MAP_REAR_CENTER:
            return T::centreSurround;
        case SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER:
            return T::leftCentre;
        case SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER:
            return T::rightCentre;
        case SF_CHANNEL_MAP_SIDE_LEFT:
            return T::leftSurroundSide;
        case SF_CHANNEL_MAP_SIDE_RIGHT:
            return T::rightSurroundSide;
        case SF_CHANNEL_MAP_TOP_CENTER:
            return T::topMiddle;
        case SF_CHANNEL_MAP_TOP_FRONT_LEFT:
            return T::topFrontLeft;
        case SF_CHANNEL_MAP_TOP_FRONT_RIGHT:
            return T::topFrontRight;
        case SF_CHANNEL_MAP_TOP_FRONT_CENTER:
            return T::topFrontCentre;
        case SF_CHANNEL_MAP_TOP_REAR_LEFT:
            return T::topRearLeft;
        case SF_CHANNEL_MAP_TOP_REAR_RIGHT:
            return T::topRearRight;
        case SF_CHANNEL_MAP_TOP_REAR_CENTER:
            return T::topRearCentre;
        default:
            return T::unknown;
    }
}

//==============================================================================
class SndfileReader : public juce::AudioFormatReader
{
public:
    // The base reader takes the stream, and the destructor closes the libsndfile handle.
    SndfileReader (juce::InputStream* stream, SNDFILE* openedFile, const SF_INFO& info)
        : juce::AudioFormatReader (stream, containerNameOf (info.format))
        , file (openedFile)
        , coding (codingOf (info.format))
    {
        sampleRate = info.samplerate;
        numChannels = (unsigned int)info.channels;
        lengthInSamples = info.frames;
        usesFloatingPointData = !coding.integer;
        // Integer codings report the width of their kept format; float reads report 32 bits.
        bitsPerSample = (unsigned int)(coding.integer ? bitsOf (coding.keeps) : 32);

        description.containerName = getFormatName();
        description.codingName = coding.name;
        description.lossless = coding.lossless;
        description.sample = coding.keeps;
        // WAV, WAVEX and RF64 all map to FileFormat::wav; any other container leaves hasFileFormat
        // untouched.
        switch (info.format & SF_FORMAT_TYPEMASK)
        {
            case SF_FORMAT_WAV:
            case SF_FORMAT_WAVEX:
            case SF_FORMAT_RF64:
                description.hasFileFormat = true;
                description.fileFormat = FileFormat::wav;
                break;
            case SF_FORMAT_AIFF:
                description.hasFileFormat = true;
                description.fileFormat = FileFormat::aiff;
                break;
            case SF_FORMAT_FLAC:
                description.hasFileFormat = true;
                description.fileFormat = FileFormat::flac;
                break;
            default:
                break;
        }

        // For example, stereo 24-bit PCM gives 6 bytes a frame, and a coding with no stored width
        // gives 0.
        description.bytesPerFrame = storedBytesPerSample (info.format) * info.channels;

        std::vector<int> map ((size_t)info.channels, 0);
        // The map and layout are filled only when libsndfile reports a channel map; otherwise both
        // stay empty.
        if (sf_command (file, SFC_GET_CHANNEL_MAP_INFO, map.data(), (int)(map.size() * sizeof (int))) == SF_TRUE)
        {
            description.channelMap = map;
            for (int label : map)
                layout.addChannel (channelTypeOf (label));
        }
    }

    ~SndfileReader() override { sf_close (file); }

    juce::AudioChannelSet getChannelLayout() override
    {
        // The file's own layout is used only when it names a known type for every channel.
        if (layout.size() == (int)numChannels && !layout.getChannelTypes().contains (juce::AudioChannelSet::unknown))
            return layout;
        return juce::AudioFormatReader::getChannelLayout();
    }

    bool readSamples (int* const* destinations, int numDestinations, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        // Destination samples that lie past the end of the file are zeroed first.
        clearSamplesBeyondAvailableLength (destinations, numDestinations, startOffsetInDestBuffer, startSampleInFile,
                                           numSamples, lengthInSamples);
        if (numSamples <= 0)
            return true;

        // The handle's read position is tracked, so sequential reads need no sf_seek.
        if (startSampleInFile != position)
        {
            if (sf_seek (file, startSampleInFile, SEEK_SET) < 0)
                return false;
            position = startSampleInFile;
        }

        const int channels = (int)numChannels;
        // One interleaved buffer of numSamples frames is reused across calls.
        interleaved.resize ((size_t)numSamples * (size_t)channels);
        // Integer codings come back scaled to the full int range. Float codings store their float
        // bits in the same buffer, and usesFloatingPointData tells JUCE to treat those bits as
        // floats.
        const sf_count_t got = coding.integer
                                   ? sf_readf_int (file, interleaved.data(), numSamples)
                                   : sf_readf_float (file, reinterpret_cast<float*> (interleaved.data()), numSamples);
        position += got;
        // A short read fails the call; position already counts the frames that were read.
        if (got != numSamples)
            return false;

        for (int c = 0; c < numDestinations; ++c)
        {
            if (destinations[c] == nullptr)
                continue;
            int* out = destinations[c] + startOffsetInDestBuffer;
            // Destinations beyond the file's channels are filled with silence.
            if (c >= channels)
            {
                std::fill (out, out + numSamples, 0);
                continue;
            }
            for (int i = 0; i < numSamples; ++i)
                out[i] = interleaved[(size_t)i * (size_t)channels + (size_t)c];
        }
        return true;
    }

    SNDFILE* const file;
    const Coding coding;
    SourceDescription description;

private:
    juce::AudioChannelSet layout;
    juce::int64 position = 0;
    std::vector<int> interleaved; // ints, or floats stored in their place (same size)
};

static_assert (sizeof (float) == sizeof (int), "floats are read into the integer buffer");

//==============================================================================
class SndfileWriter : public juce::AudioFormatWriter
{
public:
    // Dither applies only to integer output of 16 bits or fewer, and a frameLimit of 0 means no
    // limit.
    SndfileWriter (juce::OutputStream* stream, std::unique_ptr<OutputState> outputState, SNDFILE* openedFile,
                   const OutputSpec& spec, juce::int64 frameLimit)
        : juce::AudioFormatWriter (stream, describe (spec.format), spec.sampleRateHz, (unsigned int)spec.channels,
                                   (unsigned int)bitsOf (spec.sample))
        , state (std::move (outputState))
        , file (openedFile)
        , sample (spec.sample)
        , dither (spec.dither && isInteger (spec.sample) && bitsOf (spec.sample) <= 16)
        , maximumFrames (frameLimit)
    {
        usesFloatingPointData = true; // samples arrive as floats and are rounded here
    }

    ~SndfileWriter() override
    {
        sf_close (file); // completes the header
        // appendChunks must follow sf_close, because it appends after the final length and patches
        // the size that libsndfile has just written.
        appendChunks();
        output->flush();
    }

    // Chunks copied from the source, written after the audio when libsndfile is done.
    void keepChunks (const std::vector<MetadataChunk>& chunks, bool bigEndianSizes)
    {
        // bigEndianSizes selects the byte order of each appended chunk's size field.
        trailing = chunks;
        bigEndian = bigEndianSizes;
    }

    void keepBext (std::unique_ptr<BroadcastInfo> info) { bext = std::move (info); }

    // This only works after keepBext, and returns false otherwise. The fields are, in order:
    // programme loudness, range, true peak, maximum momentary and maximum short-term.
    bool setLoudness (const BextLoudness& fields)
    {
        if (bext == nullptr)
            return false;
        bext->loudness_value = fields[0];
        bext->loudness_range = fields[1];
        bext->max_true_peak_level = fields[2];
        bext->max_momentary_loudness = fields[3];
        bext->max_shortterm_loudness = fields[4];
        // libsndfile rewrites the chunk, which keeps its size, when it completes the header.
        return sf_command (file, SFC_SET_BROADCAST_INFO, bext.get(), broadcastInfoSize) == SF_TRUE;
    }

    bool write (const int** samples, int numSamples) override
    {
        // After any failed stream write, every further block is refused.
        if (state->failed || numSamples < 0)
            return false;
        // With a limit of 1000 frames, 900 already written and 200 more asked for, the whole block
        // is refused and none of it is written.
        if (maximumFrames > 0 && written + numSamples > maximumFrames)
            return false; // a plain WAV cannot grow past 4 GiB: failing beats a broken header
        const int channels = (int)numChannels;
        const size_t total = (size_t)numSamples * (size_t)channels;
        sf_count_t done = 0;
        if (isInteger (sample))
        {
            integers.resize (total);
            const int bits = bitsOf (sample);
            // For 16 bits, steps is 32768, so 0.5 rounds to 16384 and results are clamped to
            // -32768..32767. The value is then shifted into the top bits by 2^16, the full-range
            // integers that sf_writef_int takes.
            const double steps = std::ldexp (1.0, bits - 1);
            const auto toTopBits = (juce::int64)1 << (32 - bits);
            for (int c = 0; c < channels; ++c)
            {
                const auto* in = reinterpret_cast<const float*> (samples[c]);
                for (int i = 0; i < numSamples; ++i)
                {
                    // A null channel pointer writes silence.
                    const double x = in == nullptr ? 0.0 : (double)in[i];
                    // The difference of two uniform values gives triangular dither of up to one
                    // step either way, added before rounding.
                    const double noise = dither ? random.nextDouble() - random.nextDouble() : 0.0;
                    const double step = juce::jlimit (-steps, steps - 1.0, std::nearbyint (x * steps + noise));
                    integers[(size_t)i * (size_t)channels + (size_t)c] = (int)((juce::int64)step * toTopBits);
                }
            }
            done = sf_writef_int (file, integers.data(), numSamples);
        }
        else
        {
            floats.resize (total);
            for (int c = 0; c < channels; ++c)
            {
                const auto* in = reinterpret_cast<const float*> (samples[c]);
                for (int i = 0; i < numSamples; ++i)
                    floats[(size_t)i * (size_t)channels + (size_t)c] = in == nullptr ? 0.0f : in[i];
            }
            done = sf_writef_float (file, floats.data(), numSamples);
        }
        // written counts the frames libsndfile accepted and is checked against the frame limit.
        written += done;
        return done == numSamples && !state->failed;
    }

    // flush only reports earlier failures; the stream itself is flushed in the destructor.
    bool flush() override { return !state->failed; }

private:
    // libsndfile pads the chunks it is given to a multiple of four bytes and leaves them out of
    // RF64 files: they are written here instead, as they came, and the container's size updated.
    void appendChunks()
    {
        // Nothing is appended when there are no chunks or the output has already failed.
        if (trailing.empty() || state->failed)
            return;
        juce::MemoryOutputStream block;
        for (const auto& chunk : trailing)
        {
            // Each chunk is written as id, size in the container's byte order, data, and one pad
            // byte after an odd size. The size field keeps the unpadded length.
            block.write (chunk.id.toRawUTF8(), 4);
            const auto size = (juce::uint32)chunk.data.getSize();
            bigEndian ? block.writeIntBigEndian ((int)size) : block.writeInt ((int)size);
            block << chunk.data;
            if ((size & 1) != 0)
                block.writeByte (0);
        }
        const auto added = (juce::uint64)block.getDataSize();
        // The block goes right after what libsndfile wrote, converted to stream coordinates.
        if (!state->putPhysical (state->physical (state->length), block.getData(), block.getDataSize()))
        {
            state->failed = true;
            return;
        }
        const char* h = state->header;
        char field[8];
        // For RIFF, the 32-bit little-endian size at offset 4 grows by the bytes added.
        if (std::memcmp (h, "RIFF", 4) == 0)
        {
            const auto size = juce::ByteOrder::littleEndianInt (h + 4) + (juce::uint32)added;
            putBytes (size, field, 4, false);
            state->failed |= !state->putPhysical (4, field, 4);
        }
        else if (std::memcmp (h, "RF64", 4) == 0 && std::memcmp (h + 12, "ds64", 4) == 0)
        {
            // For RF64, the 64-bit RIFF size in the ds64 chunk at offset 20 grows instead.
            const auto size = juce::ByteOrder::littleEndianInt64 (h + 20) + added;
            putBytes (size, field, 8, false);
            state->failed |= !state->putPhysical (20, field, 8);
        }
        else if (std::memcmp (h, "FORM", 4) == 0)
        {
            // For AIFF, the FORM size at offset 4 is big-endian; any other header is left with its
            // size unchanged.
            const auto size = juce::ByteOrder::bigEndianInt (h + 4) + (juce::uint32)added;
            putBytes (size, field, 4, true);
            state->failed |= !state->putPhysical (4, field, 4);
        }
        // The stream is left just past the appended chunks.
        state->stream->setPosition (state->physical (state->length) + (juce::int64)added);
    }

    std::unique_ptr<OutputState> state;
    std::vector<MetadataChunk> trailing;
    bool bigEndian = false;
    std::unique_ptr<BroadcastInfo> bext;
    SNDFILE* const file;
    const SampleFormat sample;
    const bool dither;
    const juce::int64 maximumFrames;
    juce::int64 written = 0;
    juce::Random random{0x5eed}; // the same dither on every run, so renders are reproducible
    std::vector<int> integers;
    std::vector<float> floats;
};

int subtypeOf (SampleFormat sample, FileFormat format)
{
    // 8-bit WAV is stored unsigned and 8-bit AIFF or FLAC signed; the other sample formats map one
    // to one.
    switch (sample)
    {
        case SampleFormat::int8:
            return format == FileFormat::wav ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_S8;
        case SampleFormat::int16:
            return SF_FORMAT_PCM_16;
        case SampleFormat::int24:
            return SF_FORMAT_PCM_24;
        case SampleFormat::int32:
            return SF_FORMAT_PCM_32;
        case SampleFormat::float32:
            return SF_FORMAT_FLOAT;
    }
    return SF_FORMAT_PCM_24;
}

// Room kept for the header and the chunks around the audio when deciding whether a WAV fits in 4 GiB.
constexpr juce::uint64 wavHeaderAllowance = 1 << 20;
} // namespace

//==============================================================================
bool describeSource (juce::AudioFormatReader& reader, SourceDescription& description)
{
    // Only readers made here carry a description; any other reader returns false and leaves
    // description unchanged.
    if (auto* own = dynamic_cast<SndfileReader*> (&reader))
    {
        description = own->description;
        return true;
    }
    return false;
}

SndfileAudioFormat::SndfileAudioFormat()
    : juce::AudioFormat ("Audio file", ".wav .wave .bwf .rf64 .aif .aiff .aifc .flac .ogg .oga .opus .mp3")
{
}

juce::Array<int> SndfileAudioFormat::getPossibleSampleRates()
{
    return {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000};
}

juce::Array<int> SndfileAudioFormat::getPossibleBitDepths()
{
    return {8, 16, 24, 32};
}

bool SndfileAudioFormat::canHandleFile (const juce::File& file)
{
    return file.existsAsFile(); // libsndfile decides by what the file holds
}

juce::AudioFormatReader* SndfileAudioFormat::createReaderFor (juce::InputStream* source,
                                                              bool deleteStreamIfOpeningFails)
{
    if (source == nullptr)
        return nullptr;
    // A file with no channels or no sample rate is refused, as is one that libsndfile cannot open.
    SF_INFO info{};
    SNDFILE* file = sf_open_virtual (&inputIo, SFM_READ, &info, source);
    if (file == nullptr || info.channels <= 0 || info.samplerate <= 0)
    {
        // The handle is closed first, and the stream is deleted only when the caller asked for
        // that.
        if (file != nullptr)
            sf_close (file);
        if (deleteStreamIfOpeningFails)
            delete source;
        return nullptr;
    }
    // On success the reader takes the stream.
    return new SndfileReader (source, file, info);
}

juce::AudioFormatWriter* SndfileAudioFormat::createWriterFor (juce::OutputStream* stream, double sampleRateToUse,
                                                              unsigned int numberOfChannels, int bitsPerSample,
                                                              const juce::StringPairArray&, int)
{
    OutputSpec spec;
    spec.sampleRateHz = sampleRateToUse;
    spec.channels = (int)numberOfChannels;
    // JUCE's bit depth picks the sample format. 32 means float32, so 32-bit integer output is
    // reachable only through createAudioWriter.
    switch (bitsPerSample)
    {
        case 8:
            spec.sample = SampleFormat::int8;
            break;
        case 16:
            spec.sample = SampleFormat::int16;
            break;
        case 24:
            spec.sample = SampleFormat::int24;
            break;
        case 32:
            spec.sample = SampleFormat::float32;
            break;
        default:
            return nullptr; // the stream stays the caller's, as JUCE's formats leave it
    }
    juce::String error;
    // The unique_ptr takes the stream, so a failure inside createAudioWriter deletes it; the error
    // text is dropped and null is returned.
    return createAudioWriter (std::unique_ptr<juce::OutputStream> (stream), spec, error).release();
}

std::unique_ptr<juce::AudioFormatWriter> createAudioWriter (std::unique_ptr<juce::OutputStream> stream,
                                                            const OutputSpec& spec, juce::String& error)
{
    if (stream == nullptr)
    {
        error = "cannot open the output";
        return {};
    }
    if (!canHold (spec.format, spec.sample))
    {
        error = describe (spec.format) + " cannot hold " + describe (spec.sample) + " samples";
        return {};
    }

    // For example, stereo 24-bit gives 6 bytes a frame, so 1,000,000 expected frames give
    // 6,000,000 data bytes.
    const juce::uint64 frameBytes = (juce::uint64)spec.channels * (juce::uint64) (bitsOf (spec.sample) / 8);
    const juce::uint64 dataBytes = (juce::uint64)std::max<juce::int64> (0, spec.expectedFrames) * frameBytes;
    // Only WAV switches to RF64, and only because of the expected frame count; a count of zero or
    // less never does, and then a plain WAV's frame limit applies.
    const bool needsRf64 = spec.format == FileFormat::wav && dataBytes + wavHeaderAllowance > riffSizeLimit;
    // A plain WAV keeps its audio below 4 GiB, header included; more would wrap its RIFF size.
    const juce::int64 frameLimit =
        spec.format == FileFormat::wav && !needsRf64
            ? (juce::int64) ((riffSizeLimit - wavHeaderAllowance) / std::max<juce::uint64> (1, frameBytes))
            : 0;

    // The order matters: AIFF and FLAC are fixed, a large WAV becomes RF64 even with more than two
    // channels, and only a plain WAV with more than two channels or a channel map becomes WAVEX.
    int major = SF_FORMAT_WAV;
    if (spec.format == FileFormat::aiff)
        major = SF_FORMAT_AIFF;
    else if (spec.format == FileFormat::flac)
        major = SF_FORMAT_FLAC;
    else if (needsRf64)
        major = SF_FORMAT_RF64;
    else if (spec.channels > 2 || !spec.channelMap.empty())
        major = SF_FORMAT_WAVEX; // the extensible header carries the channel mask

    SF_INFO info{};
    info.samplerate = juce::roundToInt (spec.sampleRateHz);
    info.channels = spec.channels;
    info.format = major | subtypeOf (spec.sample, spec.format);
    // libsndfile's check catches combinations that the container cannot hold before anything is
    // opened or written.
    if (sf_format_check (&info) == SF_FALSE)
    {
        error = describe (spec.format) + " cannot hold " + juce::String (spec.channels) + " channels of " +
                describe (spec.sample) + " at " + juce::String (spec.sampleRateHz) + " Hz";
        return {};
    }

    auto state = std::make_unique<OutputState>();
    state->stream = stream.get();
    // Only a plain WAV holding floats gets cbSize inserted; WAVEX and RF64 headers are left as
    // libsndfile writes them.
    state->insertCbSize = major == SF_FORMAT_WAV && !isInteger (spec.sample);
    SNDFILE* file = sf_open_virtual (&outputIo, SFM_WRITE, &info, state.get());
    // On failure, the state and the stream are freed with their unique_ptrs.
    if (file == nullptr)
    {
        error = juce::String ("cannot write ") + describe (spec.format) + " (" + sf_strerror (nullptr) + ")";
        return {};
    }
    // libsndfile's PEAK chunk stamps the wall clock into float files, so the same render made a second
    // later would be another file. Our own read-back measures the peak; readers do not need the chunk.
    sf_command (file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    // A channel map is applied only when it has exactly one entry per channel.
    if ((int)spec.channelMap.size() == spec.channels)
    {
        auto map = spec.channelMap;
        sf_command (file, SFC_SET_CHANNEL_MAP_INFO, map.data(), (int)(map.size() * sizeof (int)));
    }
    // The writer takes the stream and the state. The state must live as long as the handle,
    // because libsndfile's callbacks use it until sf_close in the destructor.
    auto writer = std::make_unique<SndfileWriter> (stream.release(), std::move (state), file, spec, frameLimit);
    const auto* metadata = spec.metadata.get();
    // A bext chunk is written only for WAV, either when asked for or when the source had one.
    if (spec.format == FileFormat::wav && (spec.writeBext || (metadata != nullptr && metadata->hasBext)))
    {
        auto bext = std::make_unique<BroadcastInfo>();
        std::memset (bext.get(), 0, sizeof (BroadcastInfo));
        // A source's bext is copied as far as it fits; a new one gets the originator and the
        // current date and time.
        if (metadata != nullptr && metadata->hasBext)
            std::memcpy (bext.get(), metadata->bext.getData(),
                         std::min (metadata->bext.getSize(), sizeof (BroadcastInfo)));
        else
        {
            const auto now = juce::Time::getCurrentTime();
            juce::String ("Volantra").copyToUTF8 (bext->originator, sizeof (bext->originator));
            std::memcpy (bext->origination_date, now.formatted ("%Y-%m-%d").toRawUTF8(), 10);
            std::memcpy (bext->origination_time, now.formatted ("%H:%M:%S").toRawUTF8(), 8);
        }
        // The loudness fields start as not measured, and setBextLoudness fills them in later.
        bext->version = 2;
        bext->loudness_value = bext->loudness_range = bext->max_true_peak_level = bext->max_momentary_loudness =
            bext->max_shortterm_loudness = bextNotMeasured;
        // The coding history is read up to its stated size or the buffer's size, whichever is
        // shorter, and stops at a zero byte.
        const auto historyBytes =
            strnlen (bext->coding_history, std::min<size_t> (bext->coding_history_size, sizeof (bext->coding_history)));
        auto history = volantra::textFromBytes (bext->coding_history, historyBytes);
        // Before a new line is added, a previous history that lacks a final newline is ended with
        // CRLF.
        if (history.isNotEmpty() && !history.endsWith ("\n"))
            history << "\r\n";
        if (spec.codingHistoryLine.isNotEmpty())
            history << spec.codingHistoryLine << "\r\n";
        std::memset (bext->coding_history, 0, sizeof (bext->coding_history));
        // The copy leaves the last 256 bytes of the buffer free, and the recorded size is the
        // length of the copied text.
        history.copyToUTF8 (bext->coding_history, sizeof (bext->coding_history) - 256);
        bext->coding_history_size = (juce::uint32)std::strlen (bext->coding_history);
        // Set now so that libsndfile writes the header with it; the writer keeps this copy for
        // setLoudness.
        sf_command (file, SFC_SET_BROADCAST_INFO, bext.get(), broadcastInfoSize);
        writer->keepBext (std::move (bext));
    }
    if (metadata != nullptr)
    {
        // Raw chunks are copied only into the container they came from, with big-endian sizes for
        // AIFF. Otherwise the source's text tags go through libsndfile's string fields.
        if (metadata->chunkFormat.has_value() && *metadata->chunkFormat == spec.format)
            writer->keepChunks (metadata->chunks, spec.format == FileFormat::aiff);
        else
            for (const auto& [type, text] : metadata->strings)
                sf_set_string (file, type, text.toRawUTF8());
    }
    return writer;
}

bool setBextLoudness (juce::AudioFormatWriter& writer, const BextLoudness& fields)
{
    // Only writers made by createAudioWriter that kept a bext accept the loudness values.
    auto* own = dynamic_cast<SndfileWriter*> (&writer);
    return own != nullptr && own->setLoudness (fields);
}
} // namespace volantra
