#pragma once

#include "BatchInputs.h"
#include "FileOutcome.h"
#include "Options.h"

#include "standalone/OfflinePass.h"

#include "metering/LoudnessTimeline.h"

#include <functional>
#include <vector>

// One file of the render command, from opening it to publishing its output: on the caller's thread,
// with a processor of its own, printing nothing (what happened is in the outcome). Several run at
// once on the workers of a batch.
namespace volantra::cli
{
// Album gain: the file's own measurement and the set's, both from the album's analysis (no pass of
// the file's own), and the source's loudness over time when asked for.
struct AlbumShare
{
    LoudnessResults source;
    LoudnessResults set;
    juce::String error; // the album's analysis could not measure the file: why
    std::vector<LoudnessTimeline::Row> sourceTimeline;
};

struct FileJob
{
    BatchInput input;
    juce::File output;                 // none with --dry-run
    juce::String outputName;           // as shown
    std::optional<FileFormat> format;  // of the output: its name's or --format's; else chosen from the source
    bool createFolder = false;         // the output folder is made when missing (a batch mirrors subfolders)
    std::optional<AlbumShare> album{}; // --album: render with the set's gain
};

// stage: "Analysing", "Rendering", "Rendering again", "Checking"; fraction 0..1 of that stage.
// Returns false to stop (an interrupt).
using FileProgress = std::function<bool (const juce::String& stage, double fraction)>;

FileOutcome renderFile (const FileJob& job, const RenderOptions& options, const FileProgress& progress);
} // namespace volantra::cli
