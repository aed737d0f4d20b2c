/*
 * Measures files and writes loudness gain tags into them. Each file is opened and its format
 * checked first. The readers of the taggable files are then passed, one by one, to a single album
 * analysis that yields results for each track and for the album. Files with a measured loudness
 * and peak get track tags, plus album tags when album is set; the tags are printed and then
 * written unless it is a dry run. A file that fails at any stage makes the exit status 1 but does
 * not stop the others.
 */
#include "Commands.h"

#include "Console.h"
#include "GainTags.h"
#include "Interrupts.h"

#include "standalone/AlbumPass.h"

#include <cmath>
#include <limits>
#include <memory>

namespace volantra::cli
{
namespace
{
// ReplayGain 2.0: the gain to -18 LUFS and the linear true peak; R128 (Opus, RFC 7845): the gain to
// -23 LUFS of the decoded audio (output gain included) in 1/256 dB.
void addGainTags (std::vector<GainTag>& tags, TagFormat format, const LoudnessResults& r, const char* scope)
{
    if (format == TagFormat::opus)
    {
        // Example: a program loudness of -16 LUFS gives -7 dB, written as 256 × -7 = -1792. The
        // clamp keeps the value within the signed 16-bit range.
        const auto q78 = juce::jlimit (-32768, 32767, (int)std::lround (256.0 * (-23.0 - (double)r.programLoudness)));
        tags.push_back ({juce::String ("R128_") + scope + "_GAIN", juce::String (q78)});
        return;
    }
    // Example: -16 LUFS gives "-2.00 dB", and a true peak of -1 dBTP gives 10^(-1/20), written
    // with six decimals as 0.891251.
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
        TagFormat format = TagFormat::none;
        // The analysis callback moves this reader out, so after the analysis the item holds none.
        std::unique_ptr<juce::AudioFormatReader> reader; // until measured
        LoudnessResults results;
    };
    std::vector<Item> items;
    bool anyFailed = false;
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    for (const auto& fileName : options.files)
    {
        const juce::String name (fileName);
        Item item{name, cwd.getChildFile (name), TagFormat::none, {}, {}};
        auto opened = openAudioFile (item.file);
        if (opened.reader == nullptr)
        {
            printError (name + ": " + opened.error);
            anyFailed = true;
            continue;
        }
        // tagFormatFor maps the reader's format name; none means a container that takes no gain
        // tags.
        item.format = tagFormatFor (opened.reader->getFormatName());
        if (item.format == TagFormat::none)
        {
            printError (name + ": not tagged: gain tags go into FLAC, Ogg Vorbis, Opus and MP3 files (" +
                        opened.reader->getFormatName() + " is rendered instead)");
            anyFailed = true;
            continue;
        }
        item.reader = std::move (opened.reader);
        items.push_back (std::move (item));
    }

    // One pass per file gives its track values and counts its blocks into the album's, so album values
    // need no second reading and files of different rates or channel counts make one album.
    std::unique_ptr<TerminalProgress> progress;
    // Starting at the largest size_t makes the first callback open a progress line for file 0.
    size_t progressIndex = std::numeric_limits<size_t>::max();
    const auto analysis = runAlbumAnalysis (
        items.size(), [&] (size_t index, juce::String&) { return std::move (items[index].reader); },
        [&] (size_t index, double fraction)
        {
            if (index != progressIndex)
            {
                progress.reset(); // clears the previous file's line first
                progress = std::make_unique<TerminalProgress> ("Analysing " + items[index].name);
                progressIndex = index;
            }
            return (*progress) (fraction);
        });
    // Resetting before the interrupt check clears the last progress line whatever happens next.
    progress.reset();
    if (interruptSignal() != 0)
        return interruptExitCode (interruptSignal());

    std::vector<Item*> measured;
    for (size_t i = 0; i < items.size(); ++i)
    {
        auto& item = items[i];
        // tracks is read by the same index as items, one result per item.
        const auto& track = analysis.tracks[i];
        item.results = track.results;
        if (!track.outcome.completed)
            printError (item.name + ": " + track.outcome.error);
        else if (!isMeasured (item.results.programLoudness) || !isMeasured (item.results.maxTruePeak))
            printError (item.name + ": nothing was measured (silent, or shorter than 0.4 s); not tagged");
        else
        {
            // These pointers into items stay valid because items is not resized after this point.
            measured.push_back (&item);
            continue;
        }
        anyFailed = true;
    }
    const auto& albumResults = analysis.album;
    // Album values are needed only when album tags are asked for and some track was measured.
    // Without them no file is tagged at all and the status is 1.
    if (album && !measured.empty() && !isMeasured (albumResults.programLoudness))
    {
        printError ("tag: nothing was measured in the album; not tagged");
        return 1;
    }

    for (auto* measuredItem : measured)
    {
        auto& item = *measuredItem;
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
        // In a dry run the same tags are printed, marked as not written, and the file is left as
        // it was.
        juce::String text = item.name + (dryRun ? " (dry run: nothing written)\n" : "\n");
        for (const auto& tag : tags)
            text << "  " << tag.field << "=" << tag.value << "\n";
        printOut (text);
        if (dryRun)
            continue;
        const auto error = writeGainTags (item.file, item.format, tags, remove);
        if (error.isNotEmpty())
        {
            printError (item.name + ": " + error);
            anyFailed = true;
        }
    }
    // The status is 1 when any file failed to open, could not take tags, was not measured or could
    // not be written, even if others were tagged.
    return anyFailed ? 1 : 0;
}
} // namespace volantra::cli
