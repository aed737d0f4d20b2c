#pragma once

#include <array>

// Histogram of block loudness values in 0.1 LU bins from -70 to 0 LUFS: the gated statistics of a
// measurement of any length in constant memory and constant time per update.
// Values at or below the -70 floor are not counted (the absolute gate of BS.1770).
class LoudnessHistogram
{
public:
    static constexpr int numBins = 701; // bin 0 is -70.0, bin 700 is 0.0

    struct Range
    {
        float rangeLu = -70.0f; // -70: no range yet (nothing counted)
        float lowLufs = -70.0f;
        float highLufs = -70.0f;
    };

    LoudnessHistogram();

    // value: a block loudness rounded to 0.1 in [-70, 0]. -70 and below are ignored.
    void addValue (float value) noexcept;
    void clear() noexcept;
    bool isEmpty() const noexcept { return total == 0; }

    // Relative-gated (10 LU) power mean, LUFS, not rounded. -70 while nothing is counted.
    float gatedLoudness() const noexcept;

    // Loudness range (EBU Tech 3342: 20 LU relative gate, 10th and 95th percentiles).
    // All three -70 while nothing is counted.
    Range rangeQuery() const noexcept;

    static float binValue (int index) noexcept;
    static int binIndex (float value) noexcept; // 0 for values below -70

private:
    std::array<float, numBins> counts {};
    long long total = 0;
};
