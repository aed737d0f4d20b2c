/*
 * Delivers a render's output in the form shared by both front ends. It layers the source file's
 * metadata and the bext decision over chooseOutput's spec, and turns loudness results into bext
 * fields and a coding-history line. It also wraps a writer in a RenderTarget whose hooks run in a
 * fixed order: write, beforeClose, close, afterClose, read back. writeAudioFile drives one plain
 * copy through that same target.
 */
#include "RenderDelivery.h"

#include <cmath>

namespace volantra
{
namespace
{
bool isMeasured (float v)
{
    // Both the notMeasured sentinel and any NaN or infinity count as not measured.
    return v != LoudnessResults::notMeasured && std::isfinite (v);
}

} // namespace

RenderOutput chooseRenderOutput (juce::AudioFormatReader& source, const juce::File& sourceFile, FileFormat format,
                                 std::optional<SampleFormat> requested, bool dither, bool bwf)
{
    RenderOutput output;
    output.choice = chooseOutput (source, format, requested, dither);
    auto& spec = output.choice.spec;
    // Held through a shared_ptr so every copy of the spec refers to the same metadata.
    const auto metadata = std::make_shared<FileMetadata> (readMetadata (sourceFile));
    spec.metadata = metadata;
    // A bext chunk is only ever written into WAV, either because bwf asks for it or because the
    // source had one; FLAC or AIFF never get one, even with bwf set.
    spec.writeBext = spec.format == FileFormat::wav && (bwf || metadata->hasBext);
    // Computed after writeBext because what is lost depends on whether the bext chunk is kept.
    output.notKept = metadataNotKept (*metadata, spec.format, spec.writeBext);
    return output;
}

BextLoudness bextFieldsFor (const LoudnessResults& r)
{
    // Positional aggregate initialisation: the order must stay program loudness, range, true peak,
    // max momentary, max short-term, or the values land in the wrong fields.
    return {bextFieldFor (r.programLoudness, isMeasured (r.programLoudness)),
            bextFieldFor (r.loudnessRange, isMeasured (r.loudnessRange)),
            bextFieldFor (r.maxTruePeak, isMeasured (r.maxTruePeak)),
            bextFieldFor (r.maxMomentaryLoudness, isMeasured (r.maxMomentaryLoudness)),
            bextFieldFor (r.maxShortTermLoudness, isMeasured (r.maxShortTermLoudness))};
}

juce::String codingHistoryLine (const OutputSpec& spec, const NormalizationPlan& plan)
{
    // One channel gives "mono", two "stereo", and six "6chn".
    const auto mode = spec.channels == 1   ? juce::String ("mono")
                      : spec.channels == 2 ? juce::String ("stereo")
                                           : juce::String (spec.channels) + "chn";
    // Converts the plan's linear gain to decibels: a gain of 2.0 gives about +6.02 dB and 0.5
    // about -6.02 dB.
    const double gainDb = 20.0 * std::log10 ((double)plan.gain);
    // For a 44100 Hz, 24-bit stereo output this gives "A=PCM,F=44100,W=24,M=stereo,T=Volantra …;
    // gain 6.02 dB; limiter off".
    return "A=PCM,F=" + juce::String (juce::roundToInt (spec.sampleRateHz)) +
           ",W=" + juce::String (bitsOf (spec.sample)) + ",M=" + mode + ",T=Volantra " + JucePlugin_VersionString +
           "; gain " + juce::String (gainDb, 2) + " dB; limiter " + (plan.limiterEngaged ? "on" : "off");
}

RenderTarget makeRenderTarget (std::unique_ptr<juce::OutputStream> stream, const juce::File& written,
                               std::function<juce::String()> writeError, const OutputSpec& spec,
                               const juce::File& sourceFile, juce::String& error)
{
    RenderTarget target;
    target.writer = createAudioWriter (std::move (stream), spec, error);
    // The target comes back with no writer; createAudioWriter has already put the reason in error.
    if (target.writer == nullptr)
        return target;
    target.writeError = std::move (writeError);
    // Captures the path by value and opens it only when called, so it must run after the writer
    // has been destroyed and the file completed.
    target.readBack = [written]
    { return std::unique_ptr<juce::AudioFormatReader> (audioFormats().createReaderFor (written)); };
    if (spec.writeBext)
        target.beforeClose = [] (juce::AudioFormatWriter& writer, const LoudnessResults& measured)
        {
            setBextLoudness (writer, bextFieldsFor (measured));
            return juce::String();
        };
    // The FLAC comments and pictures are copied by file name onto the finished file, which is why
    // this runs after close rather than before.
    if (spec.metadata != nullptr && spec.metadata->hasFlacMetadata && spec.format == FileFormat::flac)
        target.afterClose = [written, sourceFile] { return copyFlacMetadata (sourceFile, written); };
    return target;
}

juce::String writeAudioFile (juce::AudioFormatReader& source, const juce::File& destination, const OutputSpec& spec,
                             const juce::File& sourceFile, const LoudnessResults& measured)
{
    // Shared between the stream and the writeError lambda, so a failure the stream records can
    // still be read after the stream is gone.
    const auto failure = std::make_shared<juce::String>();
    juce::String error;
    auto stream = openFileForWriting (destination, failure, error);
    if (stream == nullptr)
        return error;
    auto target = makeRenderTarget (
        std::move (stream), destination, [failure] { return *failure; }, spec, sourceFile, error);
    if (target.writer == nullptr)
        return error;
    // Copies the whole source from frame 0; false means the reading or writing stopped short.
    const bool copied = target.writer->writeFromAudioReader (source, 0, source.lengthInSamples);
    // The loudness fields go in only after a full copy, and while the writer is still open.
    if (copied && target.beforeClose)
        error = target.beforeClose (*target.writer, measured);
    // The stream's failure is checked only after this, because closing can be where a write fails.
    target.writer.reset(); // completes the file
    // A stream failure outranks every other error, including one from beforeClose.
    if (failure->isNotEmpty())
        return "write failed (" + *failure + ")";
    if (!copied)
        return "the audio could not be read";
    // afterClose is skipped when beforeClose already failed.
    if (error.isEmpty() && target.afterClose)
        error = target.afterClose();
    if (error.isNotEmpty())
        return error;
    const auto written = target.readBack();
    // A file that opens but is shorter or longer than the source also counts as a failure.
    if (written == nullptr || written->lengthInSamples != source.lengthInSamples)
        return "the written file does not read back complete";
    return {};
}

} // namespace volantra
