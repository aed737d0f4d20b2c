#pragma once

#include "BatchInputs.h"
#include "OutputNames.h"
#include "Presets.h"

#include "processor/Normalization.h"
#include "standalone/OutputFormat.h"

#include <optional>
#include <string>
#include <vector>

namespace CLI
{
class App;
}

// The options of each subcommand, as parsed, and how they are declared to the parser. A subcommand's
// options live in one struct; adding an option means a member here and one declaration in Options.cpp.
namespace volantra::cli
{
struct AnalyzeOptions
{
    InputOptions inputs;
    bool json = false;
};

struct TagOptions
{
    std::vector<std::string> files;
    bool album = false;
    bool dryRun = false;
};

// The six loudness parameters in their physical units; a value not given is left unset, so that
// something else (a default, a preset) can fill it while an explicit option always wins.
struct LoudnessOptions
{
    std::optional<double> targetLufs;
    std::optional<double> targetShortTermLufs;
    std::optional<double> ceilingDbtp;
    std::optional<double> releaseSeconds;
    std::optional<double> kneeDb;
    std::optional<bool> shortTermMode;    // --normalize short-term
    std::optional<DeliveryPreset> preset; // --preset: fills every value not given

    // The values given, the preset's for those not given (the preset then goes): an explicit option
    // always wins, whatever its place on the command line.
    LoudnessOptions withPresetApplied() const;
    // The processor's parameters: the values given, the preset's or the processor's defaults for the
    // others.
    NormalizationParameters parameters() const;
};

// Loudness over time (--timeline, --plot, --plot-size).
struct TimelineOptions
{
    std::string timelineDir; // a folder
    std::string plot;        // a folder, or a .png file for a single input
    int plotWidth = 1200, plotHeight = 600;

    bool wanted() const { return !timelineDir.empty() || !plot.empty(); }
};

// What a render writes and how.
struct RenderOptions
{
    InputOptions inputs;
    std::string output;    // -o: one input only
    std::string outputDir; // --output-dir
    NamingOptions naming;
    std::string formatWord, bitsWord;
    std::optional<FileFormat> format;
    std::optional<SampleFormat> bits;
    bool dither = true;
    bool bwf = false;
    bool overwrite = false;
    bool singlePass = false;
    bool json = false;
    LoudnessOptions loudness;

    // Decisions per file.
    bool dryRun = false;
    std::optional<double> skipWithinLu;
    bool lowerOnly = false;
    bool dualMono = false;
    // One gain for a set of files measured as one programme: all inputs, or each folder's.
    bool album = false;
    bool albumPerFolder = false;

    TimelineOptions timeline;

    int jobs = 0; // workers; 0: one per core
    bool quiet = false;

    std::string report; // --report FILE.json or FILE.csv
    std::string shard;  // --shard I/N

    // The options with the preset's values in every loudness option not given, and dual mono when the
    // preset asks for it.
    RenderOptions withPresetApplied() const;
};

void addAnalyzeOptions (CLI::App& command, AnalyzeOptions& options);
void addTagOptions (CLI::App& command, TagOptions& options);
void addRenderOptions (CLI::App& command, RenderOptions& options);
void addTimelineOptions (CLI::App& command, TimelineOptions& options);
} // namespace volantra::cli
