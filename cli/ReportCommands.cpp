#include "ReportCommands.h"

#include "BatchReport.h"
#include "Compliance.h"
#include "Console.h"
#include "Interrupts.h"
#include "Presets.h"

#include "standalone/CheckedRender.h"
#include "standalone/OfflinePass.h"

#include <CLI/CLI.hpp>

#include <functional>

namespace volantra::cli
{
void addCheckOptions (CLI::App& command, CheckOptions& options)
{
    command.add_option ("FILE", options.files, "audio files to check")->type_name ("");
    command
        .add_option ("--preset", options.preset,
                     "the delivery preset whose target, tolerance and ceiling the files must meet (required; "
                     "volantra-cli --list-presets shows them)")
        ->type_name ("NAME");
    command
        .add_option ("--report", options.report,
                     "write one record per file to FILE.json or FILE.csv (replaced when it exists)")
        ->type_name ("FILE");
    command
        .add_option ("--shard", options.shard,
                     "check only slice I (from 0) of N of the files, by a stable hash of each file's name; "
                     "merge-reports joins the slices' reports")
        ->type_name ("I/N");
}

void addMergeReportsOptions (CLI::App& command, MergeReportsOptions& options)
{
    command.add_option ("OUT", options.output, "the merged report, .json or .csv")->type_name ("");
    command.add_option ("IN", options.inputs, "the reports of the shards, .json or .csv")->type_name ("");
}

namespace
{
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
    r.status = "failed";

    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (name);
    auto opened = openAudioFile (file);
    if (opened.reader == nullptr)
    {
        r.reason = opened.error;
        return result;
    }
    auto& reader = *opened.reader;
    r.sampleRateHz = juce::roundToInt (reader.sampleRate);
    r.channels = (int)reader.numChannels;
    r.durationSeconds = (double)reader.lengthInSamples / reader.sampleRate;

    AnalizeAudioProcessor processor (ProcessorForm::headless);
    prepareForFile (processor, reader);
    TerminalProgress analysing ("Checking " + name);
    const auto outcome = runAnalysisPass (processor, reader, std::ref (analysing));
    if (!outcome.completed)
    {
        r.reason = outcome.error;
        result.interrupted = interruptSignal() != 0;
        return result;
    }
    const auto measured = processor.results.load();

    bool peakMeasured = false;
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

std::optional<Shard> shardOrUsageError (const std::string& text, const char* command, bool& usageError)
{
    if (text.empty())
        return std::nullopt;
    juce::String error;
    auto shard = parseShard (juce::String (text), error);
    if (!shard.has_value())
    {
        printError (juce::String (command) + ": " + error);
        usageError = true;
    }
    return shard;
}
} // namespace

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
    const auto reportFile = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (options.report));
    if (!options.report.empty() && !reportFormatFor (reportFile).has_value())
    {
        printError ("check: --report " + juce::String (options.report) + ": a report is a .json or .csv file");
        return 2;
    }
    bool usageError = false;
    const auto shard = shardOrUsageError (options.shard, "check", usageError);
    if (usageError)
        return 2;

    // A file named directly is sliced by its name, as the batch driver slices it.
    juce::StringArray names, relativePaths;
    for (const auto& f : options.files)
    {
        names.add (juce::String (f));
        relativePaths.add (
            juce::File::getCurrentWorkingDirectory().getChildFile (names.strings.getLast()).getFileName());
    }

    BatchReport report;
    report.totalInputs = names.size();
    report.listFingerprint = listFingerprint (relativePaths);
    report.shard = shard;
    bool allPass = true;
    for (int i = 0; i < names.size(); ++i)
    {
        if (shard.has_value() && shardOf (relativePaths[i], shard->count) != shard->index)
            continue;
        auto checked = checkFile (names[i], i, *preset);
        if (checked.interrupted)
            return interruptExitCode (interruptSignal());
        const auto& r = checked.record;
        allPass = allPass && checked.passes;
        printOut ((checked.passes       ? "PASS  "
                   : r.status == "fail" ? "FAIL  "
                                        : "ERROR ") +
                  r.input + ": " + r.reason + "\n");
        flushOut();
        report.records.push_back (std::move (checked.record));
    }

    if (!options.report.empty())
    {
        juce::String error;
        if (!writeReport (reportFile, report, error))
        {
            printError (juce::String (options.report) + ": " + error);
            return 1;
        }
    }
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
    if (!reportFormatFor (output).has_value())
    {
        printError ("merge-reports: " + juce::String (options.output) + ": a report is written as .json or .csv");
        return 2;
    }

    std::vector<BatchReport> parts;
    juce::StringArray names;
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
