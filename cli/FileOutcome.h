#pragma once

#include "standalone/CheckedRender.h"
#include "standalone/OutputFormat.h"

#include <optional>

// How one file of a command ended, with everything the command prints or reports about it.
namespace volantra::cli
{
enum class FileStatus
{
    normalised,  // written, and the check found it within the ceiling and the loudness
    skipped,     // left as it is (within --skip-within, or --lower-only would have raised it); why in reason
    planned,     // --dry-run: measured, and the gain and the limiter are what a render would use
    notMeasured, // silent, or too short for the measure that is normalised; which in reason
    missed,      // written, but the last pass still misses the ceiling or the loudness; by how much in reason
    failed       // not processed: unreadable, refused, a write failed, interrupted; reason says
};

// Only these leave the exit status at 0.
inline bool isSuccess (FileStatus status) noexcept
{
    return status == FileStatus::normalised || status == FileStatus::skipped || status == FileStatus::planned;
}

const char* statusWord (FileStatus status) noexcept;

struct FileOutcome
{
    int index = 0;       // in the expanded input list
    juce::String input;  // as the user named it
    juce::String output; // relative to the working folder; empty when nothing was written
    FileStatus status = FileStatus::failed;
    juce::String reason;     // empty for normalised
    juce::String missedBy;   // missed: what the output misses, by how much
    juce::StringArray notes; // said about the output on the way (format choices, metadata not kept)

    // The source, once opened.
    bool opened = false;
    double sampleRateHz = 0.0;
    int channels = 0;
    double durationSeconds = 0.0;
    bool dualMono = false; // measured as two identical channels

    // The source's measurement, once analysed.
    std::optional<LoudnessResults> source;
    float sourceRangeLowLufs = LoudnessResults::notMeasured; // the ends of its loudness range
    float sourceRangeHighLufs = LoudnessResults::notMeasured;
    // The plan (gain, limiter) from the source's measurement, once analysed.
    float plannedGainDb = 0.0f;
    bool limiterWouldEngage = false;

    // The render, when one ran.
    std::optional<CheckedRenderOutcome> render;
    std::optional<OutputChoice> choice;
    juce::StringArray metadataNotKept;
    bool bextWritten = false;
    // The 16x inter-sample peak of the source, when a decision (skip) measured it.
    std::optional<float> sourcePeak16xDbtp;
};
} // namespace volantra::cli
