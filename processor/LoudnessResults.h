#pragma once

#include <atomic>

// The five measurement results. -70 in a field means that nothing has been measured.
struct LoudnessResults
{
    static constexpr float notMeasured = -70.0f;

    float maxMomentaryLoudness = notMeasured; // LUFS
    float maxShortTermLoudness = notMeasured; // LUFS
    float programLoudness = notMeasured;      // LUFS, gated
    float loudnessRange = notMeasured;        // LU
    float maxTruePeak = notMeasured;          // dBTP

    bool operator== (const LoudnessResults& o) const noexcept
    {
        return maxMomentaryLoudness == o.maxMomentaryLoudness && maxShortTermLoudness == o.maxShortTermLoudness &&
               programLoudness == o.programLoudness && loudnessRange == o.loudnessRange && maxTruePeak == o.maxTruePeak;
    }
    bool operator!= (const LoudnessResults& o) const noexcept { return !operator== (o); }
};

// The results as the audio thread publishes them: each field a lock-free 32-bit atomic, so a reader
// on another thread never sees a torn value (the five may come from different blocks).
class SharedLoudnessResults
{
public:
    LoudnessResults load() const noexcept
    {
        return {maxMomentaryLoudness.load (std::memory_order_relaxed),
                maxShortTermLoudness.load (std::memory_order_relaxed), programLoudness.load (std::memory_order_relaxed),
                loudnessRange.load (std::memory_order_relaxed), maxTruePeak.load (std::memory_order_relaxed)};
    }

    void store (const LoudnessResults& r) noexcept
    {
        maxMomentaryLoudness.store (r.maxMomentaryLoudness, std::memory_order_relaxed);
        maxShortTermLoudness.store (r.maxShortTermLoudness, std::memory_order_relaxed);
        programLoudness.store (r.programLoudness, std::memory_order_relaxed);
        loudnessRange.store (r.loudnessRange, std::memory_order_relaxed);
        maxTruePeak.store (r.maxTruePeak, std::memory_order_relaxed);
    }

    void clear() noexcept { store (LoudnessResults{}); }

    std::atomic<float> maxMomentaryLoudness{LoudnessResults::notMeasured};
    std::atomic<float> maxShortTermLoudness{LoudnessResults::notMeasured};
    std::atomic<float> programLoudness{LoudnessResults::notMeasured};
    std::atomic<float> loudnessRange{LoudnessResults::notMeasured};
    std::atomic<float> maxTruePeak{LoudnessResults::notMeasured};
};
