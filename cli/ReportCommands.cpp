/*
 * Registers the options of the commands that produce reports, and runs check and merge-reports.
 * RunReport carries one run's report from start to end: configure validates --shard and --report
 * before any file is touched, select fingerprints the whole input list and keeps only the slice's
 * inputs, add gathers records, and write stores them at the end. checkFile measures one file and
 * judges it against a preset. checkCommand applies it to each selected input, prints a line per
 * file and adds its record. recordOf turns a render's outcome for one file into the same record
 * type, and mergeReportsCommand reads slice reports back and joins them into one.
 */
#include "ReportCommands.h"

#include "BatchReport.h"
#include "Compliance.h"
#include "Console.h"
#include "DualMono.h"
#include "Interrupts.h"
#include "Presets.h"

#include "standalone/CheckedRender.h"
#include "standalone/OfflinePass.h"

#include <CLI/CLI.hpp>

#include <functional>

namespace volantra::cli
{
// CLI11 writes each parsed value into the referenced string, so report and shard must outlive the
// parse; a string still empty afterwards means the option was not given.
void addReportOptions (CLI::App& command, std::string& report, std::string& shard)
{
    command
        .add_option ("--report", report,
                     "write one record per file, in input order, to FILE.json or FILE.csv (by its extension; "
                     "replaced when it exists): status and reason, the source's and the output's measurements, "
                     "gain, limiter, passes")
        ->type_name ("FILE");
    command
        .add_option ("--shard", shard,
                     "process only slice I (from 0) of N of the expanded inputs, by a stable hash of each file's "
                     "path relative to its folder; records keep their index in the whole list, and "
                     "'volantra-cli merge-reports' joins the slices' reports")
        ->type_name ("I/N");
}

void addCheckOptions (CLI::App& command, CheckOptions& options)
{
    // An empty type name keeps a placeholder for the positional out of its help line.
    command.add_option ("FILE", options.files, "audio files to check")->type_name ("");
    command
        .add_option ("--preset", options.preset,
                     "the delivery preset whose target, tolerance and ceiling the files must meet (required; "
                     "volantra-cli --list-presets shows them)")
        ->type_name ("NAME");
    // check takes the same report and slice options as render, stored in its own option strings.
    addReportOptions (command, options.report, options.shard);
}

void addMergeReportsOptions (CLI::App& command, MergeReportsOptions& options)
{
    command.add_option ("OUT", options.output, "the merged report, .json or .csv")->type_name ("");
    command.add_option ("IN", options.inputs, "the reports of the shards, .json or .csv")->type_name ("");
}

// The slice is parsed first, so a malformed --shard is refused even when no report is asked for.
// With no report name, file stays default-constructed, wanted() is false and write does nothing.
// Example: "--shard 2/2" fails here with the parser's message before any file is opened.
bool RunReport::configure (const std::string& reportName, const std::string& shardText, const char* command)
{
    if (!shardText.empty())
    {
        juce::String error;
        report.shard = parseShard (juce::String (shardText), error);
        if (!report.shard.has_value())
        {
            printError (juce::String (command) + ": " + error);
            return false;
        }
    }
    if (reportName.empty())
        return true;
    name = juce::String (reportName);
    // A relative name is resolved against the working directory, and only the extension decides
    // the format.
    file = juce::File::getCurrentWorkingDirectory().getChildFile (name);
    if (!reportFormatFor (file).has_value())
    {
        printError (juce::String (command) + ": --report " + name + ": a report is a .json or .csv file");
        return false;
    }
    return true;
}

std::vector<BatchInput> RunReport::select (const std::vector<BatchInput>& all)
{
    juce::StringArray paths;
    for (const auto& input : all)
        paths.add (input.relativePath);
    // The count and fingerprint always describe the whole list, not the slice, so a merge can tell
    // whether reports are slices of the same list.
    report.totalInputs = (juce::int64)all.size();
    report.listFingerprint = listFingerprint (paths);
    if (!report.shard.has_value())
        return all;
    // Each kept input is a copy that keeps its index in the whole list. Slice membership depends
    // only on the relative path and shardOf returns a value from 0 to count - 1, so the N slices
    // together hold every input exactly once.
    std::vector<BatchInput> chosen;
    for (const auto& input : all)
        if (shardOf (input.relativePath, report.shard->count) == report.shard->index)
            chosen.push_back (input);
    return chosen;
}

bool RunReport::write (const char* command)
{
    // A run without --report succeeds here without writing anything.
    if (!wanted())
        return true;
    juce::String error;
    if (writeReport (file, report, error))
        return true;
    printError (juce::String (command) + ": " + name + ": " + error);
    return false;
}

// Fields are filled in layers: identity and status always, the format only when the file opened,
// source measurements when measured, and the planned gain for a planned file. The last render pass
// comes last and overrides the planned gain when the render completed with at least one pass.
ReportRecord recordOf (const FileOutcome& outcome, const juce::String& presetName)
{
    ReportRecord r;
    r.index = outcome.index;
    r.input = outcome.input;
    r.output = outcome.output;
    r.status = statusWord (outcome.status);
    r.reason = outcome.reason;
    r.preset = presetName;
    if (outcome.opened)
    {
        r.sampleRateHz = juce::roundToInt (outcome.sampleRateHz);
        r.channels = outcome.channels;
        r.durationSeconds = outcome.durationSeconds;
    }
    if (outcome.source.has_value())
        r.source = Measurements::from (*outcome.source, outcome.sourceRangeLowLufs, outcome.sourceRangeHighLufs,
                                       outcome.sourcePeak16xDbtp);
    if (outcome.status == FileStatus::planned)
    {
        r.gainDb = outcome.plannedGainDb;
        r.limiterEngaged = outcome.limiterWouldEngage;
    }
    if (outcome.render.has_value() && !outcome.render->passes.empty() && outcome.render->outcome.completed)
    {
        // The last pass is the delivered one, and passes counts how many renders it took.
        const auto& last = outcome.render->passes.back();
        r.delivered =
            Measurements::from (last.output, last.outputRangeLowLufs, last.outputRangeHighLufs, last.deliveredPeakDbtp);
        r.gainDb = last.gainDb;
        r.limiterEngaged = last.limiterEngaged;
        r.largestGainReductionDb = last.largestGainReductionDb;
        r.passes = (int)outcome.render->passes.size();
        r.finalThresholdDbtp = last.thresholdDb;
    }
    return r;
}

namespace
{
// The record plus two flags it cannot carry: whether the file met the preset, and whether an
// interrupt stopped it, which makes the caller end the whole run.
struct CheckedFile
{
    ReportRecord record;
    bool passes = false;
    bool interrupted = false;
};

// Measures one file (the meter's five values, the ends of its loudness range and the 16x peak) and
// judges it against the preset.
CheckedFile checkFile (const juce::String& name, juce::int64 index, const DeliveryPreset& preset)
{
    CheckedFile result;
    auto& r = result.record;
    r.index = index;
    r.input = name;
    r.preset = preset.name;
    // "failed" (could not be checked) is distinct from "fail" (checked and out of spec). Every
    // early return below keeps this status, which checkCommand prints as ERROR.
    r.status = "failed";

    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (name);
    auto opened = openAudioFile (file);
    if (opened.reader == nullptr)
    {
        r.reason = opened.error;
        return result;
    }
    auto& fileReader = *opened.reader;
    r.sampleRateHz = juce::roundToInt (fileReader.sampleRate);
    r.channels = (int)fileReader.numChannels;
    // Duration comes from the file's own reader, before any dual-mono wrapping.
    r.durationSeconds = (double)fileReader.lengthInSamples / fileReader.sampleRate;
    // A preset that measures mono as dual mono judges the loudness of the two identical channels.
    std::unique_ptr<DualMonoReader> dualMono;
    if (preset.dualMono && fileReader.numChannels == 1)
        dualMono = std::make_unique<DualMonoReader> (fileReader);
    // The wrapper lives in dualMono until the function returns, so the reference stays valid
    // through both passes.
    auto& reader = dualMono != nullptr ? static_cast<juce::AudioFormatReader&> (*dualMono) : fileReader;

    AnalizeAudioProcessor processor (ProcessorForm::headless);
    prepareForFile (processor, reader);
    TerminalProgress analysing ("Checking " + name);
    const auto outcome = runAnalysisPass (processor, reader, std::ref (analysing));
    if (!outcome.completed)
    {
        r.reason = outcome.error;
        // An incomplete pass counts as an interruption only when a signal is pending. Otherwise it
        // is an error recorded for this file alone.
        result.interrupted = interruptSignal() != 0;
        return result;
    }
    const auto measured = processor.results.load();

    bool peakMeasured = false;
    // The peak pass is given a callback that says to keep going while no interrupt is pending, and
    // peakMeasured reports whether it finished.
    const auto peak16x = measureDeliveredPeakDbtp (
        reader, [] { return interruptSignal() == 0; }, peakMeasured);
    if (!peakMeasured)
    {
        r.reason = interruptSignal() != 0 ? juce::String ("interrupted") : juce::String ("the file could not be read");
        result.interrupted = interruptSignal() != 0;
        return result;
    }
    r.source = Measurements::from (measured, processor.loudnessModule.loudnessRangeLow,
                                   processor.loudnessModule.loudnessRangeHigh, peak16x);

    const auto verdict = judgeCompliance (preset, measured, peak16x);
    result.passes = verdict.passes();
    r.status = result.passes ? "pass" : "fail";
    r.reason = verdict.reason;
    return result;
}

} // namespace

// Usage errors (a missing or unknown preset, no files, a bad report name or slice) return 2 before
// any file is read.
int checkCommand (const CheckOptions& options)
{
    if (options.preset.empty())
    {
        printError ("check: --preset is required (one of " + presetNames() + ")");
        return 2;
    }
    const auto preset = findPreset (juce::String (options.preset));
    if (!preset.has_value())
    {
        printError ("check: no preset " + juce::String (options.preset) + " (one of " + presetNames() + ")");
        return 2;
    }
    if (options.files.empty())
    {
        printError ("check: no files given (volantra-cli check --help lists the options)");
        return 2;
    }
    RunReport report;
    if (!report.configure (options.report, options.shard, "check"))
        return 2;

    // A file named directly is sliced by its name, as render slices it.
    std::vector<BatchInput> inputs;
    for (const auto& name : options.files)
    {
        BatchInput input;
        input.shownName = juce::String (name);
        input.file = juce::File::getCurrentWorkingDirectory().getChildFile (input.shownName);
        // Only the file name, not the typed path, feeds the slice hash, so "a/x.wav" and "b/x.wav"
        // fall into the same slice.
        input.relativePath = input.file.getFileName();
        // The position in the full list, which select keeps for each chosen input.
        input.index = (int)inputs.size();
        inputs.push_back (input);
    }

    bool allPass = true;
    for (const auto& input : report.select (inputs))
    {
        auto checked = checkFile (input.shownName, input.index, *preset);
        // An interrupt leaves at once with the signal's exit code; the records gathered so far are
        // not written.
        if (checked.interrupted)
            return interruptExitCode (interruptSignal());
        const auto& r = checked.record;
        allPass = allPass && checked.passes;
        // A file that could not be checked (status "failed") prints as ERROR and, like a FAIL,
        // makes the exit status 1.
        printOut ((checked.passes       ? "PASS  "
                   : r.status == "fail" ? "FAIL  "
                                        : "ERROR ") +
                  r.input + ": " + r.reason + "\n");
        flushOut();
        report.add (std::move (checked.record));
    }
    // A failed report write gives 1 even when every file passed.
    if (!report.write ("check"))
        return 1;
    return allPass ? 0 : 1;
}

int mergeReportsCommand (const MergeReportsOptions& options)
{
    if (options.output.empty() || options.inputs.empty())
    {
        printError ("merge-reports: needs the output report and at least one report to merge (volantra-cli "
                    "merge-reports OUT IN...)");
        return 2;
    }
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto output = cwd.getChildFile (juce::String (options.output));
    // The output name is checked before any input is read.
    if (!reportFormatFor (output).has_value())
    {
        printError ("merge-reports: " + juce::String (options.output) + ": a report is written as .json or .csv");
        return 2;
    }

    std::vector<BatchReport> parts;
    juce::StringArray names;
    // The first unreadable report stops the merge with status 1 and nothing written.
    for (const auto& input : options.inputs)
    {
        const juce::String name (input);
        BatchReport part;
        juce::String error;
        if (!readReport (cwd.getChildFile (name), part, error))
        {
            printError ("merge-reports: " + name + ": " + error);
            return 1;
        }
        parts.push_back (std::move (part));
        // names is built alongside parts in the same order, so mergeReports can name the report it
        // refuses.
        names.add (name);
    }

    BatchReport merged;
    juce::String error;
    if (!mergeReports (parts, names, merged, error))
    {
        printError ("merge-reports: not merged: " + error);
        return 1;
    }
    if (!writeReport (output, merged, error))
    {
        printError ("merge-reports: " + juce::String (options.output) + ": " + error);
        return 1;
    }
    return 0;
}
} // namespace volantra::cli
