#include "Commands.h"

#include "Console.h"
#include "GainTags.h"
#include "Interrupts.h"

#include "standalone/OfflinePass.h"

#include <cmath>
#include <cstring>
#include <functional>

namespace volantra::cli
{
namespace
{
// Several files read one after another as one programme (the same rate and channel count), for
// album values.
class ProgrammeReader : public juce::AudioFormatReader
{
public:
    explicit ProgrammeReader (std::vector<juce::AudioFormatReader*> readers)
        : juce::AudioFormatReader (nullptr, "programme")
        , parts (std::move (readers))
    {
        sampleRate = parts.front()->sampleRate;
        numChannels = parts.front()->numChannels;
        bitsPerSample = 32;
        usesFloatingPointData = true;
        for (auto* part : parts)
            lengthInSamples += part->lengthInSamples;
    }

    bool readSamples (int* const* destinations, int numDestinations, int offset, juce::int64 start, int count) override
    {
        juce::AudioBuffer<float> block ((int)numChannels, count);
        block.clear();
        juce::int64 partStart = 0;
        for (auto* part : parts)
        {
            const juce::int64 from = std::max (start, partStart);
            const juce::int64 to = std::min (start + count, partStart + part->lengthInSamples);
            if (from < to && !part->read (&block, (int)(from - start), (int)(to - from), from - partStart, true, true))
                return false;
            partStart += part->lengthInSamples;
        }
        for (int c = 0; c < numDestinations; ++c)
            if (destinations[c] != nullptr)
                std::memcpy (destinations[c] + offset, block.getReadPointer (std::min (c, (int)numChannels - 1)),
                             sizeof (float) * (size_t)count);
        return true;
    }

private:
    std::vector<juce::AudioFormatReader*> parts;
};

// Measures reader in full; false (and says why) when it fails or measures nothing.
bool measure (juce::AudioFormatReader& reader, const juce::String& name, LoudnessResults& results)
{
    AnalizeAudioProcessor processor (ProcessorForm::headless);
    prepareForFile (processor, reader);
    TerminalProgress progress ("Analysing " + name);
    const auto outcome = runAnalysisPass (processor, reader, std::ref (progress));
    if (!outcome.completed)
    {
        printError (name + ": " + outcome.error);
        return false;
    }
    results = processor.results.load();
    if (!isMeasured (results.programLoudness) || !isMeasured (results.maxTruePeak))
    {
        printError (name + ": nothing was measured (silent, or shorter than 0.4 s); not tagged");
        return false;
    }
    return true;
}

// ReplayGain 2.0: the gain to -18 LUFS and the linear true peak; R128 (Opus, RFC 7845): the gain to
// -23 LUFS of the decoded audio (output gain included) in 1/256 dB.
void addGainTags (std::vector<GainTag>& tags, TagFormat format, const LoudnessResults& r, const char* scope)
{
    if (format == TagFormat::opus)
    {
        const auto q78 = juce::jlimit (-32768, 32767, (int)std::lround (256.0 * (-23.0 - (double)r.programLoudness)));
        tags.push_back ({juce::String ("R128_") + scope + "_GAIN", juce::String (q78)});
        return;
    }
    tags.push_back (
        {juce::String ("REPLAYGAIN_") + scope + "_GAIN", juce::String (-18.0 - (double)r.programLoudness, 2) + " dB"});
    tags.push_back ({juce::String ("REPLAYGAIN_") + scope + "_PEAK",
                     juce::String (std::pow (10.0, (double)r.maxTruePeak / 20.0), 6)});
}
} // namespace

int tagCommand (const TagOptions& options)
{
    const bool album = options.album, dryRun = options.dryRun;
    if (options.files.empty())
    {
        printError ("tag: no files given (volantra-cli tag --help lists the options)");
        return 2;
    }

    struct Item
    {
        juce::String name;
        juce::File file;
        OpenedFile opened;
        TagFormat format = TagFormat::none;
        LoudnessResults results;
    };
    std::vector<Item> items;
    bool anyFailed = false;
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    for (const auto& fileName : options.files)
    {
        const juce::String name (fileName);
        Item item{name, cwd.getChildFile (name), {}, TagFormat::none, {}};
        item.opened = openAudioFile (item.file);
        if (item.opened.reader == nullptr)
        {
            printError (name + ": " + item.opened.error);
            anyFailed = true;
            continue;
        }
        item.format = tagFormatFor (item.opened.reader->getFormatName());
        if (item.format == TagFormat::none)
        {
            printError (name + ": not tagged: gain tags go into FLAC, Ogg Vorbis, Opus and MP3 files (" +
                        item.opened.reader->getFormatName() + " is rendered instead)");
            anyFailed = true;
            continue;
        }
        if (!measure (*item.opened.reader, name, item.results))
        {
            anyFailed = true;
            if (interruptSignal() != 0)
                return interruptExitCode (interruptSignal());
            continue;
        }
        items.push_back (std::move (item));
    }

    LoudnessResults albumResults;
    if (album && !items.empty())
    {
        std::vector<juce::AudioFormatReader*> readers;
        for (auto& item : items)
        {
            const auto& first = *items.front().opened.reader;
            if (item.opened.reader->sampleRate != first.sampleRate ||
                item.opened.reader->numChannels != first.numChannels)
            {
                printError ("tag: --album needs files of one sample rate and channel count (" + item.name +
                            " differs)");
                return 1;
            }
            readers.push_back (item.opened.reader.get());
        }
        ProgrammeReader programme (readers);
        if (!measure (programme, "the album", albumResults))
            return interruptSignal() != 0 ? interruptExitCode (interruptSignal()) : 1;
    }

    for (auto& item : items)
    {
        std::vector<GainTag> tags;
        addGainTags (tags, item.format, item.results, "TRACK");
        if (album)
            addGainTags (tags, item.format, albumResults, "ALBUM");
        // Opus players apply R128 gains; ReplayGain fields there would count twice.
        const auto remove =
            item.format == TagFormat::opus
                ? juce::StringArray{"REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_TRACK_PEAK", "REPLAYGAIN_ALBUM_GAIN",
                                    "REPLAYGAIN_ALBUM_PEAK", "REPLAYGAIN_REFERENCE_LOUDNESS"}
                : juce::StringArray{};
        juce::String text = item.name + (dryRun ? " (dry run: nothing written)\n" : "\n");
        for (const auto& tag : tags)
            text << "  " << tag.field << "=" << tag.value << "\n";
        printOut (text);
        if (dryRun)
            continue;
        item.opened.reader.reset(); // the file is replaced below
        const auto error = writeGainTags (item.file, item.format, tags, remove);
        if (error.isNotEmpty())
        {
            printError (item.name + ": " + error);
            anyFailed = true;
        }
    }
    return anyFailed ? 1 : 0;
}
} // namespace volantra::cli
