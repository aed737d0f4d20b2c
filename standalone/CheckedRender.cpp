/*
 * Renders a source through the processor into a file, reads that file back and measures its true
 * peak, and repeats the render with a corrected threshold and gain until the file meets its
 * ceiling and loudness aim or the pass limit is reached. runCheckedRender drives each pass: it
 * sets the correction on the processor, prepares it, gets a writer from the target factory, runs
 * the pass, closes the writer and then measures the read-back file through
 * measureDeliveredPeakDbtp. The first pass fixes the ceiling and the loudness aim, and every later
 * pass is judged against them. describeMisses turns the last pass of an outcome into sentences for
 * the user.
 */
#include "CheckedRender.h"

#include "metering/OversampledPeakMeter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace volantra
{
// Feeds the whole file to the oversampled meter in 32768-frame blocks. completed turns true only
// when every block was read, the meter was flushed and keepGoing never declined; a failed read or
// a cancel returns the unflushed peak measured so far.
float measureDeliveredPeakDbtp (juce::AudioFormatReader& reader, const std::function<bool()>& keepGoing,
                                bool& completed)
{
    constexpr int blockSize = 1 << 15;
    // Only the meter's channel count is flushed, but the buffer keeps every channel of the file so
    // that read can fill it.
    const int channels = std::min ((int)reader.numChannels, OversampledPeakMeter::maxChannels);
    OversampledPeakMeter meter;
    juce::AudioBuffer<float> block ((int)reader.numChannels, blockSize);
    completed = false;
    for (juce::int64 position = 0; position < reader.lengthInSamples; position += blockSize)
    {
        // The last block is shorter: 100000 frames are read as 32768, 32768, 32768 and 1696.
        const int n = (int)std::min<juce::int64> (blockSize, reader.lengthInSamples - position);
        if (!reader.read (&block, 0, n, position, true, true))
            return meter.getPeakDbtp();
        meter.process (block, 0, n);
        if (keepGoing && !keepGoing())
            return meter.getPeakDbtp();
    }
    meter.flush (channels);
    completed = true;
    return meter.getPeakDbtp();
}

namespace
{
// Any nonzero value of the parameter selects short-term normalisation.
bool shortTermNormalisation (const AnalizeAudioProcessor& processor)
{
    return processor.getNormalizationParameters().programLoudnessOrMaxShortTermNormalization != 0;
}

// Picks the figure that matches the normalisation mode, so the aim and the delivered loudness are
// compared on the same measure.
float normalisedMeasure (const LoudnessResults& r, bool shortTerm)
{
    return shortTerm ? r.maxShortTermLoudness : r.programLoudness;
}
} // namespace

juce::StringArray describeMisses (const CheckedRenderOutcome& checked)
{
    juce::StringArray misses;
    if (checked.passes.empty())
        return misses;
    const auto& last = checked.passes.back();
    const juce::String measure = checked.shortTermMode ? "max short-term loudness" : "integrated loudness";
    if (!checked.meetsCeiling)
        misses.add ("its true peak is " + juce::String (last.deliveredPeakDbtp - checked.ceilingDbtp, 2) +
                    " dB over the " + juce::String (checked.ceilingDbtp, 1) + " dBTP ceiling");
    if (!checked.meetsLoudness)
        misses.add ("its " + measure + " is " + juce::String (last.deliveredLoudness, 1) + " LUFS, not " +
                    juce::String (checked.aimLufs, 1));
    return misses;
}

CheckedRenderOutcome runCheckedRender (AnalizeAudioProcessor& processor, juce::AudioFormatReader& reader,
                                       const RenderTargetFactory& targets, const CheckedRenderOptions& options,
                                       const CheckedRenderProgress& progress, int blockSize)
{
    CheckedRenderOutcome result;
    result.shortTermMode = shortTermNormalisation (processor);

    RenderCorrection correction = options.firstCorrection;
    // A maxPasses of zero or less still gives one pass.
    const int maxPasses = std::max (1, options.maxPasses);
    for (int passNumber = 1; passNumber <= maxPasses; ++passNumber)
    {
        // Each pass starts from the correction the previous pass computed.
        processor.setRenderCorrection (correction);
        prepareForFile (processor, reader, blockSize);

        juce::String error;
        auto target = targets (passNumber, error);
        if (target.writer == nullptr)
        {
            result.outcome = {false, error.isNotEmpty() ? error : juce::String ("cannot create the output")};
            break;
        }

        // The same callback reports progress and cancels: a false return stops the pass, and
        // without a callback the pass always goes on.
        const PassProgress passProgress = [&] (double fraction)
        { return !progress || progress (passNumber, fraction); };
        result.outcome = runRenderPass (processor, reader, *target.writer, passProgress, blockSize, target.observer);
        // beforeClose runs while the file is still open, and any text it returns turns a completed
        // pass into a failure.
        if (result.outcome.completed && target.beforeClose)
            if (const auto problem = target.beforeClose (*target.writer, processor.results.load());
                problem.isNotEmpty())
                result.outcome = {false, problem};
        target.writer.reset(); // completes the file
        if (result.outcome.completed && target.afterClose)
            if (const auto problem = target.afterClose(); problem.isNotEmpty())
                result.outcome = {false, problem};
        // A failed write stops the pass ("write error") or shows only in the stream's own record
        // (a buffered write, the header completed when the writer went): either way the system's
        // reason is what the user reads, never a guess.
        const auto writeProblem = target.writeError ? target.writeError() : juce::String();
        // A cancelled pass keeps "cancelled" even when the stream recorded an error.
        if (writeProblem.isNotEmpty() && result.outcome.error != "cancelled")
            result.outcome = {false, "write failed (" + writeProblem + ")"};
        else if (result.outcome.error == "write error")
            result.outcome = {false, "write failed"};
        if (!result.outcome.completed)
            break;

        // The plan the pass ran with (the render has settled the source measurement by now).
        const auto plan = processor.plannedNormalization();
        if (passNumber == 1)
        {
            // Removes a downward threshold offset from the plan's threshold: a plan threshold of
            // -1.5 dB with an offset of -0.5 dB gives a ceiling of -1.0 dBTP. A positive offset is
            // not removed.
            result.ceilingDbtp = plan.thresholdDb - std::min (0.0f, correction.thresholdOffsetDb);
            // The aim is the source's measure plus the planned gain, fixed on the first pass.
            result.aimLufs = normalisedMeasure (processor.getSourceMeasurement(), result.shortTermMode) + plan.gainDb;
        }

        RenderPassReport report;
        report.correction = correction;
        report.gainDb = plan.gainDb;
        report.thresholdDb = plan.thresholdDb;
        report.limiterEngaged = plan.limiterEngaged;
        report.output = processor.results.load();
        report.outputRangeLowLufs = processor.loudnessModule.loudnessRangeLow;
        report.outputRangeHighLufs = processor.loudnessModule.loudnessRangeHigh;
        report.largestGainReductionDb = plan.limiterEngaged ? processor.limiter.largestReduction : 0.0f;
        report.deliveredLoudness = normalisedMeasure (report.output, result.shortTermMode);

        // What was delivered, read back: the check sees the file's own resolution and format.
        auto delivered = target.readBack ? target.readBack() : nullptr;
        // A missing reader, or one whose length differs from the source, ends the loop as an
        // incomplete file.
        if (delivered == nullptr || delivered->lengthInSamples != reader.lengthInSamples)
        {
            result.outcome = {false, "the written file does not read back complete"};
            break;
        }
        bool measured = false;
        report.deliveredPeakDbtp = measureDeliveredPeakDbtp (
            *delivered, [&] { return !progress || progress (passNumber, 1.0); }, measured);
        if (!measured)
        {
            // Asks progress once more to tell a cancel apart from a failed read.
            result.outcome = {false, progress && !progress (passNumber, 1.0)
                                         ? juce::String ("cancelled")
                                         : juce::String ("the written file could not be read back")};
            break;
        }
        result.passes.push_back (report);

        const float overshootDb = report.deliveredPeakDbtp - result.ceilingDbtp;
        const float shortfallLu = result.aimLufs - report.deliveredLoudness;
        result.meetsCeiling = !(overshootDb > 0.0f);
        result.meetsLoudness = std::abs (shortfallLu) <= options.loudnessToleranceLu;

        const bool lowerThreshold = !result.meetsCeiling;
        // Gain rises only when it may change, the limiter engaged and the output falls short of
        // the aim by more than the tolerance.
        bool raiseGain = options.gainMayChange && report.limiterEngaged && shortfallLu > options.loudnessToleranceLu;
        float raiseDb = shortfallLu;
        if (raiseGain && result.shortTermMode)
        {
            // Short-term normalisation never raises the level above the source's.
            raiseDb = std::min (raiseDb, -report.gainDb);
            raiseGain = raiseDb > 0.0f;
        }
        // On the last pass the loop stops even if a target is missed, and the report of that pass
        // is what describeMisses reads.
        if ((!lowerThreshold && !raiseGain) || passNumber == maxPasses)
            break;

        if (lowerThreshold)
        {
            // With ratio R a threshold lowered by t lowers a peak above it by t (1 - 1/R): take the
            // overshoot back to the input side so that the peak lands on the ceiling.
            const float ratio = processor.limiter.ratio;
            const float aimDb = overshootDb + options.headroomDb;
            // Overshoot 0.3 dB, headroom 0.1 dB and ratio 4 give an aim of 0.4 dB and lower the
            // threshold by 0.4 / 0.75 = 0.533 dB. A ratio of 1 or less uses the aim as it is.
            const float inputSide = ratio > 1.0f ? aimDb / (1.0f - 1.0f / ratio) : aimDb;
            correction.thresholdOffsetDb -= inputSide;
        }
        if (raiseGain)
        {
            // A peak raised by r comes out r / R higher: lower the threshold by that, taken back
            // to the input side, so that making up loudness does not undo the ceiling.
            const float ratio = processor.limiter.ratio;
            correction.gainOffsetDb += raiseDb;
            if (ratio > 1.0f)
                correction.thresholdOffsetDb -= raiseDb / (ratio - 1.0f);
        }
    }

    // Every exit from the loop reaches this line, so the processor is always left with no
    // correction.
    processor.setRenderCorrection ({});
    return result;
}
} // namespace volantra
