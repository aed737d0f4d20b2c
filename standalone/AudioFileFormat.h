#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <memory>
#include <vector>

// Reading and writing audio files through libsndfile, behind JUCE's AudioFormat interface so that the
// offline passes, the command-line tool and the desktop program share one reader and one writer.
//
// libsndfile recognises a file by its content (an .aifc, a WAV named .bin), reads what JUCE 7.0.5's
// own readers refuse or misread (12- and 20-bit PCM, 64-bit float, A-law, u-law, AIFC, RF64, Ogg
// Opus) and keeps the channel labels of a WAVE_FORMAT_EXTENSIBLE mask; its writer writes 32-bit
// integer WAV, float WAV with the fact chunk readers expect, RF64, FLAC and the bext chunk's
// loudness fields.
namespace volantra
{
// The container of a file we write.
enum class FileFormat
{
    wav,
    aiff,
    flac
};

// The sample coding of a file we write.
enum class SampleFormat
{
    int8,
    int16,
    int24,
    int32,
    float32
};

int bitsOf (SampleFormat format);
bool isInteger (SampleFormat format);
juce::String describe (SampleFormat format);  // "16-bit", "32-bit float"
juce::String describe (FileFormat format);    // "WAV", "AIFF", "FLAC"
juce::String extensionOf (FileFormat format); // ".wav", ".aiff", ".flac"

// Whether the container holds the sample coding (FLAC: integers up to 24 bits; AIFF: integers).
bool canHold (FileFormat format, SampleFormat sample);

// What a source file is, as far as choosing an output for it goes.
struct SourceDescription
{
    juce::String containerName; // "WAV", "AIFF", "FLAC", "Ogg Vorbis", "Ogg Opus", "MP3", ...
    juce::String codingName;    // "16-bit PCM", "A-law", "64-bit float", "Vorbis", ...
    bool lossless = true;       // false for Vorbis, Opus and MPEG audio
    bool hasFileFormat = false; // the container is one we write, held in fileFormat
    FileFormat fileFormat = FileFormat::wav;
    SampleFormat sample = SampleFormat::int16; // the coding that keeps every sample as it is
    std::vector<int> channelMap;               // libsndfile's SF_CHANNEL_MAP_* per channel; empty: the file has none
    int bytesPerFrame = 0;                     // of the stored samples when uncompressed, else 0
};

// The description of a file opened by audioFormats(); false when another reader opened it.
bool describeSource (juce::AudioFormatReader& reader, SourceDescription& description);

// The AudioFormat over libsndfile. It reads any file libsndfile recognises, whatever its name, and
// writes WAV (createWriterFor: 8, 16, 24 bits as integers, 32 as float, as JUCE's WAV writer does).
class SndfileAudioFormat : public juce::AudioFormat
{
public:
    SndfileAudioFormat();

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool canHandleFile (const juce::File& file) override; // by content, not by name
    bool isCompressed() override { return false; }

    juce::AudioFormatReader* createReaderFor (juce::InputStream* source, bool deleteStreamIfOpeningFails) override;
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream* stream, double sampleRateToUse,
                                              unsigned int numberOfChannels, int bitsPerSample,
                                              const juce::StringPairArray& metadataValues,
                                              int qualityOptionIndex) override;
    using juce::AudioFormat::createWriterFor;
};

struct FileMetadata;

// The five loudness fields of a version 2 bext chunk (EBU Tech 3285): LoudnessValue, LoudnessRange,
// MaxTruePeakLevel, MaxMomentaryLoudness, MaxShortTermLoudness, each round (100 x value), 0x7FFF
// for a value not measured.
constexpr int bextLoudnessFieldCount = 5;
constexpr juce::int16 bextNotMeasured = 0x7FFF;
using BextLoudness = std::array<juce::int16, bextLoudnessFieldCount>;

// What to write.
struct OutputSpec
{
    FileFormat format = FileFormat::wav;
    SampleFormat sample = SampleFormat::int24;
    double sampleRateHz = 48000.0;
    int channels = 2;
    std::vector<int> channelMap;    // written as the WAV channel mask / AIFF layout; empty: none
    juce::int64 expectedFrames = 0; // a WAV that may pass 4 GiB is written as RF64
    bool dither = false;            // TPDF dither of one step before rounding to 16 bits or fewer

    // The source's metadata, kept where the format holds it (WAV and AIFF chunks in the same
    // container, bext in WAV, text fields in any); null for none.
    std::shared_ptr<const FileMetadata> metadata;
    bool writeBext = false;         // a WAV gets a version 2 bext chunk: the source's, else a new one
    juce::String codingHistoryLine; // appended to the bext coding history (CR LF is added)
};

// A writer for spec over stream (taken over, also on failure). It takes floating-point samples
// (isFloatingPoint() is true whatever it writes) and rounds them to the file's integers itself, to the
// nearest step, so a gain-only render stays within half a step of the exact product. Null with the
// reason in error when the requested format, coding or layout cannot be written.
std::unique_ptr<juce::AudioFormatWriter> createAudioWriter (std::unique_ptr<juce::OutputStream> stream,
                                                            const OutputSpec& spec, juce::String& error);

// Sets the loudness fields of the bext chunk a writer from createAudioWriter writes (any time before
// the writer is deleted). False when it writes no bext chunk.
bool setBextLoudness (juce::AudioFormatWriter& writer, const BextLoudness& fields);

// RIFF sizes are 32-bit: a WAV whose size would pass this many bytes is written as RF64.
constexpr juce::uint64 riffSizeLimit = 0xFFFFFFFFull;
} // namespace volantra
