/*
 * Takes one file from opening it to a published output. It reads the file (as dual mono when
 * asked), measures it or takes the album's measurement, and plans the gain and limiter. It then
 * ends in one of these: not measured, left unchanged (skip or lower-only), a dry-run plan, or a
 * checked render of one to three passes. Each pass writes to a hidden pending file that the
 * targets callback makes, and only the last completed pass is published under the output name. The
 * lambdas share the result, the processor and the cached 16x source peak, and each early exit goes
 * through fail.
 */
#include "FileRender.h"

#include "Console.h"
#include "DualMono.h"
#include "Interrupts.h"
#include "LoudnessOverTime.h"
#include "PendingOutput.h"

#include "standalone/AlbumPass.h"
#include "standalone/RenderDelivery.h"

#include <cmath>
#include <sys/stat.h>

namespace volantra::cli
{
namespace
{
// Equal paths first; otherwise both paths must stat and share device and inode, which catches hard
// links and other spellings of the same file. A path that cannot be stat'd counts as a different
// file.
bool sameFile (const juce::File& a, const juce::File& b)
{
    if (a == b)
        return true;
    struct stat sa
    {
    }, sb{};
    return stat (a.getFullPathName().toRawUTF8(), &sa) == 0 && stat (b.getFullPathName().toRawUTF8(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

juce::String db (double value, int decimals = 1)
{
    return juce::String (value, decimals);
}

// Why a measurement that cannot be normalised holds nothing to go on.
juce::String whyNotMeasured (const LoudnessResults& source, bool shortTermMode, double seconds)
{
    // No program loudness: under 0.4 s not one gating block fits (0.25 s gives "shorter than one
    // 400 ms block (0.25 s)"); at 0.4 s or longer, every block fell under the absolute gate.
    if (source.programLoudness == LoudnessResults::notMeasured)
        return seconds < 0.4 ? "shorter than one 400 ms block (" + db (seconds, 2) + " s); nothing written"
                             : juce::String ("silent: nothing above the -70 LUFS gate; nothing written");
    // Program loudness exists, but short-term mode needs a full 3 s window, so a 2.5 s file ends
    // here.
    if (shortTermMode && seconds < 3.0)
        return "shorter than the 3 s short-term window (" + db (seconds, 2) +
               " s): no short-term loudness; use --normalize program; nothing written";
    return "nothing measured for the short-term loudness; nothing written";
}

// Copies the source unchanged to the output through a hidden file; empty on success, else why not.
juce::String copyUnchanged (const juce::File& source, const juce::File& output, bool overwrite)
{
    // The bytes go to a hidden pending file, and that file is published only after a complete
    // copy, so a failed copy leaves no partial output.
    juce::String error;
    auto pending = PendingOutput::create (output, error);
    if (pending == nullptr)
        return error;
    {
        juce::FileInputStream in (source);
        auto out = pending->createStream();
        if (!in.openedOk())
            return "cannot read the source again to copy it";
        // A short copy shows as fewer bytes written than the source's size; a write error that the
        // pending file recorded also counts as a failure.
        if (out->writeFromInputStream (in, -1) != source.getSize() || pending->writeError().isNotEmpty())
        {
            const auto problem = pending->writeError();
            pending->discard();
            return "copy failed" + (problem.isEmpty() ? juce::String() : " (" + problem + ")");
        }
    }
    // An interrupt after the copy returns before publish, so the copied bytes never take the
    // output's name.
    if (interruptSignal() != 0)
        return "interrupted";
    return pending->publish (overwrite);
}
} // namespace

FileOutcome renderFile (const FileJob& job, const RenderOptions& options, const FileProgress& progress)
{
    FileOutcome result;
    result.index = job.input.index;
    result.input = job.input.shownName;
    // fail sets status and reason on the shared result and returns a copy of it, so anything
    // filled so far (source, plan, render) is reported with the failure.
    auto fail = [&result] (FileStatus status, const juce::String& reason)
    {
        result.status = status;
        result.reason = reason;
        return result;
    };
    if (interruptSignal() != 0)
        return fail (FileStatus::failed, "interrupted");

    const auto& input = job.input.file;
    auto opened = openAudioFile (input);
    if (opened.reader == nullptr)
        return fail (FileStatus::failed, opened.error);
    auto& fileReader = *opened.reader;
    result.opened = true;
    result.sampleRateHz = fileReader.sampleRate;
    result.channels = (int)fileReader.numChannels;
    // Seconds from samples; for example, 96000 samples at 48000 Hz give 2.0 s.
    result.durationSeconds = (double)fileReader.lengthInSamples / fileReader.sampleRate;

    // A mono source measured as dual mono is read and rendered as two identical channels; the output
    // stays mono (the writer keeps the first).
    std::unique_ptr<DualMonoReader> dualMono;
    if (options.dualMono && fileReader.numChannels == 1)
        dualMono = std::make_unique<DualMonoReader> (fileReader);
    result.dualMono = dualMono != nullptr;
    // From here the processor and the timeline read through reader, while the format choice, the
    // 16x peak and the unchanged copy use fileReader, the file's own channels.
    auto& reader = dualMono != nullptr ? static_cast<juce::AudioFormatReader&> (*dualMono) : fileReader;

    const bool writes = !options.dryRun;
    const auto& output = job.output;
    // The job's format (from the output name or --format) wins; otherwise the source reader's
    // default is used.
    const auto format = job.format.value_or (defaultFileFormatFor (fileReader));
    auto delivery = chooseRenderOutput (fileReader, input, format, options.bits, options.dither, options.bwf);
    auto& choice = delivery.choice;
    result.bextWritten = choice.spec.writeBext;
    result.metadataNotKept = delivery.notKept;
    // Notes and output checks apply only when something will be written; a dry run has no output
    // to refuse.
    if (writes)
    {
        for (const auto& note : choice.notes)
            result.notes.add (note);
        for (const auto& item : result.metadataNotKept)
            result.notes.add ("not kept (" + describe (choice.spec.format) + " cannot hold it): " + item);
        result.choice = choice;

        auto refuse = [&] (const juce::String& reason)
        { return fail (FileStatus::failed, job.outputName + ": " + reason); };
        // These checks come before any analysis, so a refused output costs no measuring; sameFile
        // also catches other paths to the input.
        if (!job.createFolder && !output.getParentDirectory().isDirectory())
            return refuse ("output folder does not exist");
        if (output.isDirectory())
            return refuse ("is a folder");
        if (output.exists() && sameFile (input, output))
            return refuse ("is the input file; the input is never overwritten");
        if (output.exists() && !options.overwrite)
            return refuse ("already exists (use --overwrite to replace it)");
    }

    const auto parametersAsGiven = options.loudness.parameters();
    // Any nonzero value selects normalising the maximum short-term loudness instead of the program
    // loudness.
    const bool shortTermMode = parametersAsGiven.programLoudnessOrMaxShortTermNormalization != 0;
    AnalizeAudioProcessor processor (ProcessorForm::headless);
    processor.setNormalizationParameters (parametersAsGiven);
    std::optional<LoudnessOverTime> overTime;
    if (options.timeline.wanted())
        overTime.emplace (reader);
    const auto writeTimeline = [&] (const juce::File& namedLike)
    {
        LoudnessPlotSpec plot;
        plot.width = options.timeline.plotWidth;
        plot.height = options.timeline.plotHeight;
        // The arrow and the output name are added only once a render has run; a dry-run plot is
        // titled with the source alone.
        plot.title = input.getFileName() +
                     (result.render.has_value()
                          ? juce::String (juce::CharPointer_UTF8 ("  \xe2\x86\x92  ")) + namedLike.getFileName()
                          : juce::String());
        plot.targetLufs = loudnessTargetLufs (parametersAsGiven);
        plot.targetLabel = shortTermMode ? "max short-term target" : "target";
        plot.ceilingDbtp = truePeakCeilingDbtp (parametersAsGiven);
        return overTime->write (timelineFilesFor (options.timeline, namedLike), plot, options.overwrite);
    };
    LoudnessResults source;
    // An album job runs no analysis pass of its own; its measurement and timeline come from the
    // album's single pass, and an error from that pass fails the file.
    if (job.album.has_value())
    {
        // Measured by the album's analysis: its values and the set's come from that one pass.
        if (job.album->error.isNotEmpty())
            return fail (FileStatus::failed, job.album->error);
        source = job.album->source;
        processor.setSourceMeasurement (source);
        if (overTime)
            overTime->setSourceRows (job.album->sourceTimeline);
    }
    else
    {
        // The progress callback can stop the pass; an incomplete pass reports "interrupted" when a
        // signal came, and the pass's error otherwise.
        prepareForFile (processor, reader);
        const auto analysed = runAnalysisPass (
            processor, reader, [&] (double fraction) { return progress ("Analysing", fraction); }, offlineBlockSize,
            overTime ? overTime->sourceObserver() : PassObserver{});
        if (!analysed.completed)
            return fail (FileStatus::failed, interruptSignal() != 0 ? juce::String ("interrupted") : analysed.error);
        source = processor.results.load();
    }
    result.source = source;
    result.sourceRangeLowLufs = processor.loudnessModule.loudnessRangeLow;
    result.sourceRangeHighLufs = processor.loudnessModule.loudnessRangeHigh;
    // With no value to normalise, the file ends here, before any plan or write.
    if (!isNormalizable (source, parametersAsGiven))
        return fail (FileStatus::notMeasured, whyNotMeasured (source, shortTermMode, result.durationSeconds));

    auto parameters = parametersAsGiven;
    // Album gain: the set's gain instead of the file's own, as a correction that no pass takes back.
    RenderCorrection albumCorrection;
    // The correction replaces the file's own gain with the set's; without one, the set measured
    // nothing to normalise to.
    if (job.album.has_value())
    {
        const auto correction = albumGainCorrection (source, job.album->set, parameters);
        if (!correction.has_value())
            return fail (FileStatus::notMeasured, "the album holds nothing to normalise to; nothing written");
        albumCorrection = *correction;
    }
    auto plan = planNormalization (source, parameters, ProcessingMode::render, albumCorrection);
    // -1 dBTP when no ceiling is given; the skip and lower-only decisions compare the peaks
    // against it.
    const double ceilingDbtp = options.loudness.ceilingDbtp.value_or (-1.0);
    // The level compared with the target: the maximum short-term loudness in short-term mode, else
    // the program loudness.
    const double measured = shortTermMode ? source.maxShortTermLoudness : source.programLoudness;

    // The 16x peak of the source, measured once when a decision needs it: a file left unchanged must
    // meet the ceiling by the same reference that checks every render.
    auto sourcePeak16x = [&]() -> std::optional<float>
    {
        // The peak is cached in result, so the file is read for it at most once even when both
        // peakWithinCeiling and leaveUnchanged ask; an interrupted read caches nothing and returns
        // nullopt.
        if (!result.sourcePeak16xDbtp.has_value())
        {
            bool completed = false;
            const auto peak = measureDeliveredPeakDbtp (
                fileReader, [&] { return progress ("Checking", 0.0); }, completed);
            if (!completed)
                return std::nullopt;
            result.sourcePeak16xDbtp = peak;
        }
        return result.sourcePeak16xDbtp;
    };
    // Workers make the folders of their outputs at the same time: a folder (or a parent of it) that
    // another worker made between the look and the mkdir fails that attempt, and the next one finds
    // it there.
    auto makeFolder = [&]
    {
        const auto folder = output.getParentDirectory();
        // Up to three tries when the job may make folders. Without createFolder nothing is made
        // and the answer is true, because the folder was checked before analysis.
        for (int attempt = 0; job.createFolder && attempt < 3; ++attempt)
            if (folder.createDirectory().wasOk() || folder.isDirectory())
                return true;
        return !job.createFolder;
    };
    // A skip needs the source's 16x peak for its reason; if that peak cannot be read, the file
    // fails. A dry run stops at the reason, and a write copies the bytes only when no format
    // change is needed.
    auto leaveUnchanged = [&] (const juce::String& why)
    {
        const auto peak = sourcePeak16x();
        if (!peak.has_value())
            return fail (FileStatus::failed, interruptSignal() != 0 ? juce::String ("interrupted")
                                                                    : juce::String ("reading the source failed"));
        result.status = FileStatus::skipped;
        result.reason = why + " (" + db (measured) + " LUFS, true peak " + db (*peak, 2) + " dBTP)";
        if (!writes)
            return result;
        // Both the input's name and its reader's default must give the output format; otherwise
        // the skip is reported without a copy.
        if (fileFormatForName (input) != format || defaultFileFormatFor (fileReader) != format)
        {
            // Not copied: the output is in another container than the source.
            result.reason << "; not copied (the output would be " << describe (format) << ")";
            return result;
        }
        const auto problem = makeFolder() ? copyUnchanged (input, output, options.overwrite)
                                          : juce::String ("cannot make the output folder");
        if (problem.isNotEmpty())
            return fail (FileStatus::failed, job.outputName + ": " + problem);
        result.output = job.outputName;
        result.reason << "; copied unchanged";
        return result;
    };
    auto peakWithinCeiling = [&]
    {
        // The stored true peak is checked first, and only when it passes is the 16x peak measured;
        // both must be at or under the ceiling, so -1.2 and -0.9 against -1 dBTP fails.
        if (!isMeasured (source.maxTruePeak) || source.maxTruePeak > ceilingDbtp)
            return false;
        const auto peak = sourcePeak16x();
        return peak.has_value() && *peak <= ceilingDbtp;
    };

    // A positive gain under --lower-only: a file within the ceiling is left as it is. A file over
    // the ceiling is replanned with its own measured loudness as the target, so the limiter can
    // act while the level is not raised.
    if (options.lowerOnly && !shortTermMode && plan.gainDb > 0.0f)
    {
        if (peakWithinCeiling())
            return leaveUnchanged ("quieter than the target by " + db (plan.gainDb) +
                                   " LU; --lower-only never raises the level");
        if (interruptSignal() != 0)
            return fail (FileStatus::failed, "interrupted");
        // Over the ceiling: limited at its own loudness, never raised.
        if (measured < -30.0 || measured > -12.0)
            return fail (FileStatus::failed, "its true peak is over the ceiling and its loudness (" + db (measured) +
                                                 " LUFS) lies outside the targets' range (-30 to -12), so it "
                                                 "cannot be limited at its own level; not processed");
        auto ownLevel = options.loudness;
        ownLevel.targetLufs = measured;
        parameters = ownLevel.parameters();
        processor.setNormalizationParameters (parameters);
        plan = planNormalization (source, parameters, ProcessingMode::render);
    }
    else if (options.skipWithinLu.has_value())
    {
        // In short-term mode the aim is the short-term target (default -20) or the file's own
        // level, whichever is lower; otherwise it is the program target (default -23). For
        // example, -22.6 LUFS with --skip-within 0.5 is 0.4 off and is skipped if its peaks pass.
        const double aim = shortTermMode ? std::min (options.loudness.targetShortTermLufs.value_or (-20.0), measured)
                                         : options.loudness.targetLufs.value_or (-23.0);
        if (std::abs (measured - aim) <= *options.skipWithinLu && peakWithinCeiling())
            return leaveUnchanged ("within " + db (*options.skipWithinLu) + " LU of the target");
        if (interruptSignal() != 0)
            return fail (FileStatus::failed, "interrupted");
    }
    result.plannedGainDb = plan.gainDb;
    result.limiterWouldEngage = plan.limiterEngaged;

    // A dry run reports the plan and writes only the timeline, named after the output or, when
    // there is none, after the input.
    if (!writes)
    {
        result.status = FileStatus::planned;
        result.reason = "dry run: gain " + db (plan.gainDb, 2) + " dB, limiter " +
                        (plan.limiterEngaged ? "would engage" : "would not engage") + "; nothing written";
        if (overTime)
            if (const auto notWritten = writeTimeline (output != juce::File() ? output : input);
                notWritten.isNotEmpty())
                return fail (FileStatus::failed, "its loudness over time could not be written: " + notWritten);
        return result;
    }

    // Each pass is written under a hidden name next to the output; only the last one is moved there,
    // and only when complete and checked, so that a failure or an interrupt never leaves a partial
    // file behind.
    std::unique_ptr<PendingOutput> pending;
    choice.spec.codingHistoryLine = codingHistoryLine (choice.spec, plan);
    result.choice = choice;
    const bool writeDualMono = dualMono != nullptr;
    // Called by the checked render for each pass. Resetting pending first drops the previous
    // pass's hidden file, so only the last pass is left to publish; an empty RenderTarget carries
    // the error back.
    auto targets = [&] (int, juce::String& error)
    {
        pending.reset(); // the previous pass's file goes
        if (!makeFolder())
        {
            error = "cannot make the output folder";
            return RenderTarget();
        }
        pending = PendingOutput::create (output, error);
        if (pending == nullptr)
            return RenderTarget();
        auto* written = pending.get();
        auto target = makeRenderTarget (
            pending->createStream(), written->file(), [written] { return written->writeError(); }, choice.spec, input,
            error);
        if (target.writer != nullptr && overTime)
            target.observer = overTime->outputObserver();
        // The processor renders two channels into the DualMonoWriter, which writes the first to
        // the file's writer. beforeClose is rewrapped so the loudness fields fill that inner
        // writer, held by a raw pointer because the wrapper now owns it.
        if (target.writer != nullptr && writeDualMono)
        {
            // The loudness fields go into the mono file's writer, not the two-channel front.
            auto* fileWriter = target.writer.get();
            target.writer = std::make_unique<DualMonoWriter> (std::move (target.writer));
            if (auto fill = std::move (target.beforeClose))
                target.beforeClose =
                    [fill, fileWriter] (juce::AudioFormatWriter&, const LoudnessResults& measuredOutput)
                { return fill (*fileWriter, measuredOutput); };
        }
        return target;
    };

    CheckedRenderOptions checkOptions;
    // One pass with --single-pass, else up to three; an album file keeps the set's gain.
    checkOptions.maxPasses = options.singlePass ? 1 : 3;
    checkOptions.firstCorrection = albumCorrection;
    checkOptions.gainMayChange = !job.album.has_value(); // passes may only lower a file's threshold
    const auto checked =
        runCheckedRender (processor, reader, targets, checkOptions,
                          [&] (int passNumber, double fraction)
                          { return progress (passNumber == 1 ? "Rendering" : "Rendering again", fraction); });
    result.render = checked;
    // An incomplete render discards its hidden file; the reason is "interrupted" when a signal
    // came, else the render's error after the output name.
    if (!checked.outcome.completed)
    {
        if (pending != nullptr)
            pending->discard();
        if (interruptSignal() != 0)
            return fail (FileStatus::failed, "interrupted");
        return fail (FileStatus::failed, job.outputName + ": " + checked.outcome.error);
    }
    if (interruptSignal() != 0)
        return fail (FileStatus::failed, "interrupted"); // the pending output goes with it
    // The last checked pass moves into place, with the overwrite flag passed on for an existing
    // file.
    const auto problem = pending->publish (options.overwrite);
    if (problem.isNotEmpty())
        return fail (FileStatus::failed, job.outputName + ": " + problem);
    result.output = job.outputName;
    // The timeline is written after publishing, so a timeline failure fails a file whose audio is
    // already in place.
    if (overTime)
        if (const auto notWritten = writeTimeline (output); notWritten.isNotEmpty())
            return fail (FileStatus::failed, "written, but its loudness over time could not be: " + notWritten);

    // Any miss after the last pass gives the status missed, with a reason such as "… after 3
    // passes", and the output stays written.
    const auto misses = describeMisses (checked);
    if (misses.isEmpty())
    {
        result.status = FileStatus::normalised;
        return result;
    }
    result.missedBy = misses.joinIntoString ("; ");
    return fail (FileStatus::missed, "written but not normalised: " + misses.joinIntoString ("; ") + " after " +
                                         juce::String ((int)checked.passes.size()) +
                                         (checked.passes.size() == 1 ? " pass" : " passes"));
}

const char* statusWord (FileStatus status) noexcept
{
    // One word for each status, for printing; the return after the switch covers a value outside
    // the enum.
    switch (status)
    {
        case FileStatus::normalised:
            return "normalised";
        case FileStatus::skipped:
            return "skipped";
        case FileStatus::planned:
            return "planned";
        case FileStatus::notMeasured:
            return "not measured";
        case FileStatus::missed:
            return "missed";
        case FileStatus::failed:
            return "failed";
    }
    return "failed";
}
} // namespace volantra::cli
