#pragma once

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
    std::vector<std::string> files;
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
    std::optional<bool> shortTermMode; // --normalize short-term

    // The processor's parameters: the values given, the processor's defaults for the others.
    NormalizationParameters parameters() const;
};

// What a render writes and how.
struct RenderOptions
{
    std::vector<std::string> inputs;
    std::string output;    // -o
    std::string outputDir; // --output-dir
    std::string formatWord, bitsWord;
    std::optional<FileFormat> format;
    std::optional<SampleFormat> bits;
    bool dither = true;
    bool bwf = false;
    bool overwrite = false;
    bool singlePass = false;
    bool json = false;
    LoudnessOptions loudness;
};

void addAnalyzeOptions (CLI::App& command, AnalyzeOptions& options);
void addTagOptions (CLI::App& command, TagOptions& options);
void addRenderOptions (CLI::App& command, RenderOptions& options);
} // namespace volantra::cli
