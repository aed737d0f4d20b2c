#include "OfflinePass.h"

#include "AudioFileFormat.h"

#include "metering/DravoLoudnessModule.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace volantra
{
juce::AudioFormatManager& audioFormats()
{
    static juce::AudioFormatManager manager;
    static const bool registered = []
    {
        // First, so that it opens every file it can; JUCE's own readers remain for anything else.
        manager.registerFormat (new SndfileAudioFormat(), false);
        manager.registerBasicFormats();
        return true;
    }();
    juce::ignoreUnused (registered);
    return manager;
}

namespace
{
// A stream over an opened descriptor. It notices what a plain file stream hides: a read that
// comes back short inside the length the file had when it was opened (the file shrank, or an I/O
// error), which the format readers would otherwise turn into silence.
class AudioFileStream : public juce::InputStream
{
public:
    AudioFileStream (int fdToOwn, juce::int64 sizeAtOpen)
        : fd (fdToOwn)
        , size (sizeAtOpen)
    {
    }
    ~AudioFileStream() override { ::close (fd); }

    juce::int64 getTotalLength() override { return size; }
    bool isExhausted() override { return position >= size; }
    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        position = std::max<juce::int64> (0, newPosition);
        return true;
    }

    int read (void* destination, int maxBytes) override
    {
        const int done = readAt (position, destination, maxBytes);
        if (done < maxBytes && position + maxBytes <= size)
            damaged = true;
        position += done;
        return done;
    }

    // Reads at an offset without moving the stream; returns the bytes read (short at the end).
    int readAt (juce::int64 offset, void* destination, int maxBytes)
    {
        int done = 0;
        while (done < maxBytes)
        {
            const auto got = ::pread (fd, static_cast<char*> (destination) + done, (size_t)(maxBytes - done),
                                      (off_t)(offset + done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                damaged = true;
            if (got <= 0)
                break;
            done += (int)got;
        }
        return done;
    }

    bool wasDamaged() const noexcept { return damaged; }

private:
    const int fd;
    const juce::int64 size;
    juce::int64 position = 0;
    bool damaged = false;
};

// Where the sample frames of a WAV or AIFF file start and how many bytes of them its header declares.
struct DataChunk
{
    bool found = false;
    juce::int64 start = 0;
    juce::int64 declaredBytes = 0;
    bool lengthUnknown = false; // the WAV placeholder of a recording still being written
};

juce::uint32 littleEndian32 (const unsigned char* p)
{
    return (juce::uint32)p[0] | ((juce::uint32)p[1] << 8) | ((juce::uint32)p[2] << 16) | ((juce::uint32)p[3] << 24);
}

juce::uint32 bigEndian32 (const unsigned char* p)
{
    return ((juce::uint32)p[0] << 24) | ((juce::uint32)p[1] << 16) | ((juce::uint32)p[2] << 8) | (juce::uint32)p[3];
}

constexpr juce::uint32 unknownWavLength = 0xffffffffu;

DataChunk findDataChunk (AudioFileStream& stream, juce::int64 fileSize)
{
    DataChunk result;
    unsigned char header[12];
    if (stream.readAt (0, header, 12) != 12)
        return result;
    const auto tag = [] (const unsigned char* p, const char* name) { return std::memcmp (p, name, 4) == 0; };
    const bool wav = (tag (header, "RIFF") || tag (header, "RF64") || tag (header, "BW64")) && tag (header + 8, "WAVE");
    const bool aiff = tag (header, "FORM") && (tag (header + 8, "AIFF") || tag (header + 8, "AIFC"));
    if (!wav && !aiff)
        return result;

    juce::int64 ds64DataBytes = -1;
    for (juce::int64 position = 12; position + 8 <= fileSize;)
    {
        unsigned char chunk[16];
        const int got = stream.readAt (position, chunk, 16);
        if (got < 8)
            break;
        const juce::int64 length = wav ? littleEndian32 (chunk + 4) : bigEndian32 (chunk + 4);
        if (wav && tag (chunk, "ds64") && got == 16)
        {
            // RF64: the 64-bit lengths; the data size follows the RIFF size.
            unsigned char sizes[16];
            if (stream.readAt (position + 8, sizes, 16) == 16)
                ds64DataBytes =
                    (juce::int64)littleEndian32 (sizes + 8) | ((juce::int64)littleEndian32 (sizes + 12) << 32);
        }
        else if (wav && tag (chunk, "data"))
        {
            result.found = true;
            result.start = position + 8;
            if (length == unknownWavLength && ds64DataBytes >= 0)
                result.declaredBytes = ds64DataBytes;
            else
            {
                result.declaredBytes = length;
                result.lengthUnknown = length == unknownWavLength || (length == 0 && fileSize > result.start);
            }
            return result;
        }
        else if (aiff && tag (chunk, "SSND") && got == 16)
        {
            result.found = true;
            // The frames follow the chunk's offset and block size fields, after `offset` more bytes.
            const juce::int64 offset = bigEndian32 (chunk + 8);
            result.start = position + 16 + offset;
            result.declaredBytes = length - 8 - offset;
            return result;
        }
        position += 8 + length + (length & 1);
    }
    return result;
}

// The length an Ogg Vorbis or Opus file's last page declares, in samples at the reader's rate, or -1
// when no page tells. A damaged page in the middle of the stream stops the decoder there and makes
// the length it reports that short too; only the granule position of the last page (Vorbis: samples
// at the stream's rate; Opus: samples at 48 kHz, the pre-skip of its head included) still tells how
// much audio the file holds.
juce::int64 oggDeclaredLength (AudioFileStream& stream, juce::int64 fileSize, bool opus, double rateHz)
{
    constexpr int pageHeaderBytes = 27, longestPageBytes = pageHeaderBytes + 255 + 255 * 255;
    const auto tailBytes = (int)std::min<juce::int64> (fileSize, longestPageBytes + pageHeaderBytes);
    std::vector<unsigned char> tail ((size_t)tailBytes);
    if (tailBytes < pageHeaderBytes || stream.readAt (fileSize - tailBytes, tail.data(), tailBytes) != tailBytes)
        return -1;
    juce::int64 granule = -1;
    for (int i = tailBytes - pageHeaderBytes; i >= 0 && granule < 0; --i)
        if (std::memcmp (&tail[(size_t)i], "OggS", 4) == 0)
            granule = (juce::int64)littleEndian32 (&tail[(size_t)i + 6]) |
                      ((juce::int64)littleEndian32 (&tail[(size_t)i + 10]) << 32); // -1: no packet ends here
    if (granule < 0)
        return -1;
    if (!opus)
        return granule;

    // The first page holds the head alone; its pre-skip follows "OpusHead", the version and the channels.
    unsigned char first[pageHeaderBytes + 1 + 12];
    if (stream.readAt (0, first, (int)sizeof (first)) != (int)sizeof (first) || first[26] != 1 ||
        std::memcmp (first + 28, "OpusHead", 8) != 0)
        return -1;
    const auto preSkip = (juce::int64)first[38] | ((juce::int64)first[39] << 8);
    return (juce::int64)std::llround ((double)(granule - preSkip) * rateHz / 48000.0);
}

// AAC and ALAC come in MP4 files ("ftyp" at offset 4), which nothing here decodes.
bool isMp4Container (juce::InputStream& stream)
{
    char head[8] = {};
    return stream.read (head, 8) == 8 && std::memcmp (head + 4, "ftyp", 4) == 0;
}

juce::String secondsText (juce::int64 samples, double rate)
{
    return juce::String ((double)samples / rate, 2) + " s";
}
} // namespace

OpenedFile openAudioFile (const juce::File& file, IfTruncated ifTruncated)
{
    OpenedFile result;
    // Non-blocking: opening a FIFO without a writer returns at once; the checks below use the
    // descriptor itself, so what is read is exactly what was checked.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
    {
        const int error = errno;
        result.error = error == ENOENT   ? juce::String ("no such file")
                       : error == EACCES ? juce::String ("permission denied")
                                         : "cannot open (" + juce::String (std::strerror (error)) + ")";
        return result;
    }
    struct stat status
    {
    };
    if (::fstat (fd, &status) != 0 || !S_ISREG (status.st_mode))
    {
        result.error = S_ISDIR (status.st_mode) ? "is a folder, not a file" : "not a regular file";
        ::close (fd);
        return result;
    }

    auto stream = std::make_unique<AudioFileStream> (fd, (juce::int64)status.st_size);
    std::unique_ptr<juce::AudioFormatReader> reader;
    for (int i = 0; i < audioFormats().getNumKnownFormats() && reader == nullptr; ++i)
    {
        auto* format = audioFormats().getKnownFormat (i);
        if (!format->canHandleFile (file))
            continue;
        stream->setPosition (0);
        reader.reset (format->createReaderFor (stream.get(), false));
    }
    if (reader == nullptr)
    {
        stream->setPosition (0);
        result.error = isMp4Container (*stream) ? juce::String (unsupportedMp4)
                                                : "not a readable audio file (" + juce::String (readFormats) + ")";
        return result;
    }
    auto* fileStream = stream.release(); // the reader owns it now

    SourceDescription description;
    const int bytesPerFrame = describeSource (*reader, description)
                                  ? description.bytesPerFrame
                                  : (int)(reader->numChannels * reader->bitsPerSample / 8);
    const auto data = findDataChunk (*fileStream, (juce::int64)status.st_size);
    if (data.lengthUnknown)
    {
        result.error = "incomplete: its header gives no length (is it still being written?)";
        return result;
    }
    // libsndfile gives the largest count when it cannot find a length (an Ogg whose last page is
    // damaged, for one); reading on would measure and render a length nobody can check.
    if (reader->lengthInSamples < 0 || reader->lengthInSamples == std::numeric_limits<juce::int64>::max())
    {
        result.error = "damaged: its length cannot be read";
        return result;
    }
    // What the file declares against what it holds, where it tells (WAV, AIFF, Ogg).
    juce::int64 declared = -1, held = -1;
    juce::String declaredBy ("header");
    if (data.found && bytesPerFrame > 0)
    {
        held = std::max<juce::int64> (
                   0, std::min<juce::int64> ((juce::int64)status.st_size - data.start, data.declaredBytes)) /
               bytesPerFrame;
        // libsndfile already shortens its length to what the file holds; the header still tells.
        declared = std::max (reader->lengthInSamples, data.declaredBytes / bytesPerFrame);
    }
    else if (description.containerName == "Ogg Vorbis" || description.containerName == "Ogg Opus")
    {
        // A few milliseconds of slack: decoders differ in what they make of the last packet's end.
        const auto slack = (juce::int64) (reader->sampleRate / 100.0);
        const auto fromLastPage = oggDeclaredLength (*fileStream, (juce::int64)status.st_size,
                                                     description.containerName == "Ogg Opus", reader->sampleRate);
        // Compared as a difference: a reader that cannot tell its length gives the largest count.
        if (reader->lengthInSamples >= 0 && fromLastPage > reader->lengthInSamples &&
            fromLastPage - reader->lengthInSamples > slack)
        {
            declared = fromLastPage;
            held = reader->lengthInSamples;
            declaredBy = "last page";
        }
    }
    if (declared > held)
    {
        if (ifTruncated == IfTruncated::refuse)
        {
            result.error = "truncated: its " + declaredBy + " declares " + secondsText (declared, reader->sampleRate) +
                           " of audio but the file holds " + secondsText (held, reader->sampleRate);
            return result;
        }
        result.truncated = true;
        result.declaredLength = declared;
        reader->lengthInSamples = std::min (reader->lengthInSamples, held);
    }

    if (reader->lengthInSamples <= 0 || reader->numChannels == 0)
        result.error = "no audio in the file";
    else if ((int)reader->numChannels > maxFileChannels)
        result.error = juce::String ((int)reader->numChannels) + " channels; at most " +
                       juce::String (maxFileChannels) + " are supported (mono to 5.1; 7.1 and more are not)";
    else if (!DravoLoudnessModule::isSupportedRate (reader->sampleRate))
        result.error = "unsupported sample rate " + juce::String (reader->sampleRate) + " Hz (8000 Hz or more needed)";
    else
        result.reader = std::move (reader);
    if (result.reader == nullptr)
        result.truncated = false;
    return result;
}

juce::AudioChannelSet channelLayoutOf (juce::AudioFormatReader& reader)
{
    const int n = (int)reader.numChannels;
    const auto own = reader.getChannelLayout();
    if (own.size() == n && !own.isDiscreteLayout())
        return own;

    switch (n)
    {
        case 1:
            return juce::AudioChannelSet::mono();
        case 2:
            return juce::AudioChannelSet::stereo();
        case 3:
            return juce::AudioChannelSet::createLCR();
        case 4:
            return juce::AudioChannelSet::quadraphonic();
        case 5:
            return juce::AudioChannelSet::create5point0();
        case 6:
            return juce::AudioChannelSet::create5point1();
        default:
            return juce::AudioChannelSet::discreteChannels (n);
    }
}

void prepareForFile (AnalizeAudioProcessor& processor, juce::AudioFormatReader& reader, int blockSize)
{
    const int channels = (int)reader.numChannels;
    processor.setPlayConfigDetails (channels, channels, reader.sampleRate, blockSize);
    processor.setChannelLayoutForMetering (channelLayoutOf (reader));
    processor.prepareToPlay (reader.sampleRate, blockSize);
}

namespace
{
// x * 0 is 0 for every finite x and NaN for a NaN or an infinity, so one sum tells (and vectorises).
bool allFinite (const float* x, int n)
{
    float probe = 0.0f;
    for (int i = 0; i < n; ++i)
        probe += x[i] * 0.0f;
    return probe == 0.0f;
}

// JUCE's integer writers keep the top bits of a 32-bit sample, so a float handed to them is cut
// towards minus infinity, up to a whole step low. Each sample is rounded to the file's own
// resolution here instead: a gain-only render then stays within half a step of the exact product.
bool writeRounded (juce::AudioFormatWriter& writer, const juce::AudioBuffer<float>& block, int start, int count)
{
    if (writer.isFloatingPoint())
        return writer.writeFromAudioSampleBuffer (block, start, count);

    const int bits = juce::jlimit (8, 32, writer.getBitsPerSample());
    const double steps = std::ldexp (1.0, bits - 1);
    const auto toTopBits = (juce::int64)1 << (32 - bits);
    const int channels = block.getNumChannels();
    juce::HeapBlock<int> samples ((size_t)channels * (size_t)count);
    std::vector<const int*> pointers ((size_t)channels + 1, nullptr);
    for (int c = 0; c < channels; ++c)
    {
        int* out = samples.get() + (size_t)c * (size_t)count;
        const float* in = block.getReadPointer (c, start);
        for (int i = 0; i < count; ++i)
        {
            const double step = juce::jlimit (-steps, steps - 1.0, std::nearbyint ((double)in[i] * steps));
            out[i] = (int)((juce::int64)step * toTopBits);
        }
        pointers[(size_t)c] = out;
    }
    return writer.write (pointers.data(), count);
}

// The first sample of a processed block that belongs to the file's time line: the first latency
// samples of the processor's output are its delay line's initial silence.
int firstFileSample (const juce::AudioBuffer<float>& block, juce::int64 position)
{
    return (int)juce::jlimit<juce::int64> (0, block.getNumSamples(),
                                           (juce::int64)AnalizeAudioProcessor::latencySamples - position);
}

// Reads the file block by block, then the processor's latency as silence, and hands each block,
// after processing, to the sink with the index of its first sample in the processor's output, and
// its part on the file's time line to the observer.
template <typename Sink>
PassOutcome runPass (AnalizeAudioProcessor& processor, juce::AudioFormatReader& reader, const PassProgress& progress,
                     int blockSize, const PassObserver& observer, Sink&& sink)
{
    PassOutcome outcome;
    const int channels = (int)reader.numChannels;
    const juce::int64 length = reader.lengthInSamples;
    const juce::int64 total = length + AnalizeAudioProcessor::latencySamples;
    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;
    const auto* fileStream = dynamic_cast<const AudioFileStream*> (reader.input);

    for (juce::int64 position = 0; position < total;)
    {
        const int n = (int)std::min<juce::int64> (blockSize, total - position);
        buffer.setSize (channels, n, false, false, true);
        buffer.clear();
        const int fromFile = (int)juce::jlimit<juce::int64> (0, n, length - position);
        const bool readOk = fromFile <= 0 || reader.read (&buffer, 0, fromFile, position, true, true);
        if (fileStream != nullptr && fileStream->wasDamaged())
        {
            outcome.error = "the file could not be read in full (it became shorter while being read, or a read "
                            "failed) near sample " +
                            juce::String (position);
            return outcome;
        }
        if (!readOk)
        {
            outcome.error = "read error at sample " + juce::String (position);
            return outcome;
        }

        for (int c = 0; c < channels && fromFile > 0; ++c)
        {
            if (!allFinite (buffer.getReadPointer (c), fromFile))
            {
                outcome.error = "the file holds a sample that is not a number (NaN or infinity) near sample " +
                                juce::String (position);
                return outcome;
            }
        }

        processor.processBlock (buffer, midi);
        if (observer)
            if (const int skip = firstFileSample (buffer, position); skip < n)
                observer (buffer, skip, n - skip);
        if (!sink (buffer, position))
        {
            outcome.error = "write error";
            return outcome;
        }
        position += n;

        if (progress && !progress ((double)std::min (position, length) / (double)length))
        {
            outcome.error = "cancelled";
            return outcome;
        }
    }
    outcome.completed = true;
    return outcome;
}
} // namespace

PassOutcome runAnalysisPass (AnalizeAudioProcessor& processor, juce::AudioFormatReader& reader,
                             const PassProgress& progress, int blockSize, const PassObserver& observer)
{
    processor.beginAnalysis();
    return runPass (processor, reader, progress, blockSize, observer,
                    [] (const juce::AudioBuffer<float>&, juce::int64) { return true; });
}

PassOutcome runRenderPass (AnalizeAudioProcessor& processor, juce::AudioFormatReader& reader,
                           juce::AudioFormatWriter& writer, const PassProgress& progress, int blockSize,
                           const PassObserver& observer)
{
    processor.beginRender();
    return runPass (processor, reader, progress, blockSize, observer,
                    [&] (const juce::AudioBuffer<float>& block, juce::int64 position)
                    {
                        const int skip = firstFileSample (block, position);
                        const int count = block.getNumSamples() - skip;
                        return count <= 0 || writeRounded (writer, block, skip, count);
                    });
}
} // namespace volantra
