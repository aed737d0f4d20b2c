/*
 * Measures a set of files as one programme and derives the correction that gives each file the
 * set's gain. runAlbumAnalysis opens the files in index order and analyses each with a fresh
 * headless processor. It stores each file's own results and feeds every completed pass into one
 * AlbumMeasurement, whose results become the album values. albumGainCorrection then plans both
 * gains with the same parameters and returns their difference.
 */
#include "AlbumPass.h"

#include <algorithm>
#include <cmath>

namespace volantra
{
void AlbumMeasurement::add (const AnalizeAudioProcessor& processor)
{
    // The processor's gated blocks join the set's sums, while the three maxima come from its
    // results snapshot.
    loudness.add (processor.loudnessModule);
    const auto r = processor.results.load();
    maxima.maxMomentaryLoudness = std::max (maxima.maxMomentaryLoudness, r.maxMomentaryLoudness);
    maxima.maxShortTermLoudness = std::max (maxima.maxShortTermLoudness, r.maxShortTermLoudness);
    maxima.maxTruePeak = std::max (maxima.maxTruePeak, r.maxTruePeak);
    ++files;
}

LoudnessResults AlbumMeasurement::results() const
{
    // It starts from the maxima, so with nothing counted every field keeps its initial value.
    auto r = maxima;
    if (!loudness.isEmpty())
    {
        r.programLoudness = loudness.programLoudness();
        // A range needs a 3 s block, as for a single file.
        const auto range = loudness.loudnessRange();
        r.loudnessRange = range.rangeLu;
    }
    return r;
}

AlbumAnalysis runAlbumAnalysis (size_t numFiles, const AlbumReaderSource& open, const AlbumProgress& progress,
                                const AlbumObserverSource& observers)
{
    AlbumAnalysis analysis;
    AlbumMeasurement set;
    analysis.tracks.resize (numFiles);
    for (size_t index = 0; index < numFiles; ++index)
    {
        auto& track = analysis.tracks[index];
        // Once a file is cancelled, every later file is marked cancelled without being opened.
        if (analysis.cancelled)
        {
            track.outcome = {false, "cancelled"};
            continue;
        }
        juce::String error;
        auto reader = open (index, error);
        if (reader == nullptr)
        {
            track.outcome = {false, error.isNotEmpty() ? error : juce::String ("cannot be opened")};
            continue;
        }

        AnalizeAudioProcessor processor (ProcessorForm::headless);
        prepareForFile (processor, *reader);
        // Without a progress callback the pass never stops early.
        const PassProgress fileProgress = [&] (double fraction) { return !progress || progress (index, fraction); };
        track.outcome = runAnalysisPass (processor, *reader, fileProgress, offlineBlockSize,
                                         observers ? observers (index, *reader) : PassObserver{});
        if (!track.outcome.completed)
        {
            // Only a cancellation stops the remaining files; any other failure affects only this
            // file.
            analysis.cancelled = track.outcome.error == "cancelled";
            continue;
        }
        track.results = processor.results.load();
        set.add (processor);
    }
    analysis.album = set.results();
    return analysis;
}

std::optional<RenderCorrection> albumGainCorrection (const LoudnessResults& track, const LoudnessResults& album,
                                                     const NormalizationParameters& parameters) noexcept
{
    // Both plans use render mode and the same parameters, so the difference comes from the
    // measurements alone.
    const auto own = planNormalization (track, parameters, ProcessingMode::render);
    const auto shared = planNormalization (album, parameters, ProcessingMode::render);
    // If track is planned at +3 dB and the album at +1 dB, the correction is -2 dB. A difference
    // that is not finite gives no correction.
    if (!own.normalizable || !shared.normalizable || !std::isfinite (shared.gainDb - own.gainDb))
        return std::nullopt;
    return RenderCorrection{shared.gainDb - own.gainDb, 0.0f};
}
} // namespace volantra
