/*
 * Declares the analyze, tag and render options on CLI11 and turns the loudness values into
 * processor parameters. One table, rangeOptions, drives both: each row ties a flag, its unit and
 * range to an optional in LoudnessOptions and to a float in NormalizationParameters through
 * pointers to members, so the same bounds validate the text and scale the value. Every option
 * callback checks its text while parsing and throws CLI::ValidationError, which the parser reports
 * as a usage error. A preset is only stored while parsing and merged afterwards by
 * withPresetApplied.
 */
#include "Options.h"

#include "ReportCommands.h"

#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdlib>

namespace volantra::cli
{
namespace
{
// A parameter in its physical unit, with the range the processor's parameter covers.
struct RangeOption
{
    const char* flag;
    const char* unit;
    // The bounds serve both parseInRange and normalised; defaultValue appears only in the help
    // text, since an option not given leaves its optional empty.
    double minimum, maximum, defaultValue;
    // The option's slot in LoudnessOptions, filled only when the flag is given; null for a
    // RangeOption made only for parsing, as --skip-within's.
    std::optional<double> LoudnessOptions::*value;
    // The float that receives the value after normalised has scaled it by the row's bounds.
    float NormalizationParameters::*parameter;
    const char* meaning;
};

// Changing a row's minimum or maximum changes both what is accepted and how values scale into the
// parameter, since both read the same fields.
const RangeOption rangeOptions[] = {
    {"--target", "LUFS", -30.0, -12.0, -23.0, &LoudnessOptions::targetLufs,
     &NormalizationParameters::programLoudnessTarget, "target programme (integrated) loudness"},
    {"--target-short-term", "LUFS", -30.0, -12.0, -20.0, &LoudnessOptions::targetShortTermLufs,
     &NormalizationParameters::maxShortTermLoudnessTarget, "target maximum short-term loudness"},
    {"--ceiling", "dBTP", -12.0, 0.0, -1.0, &LoudnessOptions::ceilingDbtp, &NormalizationParameters::maxTruePeakTarget,
     "true-peak ceiling"},
    {"--release", "s", 0.025, 2.0, 0.05, &LoudnessOptions::releaseSeconds, &NormalizationParameters::limiterReleaseTime,
     "limiter release time"},
    {"--knee", "dB", 0.0, 10.0, 6.0, &LoudnessOptions::kneeDb, &NormalizationParameters::limiterKneeWidth,
     "limiter knee width"},
};

// The normalised parameter value for a physical one, computed as the window's sliders do, so that
// the maximum maps to exactly 1.
float normalised (double value, const RangeOption& o)
{
    // Equivalent to (value - minimum) / (maximum - minimum), written as value * c + (1 - c *
    // maximum) so that value == maximum cancels to exactly 1.0f. Example: --target -23 with range
    // -30 to -12 gives c = 1/18 and -23/18 + 1 + 12/18 = 7/18, about 0.389.
    const float c = 1.0f / (float)(o.maximum - o.minimum);
    return (float)value * c + (1.0f - c * (float)o.maximum);
}

juce::String number (double v)
{
    return juce::String (v);
}

// A number within [minimum, maximum]; anything else is a usage error naming the option and its range.
double parseInRange (const std::string& text, const RangeOption& o)
{
    // Trimming lets " -20 " through; strtod must consume the whole trimmed text, so "" or "-20dB"
    // fails, and isfinite refuses "nan" and "inf" that strtod would accept. Example: --target -11
    // parses but is above -12 and throws, naming the flag, the range and the text as given.
    const auto trimmed = juce::String (text).trim().toStdString();
    char* end = nullptr;
    const double value = std::strtod (trimmed.c_str(), &end);
    const bool numeric = !trimmed.empty() && end != nullptr && *end == '\0';
    if (!numeric || !std::isfinite (value) || value < o.minimum || value > o.maximum)
        throw CLI::ValidationError ((juce::String (o.flag) + " must be a number from " + number (o.minimum) + " to " +
                                     number (o.maximum) + " " + o.unit + " (got " + juce::String (text) + ")")
                                        .toStdString());
    return value;
}

// Declares the five range options from the table, then --normalize and --preset. Each callback
// writes through a pointer into options, which the parser keeps using, so options must outlive the
// parse.
void addLoudnessOptions (CLI::App& command, LoudnessOptions& options)
{
    for (const auto& o : rangeOptions)
    {
        auto* slot = &(options.*o.value);
        const auto description = juce::String (o.meaning) + ", " + number (o.minimum) + " to " + number (o.maximum) +
                                 " " + o.unit + " (default " + number (o.defaultValue) + ")";
        // The lambda captures o by reference into the static table, so its bounds and name stay
        // valid for the parser's whole life.
        command
            .add_option_function<std::string> (
                o.flag, [slot, &o] (const std::string& text) { *slot = parseInRange (text, o); },
                description.toStdString())
            ->type_name (o.unit);
    }
    command
        .add_option_function<std::string> (
            "--normalize",
            [&options] (const std::string& word)
            {
                // The words are compared exactly: "Program" or "short_term" is refused.
                if (word != "program" && word != "short-term")
                    throw CLI::ValidationError ("--normalize must be program or short-term (got " + word + ")");
                options.shortTermMode = word == "short-term";
            },
            "which measurement meets its target: program (integrated loudness) or short-term (maximum "
            "short-term loudness; never raises the level) (default program)")
        ->type_name ("MODE");
    command
        .add_option_function<std::string> (
            "--preset",
            [&options] (const std::string& name)
            {
                // findPreset gives an empty optional for an unknown name, which becomes a usage
                // error listing presetNames.
                options.preset = findPreset (juce::String (name));
                if (!options.preset.has_value())
                    throw CLI::ValidationError ("--preset must be one of " + presetNames().toStdString() + " (got " +
                                                name + ")");
            },
            "a delivery preset: its target, ceiling, release, knee and measure for every one of those options "
            "not given (" +
                presetNames().toStdString() + "; volantra-cli --list-presets shows their values)")
        ->type_name ("NAME");
}
} // namespace

// Worked case: a preset with target -16 and --target -18 given: targetLufs keeps -18, the other
// four values and the measure come from the preset. The preset is cleared so that parameters() on
// the result takes its direct branch instead of recursing again.
LoudnessOptions LoudnessOptions::withPresetApplied() const
{
    auto resolved = *this;
    if (!preset.has_value())
        return resolved;
    resolved.targetLufs = targetLufs.value_or (preset->programLoudnessTargetLufs);
    resolved.targetShortTermLufs = targetShortTermLufs.value_or (preset->maxShortTermLoudnessTargetLufs);
    resolved.ceilingDbtp = ceilingDbtp.value_or (preset->maxTruePeakDbtp);
    resolved.releaseSeconds = releaseSeconds.value_or (preset->limiterReleaseSeconds);
    resolved.kneeDb = kneeDb.value_or (preset->limiterKneeDb);
    // An unset --normalize follows the preset's measure: short-term only when it is maxShortTerm.
    resolved.shortTermMode = shortTermMode.value_or (preset->measure == NormalisationMeasure::maxShortTerm);
    resolved.preset.reset();
    return resolved;
}

// Reads the preset from the unresolved loudness options, since the resolved copy has cleared it;
// the preset's name goes into naming.presetName and its dualMono can only add to --dual-mono,
// never turn it off.
RenderOptions RenderOptions::withPresetApplied() const
{
    auto resolved = *this;
    resolved.loudness = loudness.withPresetApplied();
    resolved.dualMono = dualMono || (loudness.preset.has_value() && loudness.preset->dualMono);
    if (loudness.preset.has_value())
        resolved.naming.presetName = loudness.preset->name;
    return resolved;
}

// With a preset, resolves it first and calls itself once more; the resolved copy has no preset, so
// the recursion ends there. Values still unset leave the fields of a default
// NormalizationParameters untouched.
NormalizationParameters LoudnessOptions::parameters() const
{
    if (preset.has_value())
        return withPresetApplied().parameters();
    NormalizationParameters p;
    for (const auto& o : rangeOptions)
        if (const auto& v = this->*o.value)
            p.*o.parameter = normalised (*v, o);
    if (shortTermMode.has_value())
        p.programLoudnessOrMaxShortTermNormalization = *shortTermMode ? 1 : 0;
    return p;
}

// Shared by analyze and render; what becomes the positional INPUT's help text, and the empty
// type_name leaves the type placeholder blank in that help.
void addInputOptions (CLI::App& command, InputOptions& options, const char* what)
{
    command.add_option ("INPUT", options.paths, what)->type_name ("");
    command.add_flag ("-r,--recursive", options.recursive,
                      "folders given: their subfolders too (default: the files directly in them)");
    command
        .add_option ("--input-list", options.inputList,
                     "a file naming the inputs, one path a line (files or folders); - reads them from stdin")
        ->type_name ("FILE");
}

void addAnalyzeOptions (CLI::App& command, AnalyzeOptions& options)
{
    addInputOptions (command, options.inputs,
                     "audio files to measure, or folders of them (their .wav .bwf .rf64 .aif .aiff .aifc .flac "
                     ".ogg .opus .mp3 files, sorted by path)");
    command.add_flag ("--json", options.json, "one JSON object per file; a value not measured is null");
}

void addTagOptions (CLI::App& command, TagOptions& options)
{
    command.add_option ("FILE", options.files, "FLAC, Ogg Vorbis, Opus or MP3 files to tag")->type_name ("");
    command.add_flag ("--album", options.album, "album values too, the files measured as one programme");
    command.add_flag ("--dry-run", options.dryRun, "print what would be written and write nothing");
}

void addRenderOptions (CLI::App& command, RenderOptions& options)
{
    addInputOptions (command, options.inputs,
                     "audio files to normalise, or folders of them (their .wav .bwf .rf64 .aif .aiff .aifc .flac "
                     ".ogg .opus .mp3 files, sorted by path)");
    command
        .add_option ("-o,--output", options.output,
                     "the output; its extension decides the format (.wav .bwf .flac .aif .aiff)")
        ->type_name ("OUT");
    command
        .add_option ("--output-dir", options.outputDir,
                     "the outputs go here, each named after its input's path relative to the folder it was found "
                     "in (or its name when given directly), with the extension of the format written: the "
                     "--format given, else the source's when lossless, else WAV")
        ->type_name ("DIR");
    command.add_option ("--suffix", options.naming.suffix, "added to each output's name before its extension")
        ->type_name ("TEXT");
    // The template is checked as it is parsed, so a bad one is refused as a usage error rather
    // than at the first output.
    command
        .add_option_function<std::string> (
            "--name",
            [&options] (const std::string& nameTemplate)
            {
                const auto problem = checkNameTemplate (nameTemplate);
                if (problem.isNotEmpty())
                    throw CLI::ValidationError (problem.toStdString());
                options.naming.nameTemplate = nameTemplate;
            },
            "each output's path in --output-dir from {stem} (the input's name without extension), {dir} (its "
            "folder relative to the folder it was found in), {ext} (the output format's extension) and {preset}; "
            "the format's extension is added when missing (default {dir}/{stem})")
        ->type_name ("TEMPLATE");
    command
        .add_option_function<std::string> (
            "--format",
            [&options] (const std::string& word)
            {
                // The word is kept beside the parsed value, as formatWord here and bitsWord for
                // --bits; an unknown word leaves the optional empty and throws.
                options.format = fileFormatForWord (juce::String (word));
                if (!options.format.has_value())
                    throw CLI::ValidationError ("--format must be wav, flac or aiff (got " + word + ")");
                options.formatWord = word;
            },
            "wav, flac or aiff (default: from -o's name, else the source's when lossless, else wav)")
        ->type_name ("FORMAT");
    command
        .add_option_function<std::string> (
            "--bits",
            [&options] (const std::string& word)
            {
                options.bits = sampleFormatForWord (juce::String (word));
                if (!options.bits.has_value())
                    throw CLI::ValidationError ("--bits must be 16, 24 or 32f (got " + word + ")");
                options.bitsWord = word;
            },
            "16, 24 or 32f (32-bit float) (default: the source's where the format holds it, else the nearest; "
            "lossy sources give 32f WAV)")
        ->type_name ("BITS");
    // A flag function, since dither defaults to true and the flag can only turn it off.
    command.add_flag_function (
        "--no-dither", [&options] (std::int64_t) { options.dither = false; },
        "no TPDF dither when writing 16 bits or fewer");
    command.add_flag ("--bwf", options.bwf,
                      "a WAV output gets a bext chunk (BWF) with its loudness fields even when the source has none");
    addLoudnessOptions (command, options.loudness);
    command.add_flag ("--single-pass", options.singlePass,
                      "render once; the result is still checked (default: up to three passes until the output "
                      "meets the ceiling and the loudness)");
    command.add_flag ("--overwrite", options.overwrite, "replace an existing output (never the input)");
    command.add_flag ("--json", options.json,
                      "the result as one JSON object, every pass listed; with many inputs a JSON array of them, "
                      "in input order");
    command.add_flag ("--dry-run", options.dryRun,
                      "analyse only: report the gain and whether the limiter would engage; write nothing");
    command
        .add_option_function<std::string> (
            "--skip-within",
            [&options] (const std::string& text)
            {
                // A RangeOption made only for its bounds and its name: the member pointers stay
                // null, since parseInRange reads only flag, unit, minimum and maximum.
                const RangeOption range{"--skip-within", "LU", 0.0, 10.0, 0.0, nullptr, nullptr, ""};
                options.skipWithinLu = parseInRange (text, range);
            },
            "leave a file within this many LU of the target, whose true peak (16x) is at or under the ceiling, "
            "as it is: reported skipped, copied unchanged to --output-dir; 0 to 10 LU (default: off)")
        ->type_name ("LU");
    command.add_flag ("--lower-only", options.lowerOnly,
                      "never raise the level: a quieter file is skipped (copied unchanged) when its true peak is "
                      "under the ceiling, else limited at its own loudness");
    command.add_flag ("--dual-mono", options.dualMono,
                      "measure a mono file as two identical channels (+3.01 LU), as many delivery specifications "
                      "ask; the output stays mono");
    command.add_flag ("--album", options.album,
                      "album gain: the inputs measured as one programme and rendered with one gain, so they keep "
                      "their level differences; each file's limiter still keeps it under the ceiling");
    command.add_flag ("--album-per-folder", options.albumPerFolder, "album gain for each folder's inputs as one album");
    addTimelineOptions (command, options.timeline);
    command
        .add_option_function<int> (
            "-j,--jobs",
            [&options] (int jobs)
            {
                // The upper bound equals maxPartialFiles, so each worker's partial output can take
                // a slot for removal on a forced exit.
                if (jobs < 1 || jobs > 64)
                    throw CLI::ValidationError ("-j must be a number of workers from 1 to 64 (got " +
                                                std::to_string (jobs) + ")");
                options.jobs = jobs;
            },
            "files processed at once, each by one worker with a processor of its own; 1 to 64 (default: the "
            "number of cores)")
        ->type_name ("N");
    command.add_flag ("-q,--quiet", options.quiet,
                      "no progress line and no line per file; failures are still said on stderr");
    addReportOptions (command, options.report, options.shard);
}
} // namespace volantra::cli
