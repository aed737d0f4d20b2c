#pragma once

#include "OfflinePass.h"

#include "metering/AlbumLoudness.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Album gain, shared by the command-line tool and the desktop program: a set of files measured as
// one programme (each file's blocks gated together with every other file's) and rendered with one
// gain for all, so that the files keep their level differences. Each file's limiter still engages
// from the file's own peak, so the ceiling holds on every file.
namespace volantra
{
// A set's five values as they grow file by file: the gated loudness and the range over all the
// blocks counted, and the maxima of the files' maxima. Add the files in a fixed order (the power sums
// are floating-point) for results that never depend on the order in which passes finished.
class AlbumMeasurement
{
public:
    // Counts the processor's finished pass (an analysis: the source; a render: the output). The
    // processor must be at rest (no block being processed).
    void add (const AnalizeAudioProcessor& processor);
    LoudnessResults results() const; // notMeasured in every field while nothing was counted
    int numFiles() const noexcept { return files; }

private:
    AlbumLoudness loudness;
    LoudnessResults maxima;
    int files = 0;
};

// One file of the set: its own measurement, or why it has none.
struct AlbumTrack
{
    LoudnessResults results;
    PassOutcome outcome; // completed, or the reason (could not be opened, a read error, cancelled)
};

struct AlbumAnalysis
{
    std::vector<AlbumTrack> tracks; // in the order of the files
    LoudnessResults album;          // the set as one programme, over the files measured
    bool cancelled = false;         // a progress call said stop: tracks after it are not measured
};

// Opens file index of the set for reading, or says why it cannot (error).
using AlbumReaderSource = std::function<std::unique_ptr<juce::AudioFormatReader> (size_t index, juce::String& error)>;
// Optional observer of file index's analysis pass (a loudness timeline of the source, say).
using AlbumObserverSource = std::function<PassObserver (size_t index, juce::AudioFormatReader& reader)>;
// Progress of file index (0..1); false stops the analysis.
using AlbumProgress = std::function<bool (size_t index, double fraction)>;

// Measures numFiles files one after another, each once: the pass that gives a file its own values
// also counts its blocks into the set. A file that cannot be opened or read is left out of the set
// and keeps its reason; the others are still measured.
AlbumAnalysis runAlbumAnalysis (size_t numFiles, const AlbumReaderSource& open, const AlbumProgress& progress = {},
                                const AlbumObserverSource& observers = {});

// The correction that renders a file with the set's gain instead of its own: the difference
// between the gain planned from the set's measurement and the one planned from the file's. None when
// either measurement lacks what the chosen normalisation needs.
std::optional<RenderCorrection> albumGainCorrection (const LoudnessResults& track, const LoudnessResults& album,
                                                     const NormalizationParameters& parameters) noexcept;
} // namespace volantra
