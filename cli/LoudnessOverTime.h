#pragma once

#include "Options.h"

#include "standalone/LoudnessPlot.h"
#include "standalone/OfflinePass.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

// Loudness over time for the render command: a CSV table (--timeline DIR) and a PNG plot (--plot) per
// input of the source's and the output's momentary and short-term loudness every 100 ms, taken from
// the passes that measure and render the file (no pass of their own).
namespace volantra::cli
{
// Where one input's table and plot go: DIR/<the output's name>.csv and .png, or the --plot file
// itself. A File that is not set: not asked for.
struct TimelineFiles
{
    juce::File csv, png;
};

// Checks the options before any work; returns the reason they cannot be used, else empty.
juce::String checkTimelineOptions (const TimelineOptions& options, size_t numInputs);
TimelineFiles timelineFilesFor (const TimelineOptions& options, const juce::File& output);

// Records one file's source and output over time through the pass observers, then writes them. One
// meter serves both in turn, so a file costs one meter's memory whatever its length.
class LoudnessOverTime
{
public:
    using Rows = std::vector<LoudnessTimeline::Row>;

    explicit LoudnessOverTime (juce::AudioFormatReader& source);

    // For the analysis pass; or the source's rows from a pass that ran elsewhere (an album's).
    PassObserver sourceObserver();
    void setSourceRows (Rows rows) { source = std::move (rows); }
    // For a render pass. Each call starts the output over: a checked render's last pass is what is
    // delivered.
    PassObserver outputObserver();

    // Writes the files through temporary files; never over an existing one unless overwrite. Returns
    // the reasons of what could not be written, else empty.
    juce::String write (const TimelineFiles& files, const LoudnessPlotSpec& plot, bool overwrite);

private:
    enum class Recording
    {
        nothing,
        source,
        output
    };
    void keepRecorded();
    PassObserver startRecording (Recording what);

    LoudnessTimeline recorder;
    Recording recording = Recording::nothing;
    Rows source, output;
};
} // namespace volantra::cli
