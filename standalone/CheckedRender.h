#pragma once

#include "OfflinePass.h"

#include <functional>
#include <memory>
#include <vector>

// The checked render: render passes over a file that check what each delivered and correct the
// next. Shared by the command-line tool and the desktop program, on top of the offline render pass.
//
// After each pass the delivered audio is read back and its inter-sample peak measured with the 16x
// reference (OversampledPeakMeter), and the processor's measurement of its loudness is compared with
// the loudness the plan aims at. A pass over the ceiling is rendered again with the threshold
// lowered by the overshoot (taken back through the limiter's ratio to the input side, so that a
// peak the ratio let through lands on the ceiling); a pass on which the limiter took more than the
// tolerance off the loudness is rendered again with the gain raised by the shortfall. A pass rendered
// again for an overshoot aims a little under the ceiling (CheckedRenderOptions::headroomDb). At most
// maxPasses passes in all; the last one is what is delivered, whether or not it meets both.
namespace volantra
{
// One pass's destination. The pass writes to writer; once the writer is gone (which completes the
// file), readBack opens what was delivered. writeError, when set, tells a failure that the writer's
// stream saw but could not report, in the system's words; the pass then fails with
// "write failed (<reason>)".
struct RenderTarget
{
    std::unique_ptr<juce::AudioFormatWriter> writer;
    std::function<std::unique_ptr<juce::AudioFormatReader>()> readBack;
    std::function<juce::String()> writeError;
    // Optional steps around the file's completion: beforeClose may still write into it (loudness
    // fields that describe the output), afterClose may edit the completed file (metadata a writer
    // cannot carry). A non-empty answer fails the pass with that reason.
    std::function<juce::String (juce::AudioFormatWriter&, const LoudnessResults& output)> beforeClose;
    std::function<juce::String()> afterClose;
    // Optional: sees what the pass writes (a loudness timeline of the output, say).
    PassObserver observer;
};

// Makes the destination of pass passNumber (1, 2, ...). A front end may reuse one file or make one
// per pass; the render reads each back only before the next is made. Returning no writer ends the
// render, with error saying why.
using RenderTargetFactory = std::function<RenderTarget (int passNumber, juce::String& error)>;

// Progress of the pass passNumber (0..1). Returns false to stop.
using CheckedRenderProgress = std::function<bool (int passNumber, double fraction)>;

struct CheckedRenderOptions
{
    int maxPasses = 3;         // 1 renders once; that pass is still checked and reported
    bool gainMayChange = true; // false: only the threshold is corrected between passes
    // The correction of the first pass; later passes add theirs to it. Album gain runs every file with
    // the gain of the whole set: the offset from the file's own gain to the set's.
    RenderCorrection firstCorrection;
    float loudnessToleranceLu = 0.1f;
    // A pass rendered again because of an overshoot aims this far under the ceiling, so that it lands
    // under it by other meters too (ffmpeg's 4x resampler reads some broadband material a few
    // hundredths of a dB higher) and not a rounding error above it.
    float headroomDb = 0.1f;
};

struct RenderPassReport
{
    RenderCorrection correction; // what the pass ran with
    float gainDb = 0.0f;         // planned gain, the correction included
    float thresholdDb = 0.0f;    // limiter threshold
    bool limiterEngaged = false;
    float deliveredPeakDbtp = 0.0f; // 16x, of the audio read back; -infinity for silence
    float deliveredLoudness = 0.0f; // the normalised measure of the output (LUFS)
    LoudnessResults output;         // the processor's measurement of the output
    // The ends of the output's loudness range (LUFS, -70 when it has none) and the largest reduction
    // the limiter applied (dB, 0 when it did not run).
    float outputRangeLowLufs = LoudnessResults::notMeasured;
    float outputRangeHighLufs = LoudnessResults::notMeasured;
    float largestGainReductionDb = 0.0f;
};

struct CheckedRenderOutcome
{
    PassOutcome outcome; // completed, or why not (the last pass's destination is then not complete)
    std::vector<RenderPassReport> passes;
    float ceilingDbtp = 0.0f;
    // The loudness the plan aims at: the programme-loudness target, or in short-term mode the target
    // or the source's maximum short-term loudness, whichever is lower (that mode never raises).
    float aimLufs = 0.0f;
    bool shortTermMode = false;
    bool meetsCeiling = false;  // the delivered peak is at or under the ceiling
    bool meetsLoudness = false; // the delivered loudness is within the tolerance of the aim

    bool normalised() const noexcept { return outcome.completed && meetsCeiling && meetsLoudness; }
};

// What the delivered file misses, one item each ("its true peak is 0.12 dB over the -1.0 dBTP
// ceiling", "its integrated loudness is -24.3 LUFS, not -23.0"); empty when it meets both or when no
// pass was delivered.
juce::StringArray describeMisses (const CheckedRenderOutcome& checked);

// The processor must hold the source measurement (an analysis pass or setSourceMeasurement) and the
// parameters to render with; it is prepared for the file here. The first pass runs with
// options.firstCorrection; the processor's correction is cleared again at the end.
CheckedRenderOutcome runCheckedRender (AnalizeAudioProcessor& processor, juce::AudioFormatReader& reader,
                                       const RenderTargetFactory& targets, const CheckedRenderOptions& options = {},
                                       const CheckedRenderProgress& progress = {}, int blockSize = offlineBlockSize);

// The 16x inter-sample peak of all the reader's audio (silence assumed around it), in dB; negative
// infinity for silence. keepGoing is asked between blocks; false (or a failed read) ends it early
// with completed false.
float measureDeliveredPeakDbtp (juce::AudioFormatReader& reader, const std::function<bool()>& keepGoing,
                                bool& completed);
} // namespace volantra
