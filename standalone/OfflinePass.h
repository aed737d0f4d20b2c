#pragma once

#include "processor/AnalizeAudioProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>

// The offline analysis and render passes over an audio file, shared by the desktop program and the
// command-line tool: blocks are read from the file in order and pushed through one processor, so
// both front ends measure and render exactly alike.
namespace volantra
{
constexpr int offlineBlockSize = 2048;
constexpr int maxFileChannels = AnalizeAudioProcessor::maxChannels;

// The formats we read, recognised by content whatever the file's name: WAV (8 to 32-bit PCM, 12 and
// 20-bit PCM, 32 and 64-bit float, A-law, u-law), RF64, AIFF and AIFC, FLAC, Ogg Vorbis, Ogg Opus
// and MP3. Not read: AAC/M4A (no decoder here) and files of more than six channels.
juce::AudioFormatManager& audioFormats();
constexpr const char* readFormats = "WAV, RF64, AIFF/AIFC, FLAC, Ogg Vorbis, Ogg Opus or MP3";
constexpr const char* unsupportedMp4 =
    "AAC/M4A (MP4) audio is not supported: there is no decoder for it here; convert it to WAV or FLAC first";

// Opens a file for reading, or says in a few words why it cannot be used (not a regular file,
// unreadable, not audio, no audio in it, incomplete or truncated, too many channels, an unsupported
// sample rate). The file is opened without blocking and checked on the opened descriptor, so a FIFO
// or device at the path (or swapped in after a look at it) is refused at once instead of waiting.
// A WAV or AIFF file whose header declares more audio than the file holds is truncated; one whose
// WAV header gives no length (0 with audio after it, or 0xFFFFFFFF) is still being written and is
// always refused as incomplete. A short read later on (the file shrank, an I/O error) makes a pass
// over the reader fail instead of reading silence.
enum class IfTruncated
{
    refuse,         // render: a truncated file is refused
    openWhatIsThere // analysis: the reader's length is what the file holds, and truncated is set
};

struct OpenedFile
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::String error;             // empty when reader is set
    bool truncated = false;         // only with IfTruncated::openWhatIsThere
    juce::int64 declaredLength = 0; // samples per channel the header declares (when truncated)
};
OpenedFile openAudioFile (const juce::File& file, IfTruncated ifTruncated = IfTruncated::refuse);

// The channel roles of a file: its own layout when it has one, else the usual order for its count
// (1 mono, 2 L R, 3 L R C, 4 L R Ls Rs, 5 L R C Ls Rs, 6 L R C LFE Ls Rs).
juce::AudioChannelSet channelLayoutOf (juce::AudioFormatReader& reader);

// Progress callback: fraction of the file done (0..1). Returns false to stop the pass.
using PassProgress = std::function<bool (double fraction)>;

// Prepares the processor for the file's rate and channels.
void prepareForFile (AnalizeAudioProcessor& processor, juce::AudioFormatReader& reader,
                     int blockSize = offlineBlockSize);

// Sees a pass's audio on the file's own time line, each sample once and in order: the source in an
// analysis pass, what is written in a render pass (the processor's delay removed in both). Optional:
// a pass without one does no extra work. Called on the pass's thread between blocks.
using PassObserver = std::function<void (const juce::AudioBuffer<float>& audio, int startSample, int numSamples)>;

// Measures the whole file in analyze mode and returns the five results. Every sample is measured:
// after the file the processor's latency is flushed with silence. A read that fails or comes back
// short (the file shrank since it was opened) ends the pass with an error.
struct PassOutcome
{
    bool completed = false;
    juce::String error;
};
PassOutcome runAnalysisPass (AnalizeAudioProcessor& processor, juce::AudioFormatReader& reader,
                             const PassProgress& progress = {}, int blockSize = offlineBlockSize,
                             const PassObserver& observer = {});

// Renders the file through the processor in render mode (the processor's results must hold the
// source's measurements) and writes the output, aligned with the source (the processor's delay is
// removed) and exactly as long, to writer. The processor's results then describe the output.
PassOutcome runRenderPass (AnalizeAudioProcessor& processor, juce::AudioFormatReader& reader,
                           juce::AudioFormatWriter& writer, const PassProgress& progress = {},
                           int blockSize = offlineBlockSize, const PassObserver& observer = {});
} // namespace volantra
