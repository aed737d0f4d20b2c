/*
 * Carries out the render command. It checks the options, expands and slices the inputs, and plans
 * every output before any work. It can then measure albums, and finally renders either one file
 * with full tables or many files on worker threads with one line or JSON object each.
 * renderCommand returns 2 for a usage error, 1 when the run fails, the interrupt's exit status
 * after an interrupt, and 0 otherwise. Every file's outcome goes through a Recording into the run
 * report, which is written after the last file of an uninterrupted run.
 */
#include "Commands.h"

#include "BatchProgress.h"
#include "Console.h"
#include "FileRender.h"
#include "Interrupts.h"
#include "LoudnessOverTime.h"
#include "OrderedWork.h"
#include "ReportCommands.h"

#include "standalone/AlbumPass.h"

#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <thread>

namespace volantra::cli
{
namespace
{
// The formats the render command writes, by the file name's extension.
const char* const writtenFormats = "WAV (.wav, .bwf), FLAC (.flac) or AIFF (.aif, .aiff)";

juce::String jsonOutputFormat (const OutputChoice& choice)
{
    juce::StringArray notes;
    for (const auto& note : choice.notes)
        notes.add (jsonString (note));
    return "{\"container\": " + jsonString (describe (choice.spec.format)) +
           ", \"sample_format\": " + jsonString (describe (choice.spec.sample)) +
           ", \"dither\": " + (choice.spec.dither ? "true" : "false") + ", \"notes\": [" + notes.joinIntoString (", ") +
           "]}";
}

juce::String jsonStrings (const juce::StringArray& items)
{
    juce::StringArray quotedItems;
    for (const auto& item : items)
        quotedItems.add (jsonString (item));
    return "[" + quotedItems.joinIntoString (", ") + "]";
}

const char* jsonBool (bool value)
{
    return value ? "true" : "false";
}

// One file as a JSON object: what is known of it by the time it ended.
juce::String jsonOutcome (const FileOutcome& r)
{
    juce::String s;
    // The output is JSON null when no output path was planned, as in a dry run without -o.
    s << "{\"index\": " << r.index << ", \"input\": " << jsonString (r.input)
      << ", \"output\": " << (r.output.isEmpty() ? juce::String ("null") : jsonString (r.output))
      << ", \"status\": " << jsonString (statusWord (r.status)) << ", \"reason\": " << jsonString (r.reason);
    // Each later block is added only when the stage that fills it was reached, so a file that
    // failed early has just index, input, output, status and reason.
    if (r.opened)
        s << ", " << fileFacts (r.sampleRateHz, r.channels, r.durationSeconds)
          << ", \"dual_mono\": " << jsonBool (r.dualMono);
    if (r.choice.has_value() && r.output.isNotEmpty())
        s << ", \"output_format\": " << jsonOutputFormat (*r.choice)
          << ", \"bext_written\": " << jsonBool (r.bextWritten)
          << ", \"metadata_not_kept\": " << jsonStrings (r.metadataNotKept);
    if (r.source.has_value())
        s << ", \"source\": " << jsonResults (*r.source);
    if (r.sourcePeak16xDbtp.has_value())
        s << ", \"source_true_peak_16x_dbtp\": " << jsonValue (*r.sourcePeak16xDbtp);
    // A planned file reports the gain it would apply and whether the limiter would engage, instead
    // of any render's passes.
    if (r.status == FileStatus::planned)
        s << ", \"gain_db\": " << juce::String (r.plannedGainDb, 2)
          << ", \"limiter_engaged\": " << jsonBool (r.limiterWouldEngage);
    // The render's figures appear only for a completed render with at least one pass. The last
    // pass gives the top-level values, and every pass is listed under passes.
    if (r.render.has_value() && !r.render->passes.empty() && r.render->outcome.completed)
    {
        const auto& checked = *r.render;
        const auto& last = checked.passes.back();
        juce::StringArray passes;
        for (const auto& pass : checked.passes)
            passes.add ("{\"gain_db\": " + juce::String (pass.gainDb, 2) +
                        ", \"threshold_dbtp\": " + juce::String (pass.thresholdDb, 2) +
                        ", \"limiter_engaged\": " + jsonBool (pass.limiterEngaged) +
                        ", \"true_peak_16x_dbtp\": " + jsonValue (pass.deliveredPeakDbtp) +
                        ", \"integrated_lufs\": " + jsonValue (pass.output.programLoudness) +
                        ", \"max_short_term_lufs\": " + jsonValue (pass.output.maxShortTermLoudness) + "}");
        s << ", \"gain_db\": " << juce::String (last.gainDb, 2)
          << ", \"gain_linear\": " << juce::String (std::pow (10.0, (double)last.gainDb / 20.0), 9)
          << ", \"limiter_engaged\": " << jsonBool (last.limiterEngaged)
          << ", \"output_measurements\": " << jsonResults (last.output)
          << ", \"ceiling_dbtp\": " << juce::String (checked.ceilingDbtp, 2)
          << ", \"aim_lufs\": " << juce::String (checked.aimLufs, 2)
          << ", \"true_peak_16x_dbtp\": " << jsonValue (last.deliveredPeakDbtp)
          << ", \"meets_ceiling\": " << jsonBool (checked.meetsCeiling)
          << ", \"meets_loudness\": " << jsonBool (checked.meetsLoudness)
          << ", \"normalised\": " << jsonBool (checked.normalised()) << ", \"passes\": ["
          << passes.joinIntoString (", ") << "]";
    }
    return s + "}";
}

// The table one file's render prints, as it always has.
juce::String tableOutcome (const FileOutcome& r)
{
    juce::String s = r.input + "\n";
    if (r.source.has_value())
        s << tableResults (*r.source, "  ");
    if (!r.render.has_value() || r.render->passes.empty())
        return s + juce::String (statusWord (r.status)).toUpperCase().substring (0, 1) +
               juce::String (statusWord (r.status)).substring (1) + ": " + r.reason + "\n";
    int number = 0;
    // Passes are numbered from 1; the last one is what the output holds, and its measurements are
    // printed after the output's name.
    for (const auto& pass : r.render->passes)
        s << "Pass " << ++number << ": gain " << juce::String (pass.gainDb, 2) << " dB, limiter "
          << (pass.limiterEngaged ? "engaged at " + juce::String (pass.thresholdDb, 2) + " dBTP"
                                  : juce::String ("not engaged"))
          << "; delivered " << juce::String (pass.deliveredPeakDbtp, 2) << " dBTP (16x), "
          << juce::String (pass.deliveredLoudness, 1) << " LUFS\n";
    s << r.output << "\n" << tableResults (r.render->passes.back().output, "  ");
    s << (r.status == FileStatus::normalised ? juce::String ("Normalised: within the ceiling and the loudness\n")
                                             : "NOT normalised: " + r.missedBy + "\n");
    return s;
}

// One line per file of a batch.
juce::String lineOutcome (const FileOutcome& r, int total)
{
    juce::String s;
    // index is zero-based, so the third of ten files prints as "[3/10]".
    s << "[" << (r.index + 1) << "/" << total << "] " << r.input;
    if (r.output.isNotEmpty())
        s << " -> " << r.output;
    s << ": " << statusWord (r.status);
    if (r.status == FileStatus::normalised && r.render.has_value())
    {
        const auto& last = r.render->passes.back();
        s << " (gain " << juce::String (last.gainDb, 2) << " dB, limiter "
          << (last.limiterEngaged ? "engaged" : "not engaged") << ", " << juce::String (last.deliveredLoudness, 1)
          << " LUFS, " << juce::String (last.deliveredPeakDbtp, 2) << " dBTP)";
    }
    else if (r.reason.isNotEmpty())
        s << " (" << r.reason << ")";
    return s + "\n";
}

// Holds either the jobs in input order or a usage error. planJobs stops at the first error, so
// jobs then holds only the inputs planned before it.
struct Plan
{
    std::vector<FileJob> jobs;
    juce::String usageError;
};

// The jobs for the inputs: each output's path, checked before any work: two inputs never map to one
// output. The output's format comes from -o's name or --format, else from the source, which is
// opened (its header only) to know it.
Plan planJobs (const std::vector<BatchInput>& inputs, const RenderOptions& options, const juce::File& outputDir)
{
    Plan plan;
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    // Maps each output's full path to the index of the input that claimed it, so a second claimant
    // is refused with both names.
    std::map<juce::String, int> taken;
    for (const auto& input : inputs)
    {
        FileJob job{input, {}, {}, options.format};
        // With -o, renderCommand has already made sure there is a single input. The output is
        // resolved against the working folder, and its format follows the name.
        if (!options.output.empty())
        {
            job.output = cwd.getChildFile (juce::String (options.output));
            job.outputName = juce::String (options.output);
            job.format = fileFormatForName (job.output);
        }
        else if (!options.dryRun)
        {
            auto format = options.format;
            if (!format.has_value())
                if (auto opened = openAudioFile (input.file); opened.reader != nullptr)
                    format = defaultFileFormatFor (*opened.reader);
            job.format = format;
            // Unreadable: it fails when opened; its name only has to be unique.
            const auto relative = outputRelativeName (input, options.naming, format.value_or (FileFormat::wav));
            job.output = outputDir.getChildFile (relative);
            job.outputName = job.output.getRelativePathFrom (cwd);
            job.createFolder = input.fromFolder;
            // A template that climbs out with ".." is caught here and refused before any file is
            // touched.
            if (!job.output.isAChildOf (outputDir))
            {
                plan.usageError = input.shownName + ": --name gives " + relative + ", outside the output folder";
                return plan;
            }
            const auto key = job.output.getFullPathName();
            if (const auto other = taken.find (key); other != taken.end())
            {
                plan.usageError = inputs[(size_t)other->second].shownName + " and " + input.shownName +
                                  " would both be written to " + job.outputName +
                                  "; nothing was done (--name or --suffix can tell them apart)";
                return plan;
            }
            taken.emplace (key, input.index);
        }
        plan.jobs.push_back (std::move (job));
    }
    return plan;
}

// Album gain: each album (all the inputs, or each folder's) measured as one programme, one file after
// another in input order, so that the set's values never depend on the workers. Each file's share
// carries its own values and the set's; the renders then run on the workers like any others.
// Returns 0, or the exit status of an interrupt.
int measureAlbums (std::vector<FileJob>& jobs, const RenderOptions& options)
{
    std::vector<std::vector<size_t>> albums;
    std::map<juce::String, size_t> albumOfFolder;
    for (size_t i = 0; i < jobs.size(); ++i)
    {
        // Without albumPerFolder every job gets the empty key, so all the inputs form a single
        // album. With it, each parent folder is one album, numbered in the order its first file
        // appears.
        const auto key = options.albumPerFolder ? jobs[i].input.file.getParentDirectory().getFullPathName() : "";
        const auto [at, isNew] = albumOfFolder.emplace (key, albums.size());
        if (isNew)
            albums.emplace_back();
        albums[at->second].push_back (i);
    }

    for (const auto& members : albums)
    {
        std::optional<LoudnessTimeline> recorder;
        std::vector<std::vector<LoudnessTimeline::Row>> timelines (members.size());
        size_t recording = 0;
        // Stores the rows of the track being recorded, if any, under that track's position in the
        // album. It runs before each new track starts recording and once after the analysis, so
        // every recorded track's timeline is kept.
        const auto keepRecorded = [&]
        {
            if (recorder.has_value())
                timelines[recording] = recorder->getRows();
            recorder.reset();
        };
        std::unique_ptr<TerminalProgress> shown;
        // members.size() is no member's index, so the first progress call always opens a display.
        size_t shownIndex = members.size();
        const auto analysis = runAlbumAnalysis (
            members.size(),
            [&] (size_t index, juce::String& error)
            {
                auto opened = openAudioFile (jobs[members[index]].input.file);
                error = opened.error;
                return std::move (opened.reader);
            },
            [&] (size_t index, double fraction)
            {
                if (index != shownIndex && !options.quiet)
                {
                    shown.reset();
                    shown = std::make_unique<TerminalProgress> ("Analysing (album) " +
                                                                jobs[members[index]].input.shownName);
                    shownIndex = index;
                }
                // When quiet, nothing is shown, but the callback still stops the analysis once an
                // interrupt has arrived.
                return shown != nullptr ? (*shown) (fraction) : interruptSignal() == 0;
            },
            options.timeline.wanted() ? AlbumObserverSource (
                                            [&] (size_t index, juce::AudioFormatReader& reader) -> PassObserver
                                            {
                                                keepRecorded();
                                                recorder.emplace();
                                                recorder->prepare (reader.sampleRate, channelLayoutOf (reader));
                                                recording = index;
                                                return [&] (const juce::AudioBuffer<float>& audio, int start, int count)
                                                { recorder->process (audio, start, count); };
                                            })
                                      : AlbumObserverSource());
        keepRecorded();
        shown.reset();
        // An interrupt ends the whole command here, before any render, with the interrupt's exit
        // status.
        if (interruptSignal() != 0)
            return interruptExitCode (interruptSignal());

        for (size_t i = 0; i < members.size(); ++i)
        {
            const auto& track = analysis.tracks[i];
            // Each member gets its own results, the album's values and its recorded timeline; a
            // track whose analysis did not complete also carries its error.
            AlbumShare share{track.results, analysis.album, {}, std::move (timelines[i])};
            if (!track.outcome.completed)
                share.error = track.outcome.error;
            jobs[members[i]].album = std::move (share);
        }
        if (!options.json && !options.quiet)
        {
            const auto& first = jobs[members.front()].input;
            const bool measured = isMeasured (analysis.album.programLoudness);
            printOut ("Album" + (options.albumPerFolder ? " " + first.file.getParentDirectory().getFileName() : "") +
                      " (" + juce::String ((int)members.size()) + (members.size() == 1 ? " file" : " files") +
                      "): integrated loudness " +
                      (measured ? juce::String (analysis.album.programLoudness, 1) + " LUFS" : "not measured") +
                      ", max true peak " + tableValue (analysis.album.maxTruePeak, "dBTP") + "\n");
        }
    }
    return 0;
}

// The render of one file named with -o or --output-dir, reported as it always was.
// What a run records of each file: the report, and the preset it was asked for.
struct Recording
{
    RunReport& report;
    juce::String presetName;

    void add (const FileOutcome& outcome) { report.add (recordOf (outcome, presetName)); }
};

// Renders on the calling thread with one progress display per stage, then prints the file's full
// table or JSON object.
int renderOne (const FileJob& job, const RenderOptions& options, Recording& recording)
{
    TerminalProgress analysing ("Analysing " + job.input.shownName);
    TerminalProgress checking ("Checking " + job.input.shownName);
    TerminalProgress rendering ("Rendering " + job.outputName);
    TerminalProgress again ("Rendering " + job.outputName + " again");
    const auto r = renderFile (job, options,
                               [&] (const juce::String& stage, double fraction)
                               {
                                   // renderFile names its stage with each progress call; any stage
                                   // other than the first three is shown on the "again" display.
                                   auto& shown = stage == "Analysing"   ? analysing
                                                 : stage == "Checking"  ? checking
                                                 : stage == "Rendering" ? rendering
                                                                        : again;
                                   return shown (fraction);
                               });
    recording.add (r);
    // An interrupted run leaves no report either.
    if (interruptSignal() == 0 && !recording.report.write ("render"))
        return 1;
    for (const auto& note : r.notes)
        printError (job.outputName + ": " + note);
    if (r.status == FileStatus::failed || r.status == FileStatus::notMeasured)
    {
        // The input's name is put in front unless the reason already begins with the output's
        // name, so no line names a file twice.
        printError ((r.reason.startsWith (job.outputName + ": ") ? juce::String() : r.input + ": ") +
                    (r.status == FileStatus::notMeasured ? "cannot be normalised: " : "") + r.reason);
        return interruptSignal() != 0 ? interruptExitCode (interruptSignal()) : 1;
    }
    printOut (options.json ? jsonOutcome (r) + "\n" : tableOutcome (r));
    // A missed target is still printed in full first, then its reason goes to standard error and
    // the exit is 1.
    if (r.status == FileStatus::missed)
    {
        printError (job.outputName + ": " + r.reason);
        return 1;
    }
    return 0;
}

// Renders the jobs on worker threads through OrderedWork and prints each outcome in input order,
// as soon as it and every earlier one are done.
int renderMany (std::vector<FileJob> jobs, const RenderOptions& options, Recording& recording)
{
    const int total = (int)jobs.size();
    // A jobs value of 0 or less means one worker per hardware thread; hardware_concurrency may
    // return 0, hence the floor of one.
    const int workers = options.jobs > 0 ? options.jobs : std::max (1, (int)std::thread::hardware_concurrency());
    BatchProgress progress (total, !options.quiet);
    // Only the files between the oldest not yet printed and the newest started hold an outcome.
    std::vector<std::unique_ptr<FileOutcome>> finished ((size_t)total);
    bool anyUnsuccessful = false;
    if (options.json)
        printOut ("[");

    OrderedWork work;
    work.count = total;
    work.workers = std::min (workers, maxPartialFiles);
    work.keepGoing = [] { return interruptSignal() == 0; };
    work.process = [&] (int index, int worker)
    {
        auto& job = jobs[(size_t)index];
        progress.started (worker, job.input.shownName);
        // Each worker writes only its own item's slot, and deliver reads that slot on the calling
        // thread only after OrderedWork hands the index back.
        finished[(size_t)index] =
            std::make_unique<FileOutcome> (renderFile (job, options,
                                                       [&progress, worker] (const juce::String&, double fraction)
                                                       {
                                                           progress.advanced (worker, fraction);
                                                           return interruptSignal() == 0;
                                                       }));
        progress.finished (worker);
    };
    work.deliver = [&] (int index)
    {
        // The outcome is moved out and its slot freed at once, so the outcomes held stay within
        // OrderedWork's window.
        const auto outcome = std::move (*finished[(size_t)index]);
        finished[(size_t)index].reset();
        recording.add (outcome);
        anyUnsuccessful = anyUnsuccessful || !isSuccess (outcome.status);
        // The progress lines are cleared before any output, so results never print into the middle
        // of the live display.
        progress.clear();
        for (const auto& note : outcome.notes)
            printError (outcome.input + ": " + note);
        if (!isSuccess (outcome.status))
            printError (outcome.input + ": " + statusWord (outcome.status) + ": " + outcome.reason);
        if (options.json)
            printOut ((index == 0 ? "" : ",\n ") + jsonOutcome (outcome));
        else if (!options.quiet)
            printOut (lineOutcome (outcome, total));
        flushOut();
    };
    work.tick = [&progress] { progress.show(); };
    runOrderedWork (work);
    progress.clear();
    if (options.json)
        printOut ("]\n");
    // After an interrupt the report is not written and the interrupt's exit status is returned,
    // even if every delivered file succeeded.
    if (interruptSignal() != 0)
        return interruptExitCode (interruptSignal());
    if (!recording.report.write ("render"))
        return 1;
    return anyUnsuccessful ? 1 : 0;
}
} // namespace

int renderCommand (const RenderOptions& given)
{
    // The preset's values are applied to the options used for the work, while the preset's name is
    // later read from the options as given.
    const auto options = given.withPresetApplied();
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto& paths = options.inputs.paths;
    if (paths.empty() && options.inputs.inputList.empty())
    {
        printError ("render: needs an input file and either -o OUTPUT or --output-dir FOLDER");
        return 2;
    }
    if (!options.output.empty() && !options.outputDir.empty())
    {
        printError ("render: needs either -o OUTPUT or --output-dir FOLDER, not both");
        return 2;
    }
    // A dry run is the one case where neither -o nor --output-dir is needed.
    if (options.output.empty() && options.outputDir.empty() && !options.dryRun)
    {
        printError ("render: needs an input file and either -o OUTPUT or --output-dir FOLDER (or --dry-run)");
        return 2;
    }
    if ((options.album || options.albumPerFolder) && !options.shard.empty())
    {
        printError ("render: --album does not combine with --shard: an album is measured whole, on one machine");
        return 2;
    }
    if ((options.album || options.albumPerFolder) &&
        (options.dualMono || options.lowerOnly || options.skipWithinLu.has_value()))
    {
        printError ("render: --album renders every file with the set's one gain; it does not combine with "
                    "--dual-mono, --lower-only or --skip-within");
        return 2;
    }
    if (!options.output.empty() && (options.naming.nameTemplate.size() + options.naming.suffix.size()) > 0)
    {
        printError ("render: --name and --suffix name outputs in --output-dir; -o names the output itself");
        return 2;
    }

    // Refused before any work: a name whose format we do not write would only fail at the end.
    const juce::String outputName (options.output);
    // "-" is refused by name: an output must be a file whose extension picks one of the written
    // formats.
    if (outputName == "-")
    {
        printError ("render: cannot write to standard output; -o needs a file name ending in " +
                    juce::String (writtenFormats));
        return 2;
    }
    if (outputName.isNotEmpty())
    {
        const auto named = fileFormatForName (cwd.getChildFile (outputName));
        if (!named.has_value())
        {
            printError (outputName + ": cannot write this format; the formats written are " +
                        juce::String (writtenFormats));
            return 2;
        }
        // An explicit --format must agree with the format the -o name implies, and this is checked
        // before any audio is read.
        if (options.format.has_value() && *options.format != *named)
        {
            printError ("render: --format " + juce::String (options.formatWord) + " disagrees with the output name " +
                        outputName);
            return 2;
        }
    }

    RunReport report;
    if (!report.configure (options.report, options.shard, "render"))
        return 2;
    Recording recording{report, given.loudness.preset.has_value() ? juce::String (given.loudness.preset->name)
                                                                  : juce::String()};

    const auto outputDir =
        options.outputDir.empty() ? juce::File() : cwd.getChildFile (juce::String (options.outputDir));
    const auto expanded = expandInputs (options.inputs, outputDir);
    if (expanded.error.isNotEmpty())
    {
        printError ("render: " + expanded.error);
        return 2;
    }
    for (const auto& problem : expanded.emptyFolders)
        printError (problem);
    // When no inputs are left, the empty-folder messages already say why, so only the case without
    // them gets its own message; either way the exit is 1.
    if (expanded.inputs.empty())
    {
        if (expanded.emptyFolders.isEmpty())
            printError ("render: no audio files in the inputs given");
        return 1;
    }
    // Both conditions are tested: expandInputs may mark the inputs as many even when a single file
    // was found, and -o names one output only.
    if (outputName.isNotEmpty() && (expanded.manyInputs || expanded.inputs.size() != 1))
    {
        printError ("render: more than one input given (" + expanded.inputs.front().shownName + ", " +
                    (expanded.inputs.size() > 1 ? expanded.inputs[1].shownName : juce::String ("...")) +
                    "); with many inputs use --output-dir");
        return 2;
    }
    // juce::File() stands for no output folder, as with -o or a dry run.
    if (outputDir != juce::File() && !outputDir.isDirectory())
    {
        printError (juce::String (options.outputDir) + ": output folder does not exist");
        return 1;
    }

    if (const auto problem = checkTimelineOptions (options.timeline, expanded.inputs.size()); problem.isNotEmpty())
    {
        printError ("render: " + problem);
        return 2;
    }

    // The report's selection keeps only this run's slice of the inputs; an empty slice still
    // writes its report and exits 0 when that write succeeds.
    const auto inputs = report.select (expanded.inputs);
    if (inputs.empty())
        return report.write ("render") ? 0 : 1; // a slice that holds no file
    auto plan = planJobs (inputs, options, outputDir);
    if (plan.usageError.isNotEmpty())
    {
        printError ("render: " + plan.usageError);
        return 2;
    }
    if (options.album || options.albumPerFolder)
        if (const int code = measureAlbums (plan.jobs, options); code != 0)
            return code;
    // A run that expandInputs did not mark as many renders with the single-file tables; everything
    // else goes through the ordered batch.
    if (!expanded.manyInputs)
        return renderOne (plan.jobs.front(), options, recording);
    const int code = renderMany (std::move (plan.jobs), options, recording);
    // A batch in which every file succeeded still exits 1 when some given folder held no audio.
    return code == 0 && !expanded.emptyFolders.isEmpty() ? 1 : code;
}
} // namespace volantra::cli
