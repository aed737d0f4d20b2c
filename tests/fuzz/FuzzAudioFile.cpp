#include "support/FuzzInput.h"

#include "standalone/AudioFileFormat.h"
#include "standalone/OfflinePass.h"

#include <cmath>

// Any file handed to the desktop program or the command-line tool, through the one opening they share
// (recognised by content: WAV, RF64, AIFF/AIFC, FLAC, Ogg Vorbis, Ogg Opus, MP3): it is refused with a
// reason or opened as something the passes can take, and then reads (from the start, after a seek and
// through the analysis pass) without fault and with finite results.
namespace
{
constexpr juce::int64 largestAnalysedFrames = 1 << 15;

void checkOpened (const volantra::OpenedFile& opened)
{
    if (opened.reader == nullptr)
    {
        fuzzing::check (opened.error.isNotEmpty(), "a refusal gives a reason");
        return;
    }
    auto& reader = *opened.reader;
    fuzzing::check (opened.error.isEmpty(), "an opened file has no error");
    fuzzing::check (reader.numChannels >= 1 && (int)reader.numChannels <= volantra::maxFileChannels,
                    "an opened file has 1 to 6 channels");
    fuzzing::check (reader.lengthInSamples > 0, "an opened file holds audio");
    fuzzing::check (std::isfinite (reader.sampleRate) && reader.sampleRate >= 8000.0,
                    "an opened file has a usable rate");
    fuzzing::check (volantra::channelLayoutOf (reader).size() == (int)reader.numChannels,
                    "the layout has one role per channel");
    volantra::SourceDescription description;
    volantra::describeSource (reader, description);
    fuzzing::check (description.channelMap.empty() || description.channelMap.size() == reader.numChannels,
                    "a channel map names every channel");
}

void readAround (juce::AudioFormatReader& reader)
{
    const int channels = (int)reader.numChannels;
    const int frames = (int)std::min<juce::int64> (reader.lengthInSamples, 4096);
    juce::AudioBuffer<float> buffer (channels, frames);
    reader.read (&buffer, 0, frames, 0, true, true);
    // The end, then past it: readers must clear what the file does not hold.
    reader.read (&buffer, 0, frames, std::max<juce::int64> (0, reader.lengthInSamples - frames / 2), true, true);
    reader.read (&buffer, 0, frames, reader.lengthInSamples + 1, true, true);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            fuzzing::check (buffer.getSample (c, i) == 0.0f, "reading past the end gives silence");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto file = fuzzing::scratchFile (data, size, "input.audio");

    const auto refused = volantra::openAudioFile (file, volantra::IfTruncated::refuse);
    checkOpened (refused);
    fuzzing::check (!refused.truncated, "a file opened for rendering is never truncated");

    auto opened = volantra::openAudioFile (file, volantra::IfTruncated::openWhatIsThere);
    checkOpened (opened);
    if (opened.reader == nullptr)
        return 0;
    fuzzing::check (refused.reader == nullptr || !opened.truncated, "truncation does not depend on the mode");
    if (opened.truncated)
        fuzzing::check (opened.declaredLength > opened.reader->lengthInSamples, "a truncated file declares more");

    readAround (*opened.reader);

    // The analysis pass over short files (a damaged header may declare hours that decode slowly).
    if (opened.reader->lengthInSamples <= largestAnalysedFrames)
    {
        AnalizeAudioProcessor processor (ProcessorForm::headless);
        volantra::prepareForFile (processor, *opened.reader);
        const auto outcome = volantra::runAnalysisPass (processor, *opened.reader);
        fuzzing::check (outcome.completed || outcome.error.isNotEmpty(), "a failed pass gives a reason");
        const auto r = processor.results.load();
        for (float v :
             {r.programLoudness, r.maxMomentaryLoudness, r.maxShortTermLoudness, r.loudnessRange, r.maxTruePeak})
            fuzzing::check (std::isfinite (v), "the measurement is finite");
    }
    return 0;
}
