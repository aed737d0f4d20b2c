#pragma once

#include <cstdint>
#include <vector>

// Histogram of block loudness values from -70 to +30 LUFS in bins of a fixed width, each holding the
// exact number of values and the sum of their powers: the gated statistics of a measurement of any
// length in constant memory.
//
// No call does work in proportion to the number of bins or of values: the bins are the leaves of
// Fenwick trees, so counting a value and every gated result take O(log bins), and clearing is O(1)
// (a node written before the last clear counts as empty). Values at or below the -70 floor are not
// counted (the absolute gate of BS.1770); values above +30 count as +30.
class LoudnessHistogram
{
public:
    struct Range
    {
        float rangeLu = -70.0f; // -70: no range yet (nothing counted)
        float lowLufs = -70.0f;
        float highLufs = -70.0f;
    };

    // Bins are 1 / binsPerLu wide and centred on multiples of that width, so a value is placed with an
    // error of at most half a bin. Allocates all the memory the histogram will ever use.
    explicit LoudnessHistogram (int binsPerLu);

    // value: a block loudness in LUFS, not rounded.
    void addValue (double lufs) noexcept;
    void clear() noexcept;

    // Counts every value of other as if it had been added here: the histogram of two measurements
    // taken together. Both must have the same bin width (false, and nothing changes, otherwise).
    // Work in proportion to the number of bins, once per merge.
    bool merge (const LoudnessHistogram& other) noexcept;
    bool isEmpty() const noexcept { return total == 0; }
    std::uint64_t numValues() const noexcept { return total; }

    // Relative-gated (10 LU) power mean, LUFS, not rounded. -70 while nothing is counted. Values within
    // half a bin of the gate may fall on either side of it.
    float gatedLoudness() const noexcept;

    // Loudness range (EBU Tech 3342: 20 LU relative gate, 10th and 95th percentiles by nearest rank),
    // with the low and high percentiles as the centres of the bins that hold them. All three -70 while
    // nothing is counted.
    Range rangeQuery() const noexcept;

    int numBins() const noexcept { return binCount; }
    float binValue (int index) const noexcept; // the centre of the bin, LUFS
    int binIndex (double lufs) const noexcept; // 0 for values below -70 (and NaN), the top bin above +30

private:
    // One node of the Fenwick trees: the values and their powers counted in a run of bins.
    struct Node
    {
        std::uint64_t count = 0;
        double power = 0.0;
        std::uint32_t generation = 0; // the node is empty unless this is the histogram's generation
    };

    struct Totals
    {
        std::uint64_t count = 0;
        double power = 0.0;
    };

    Totals totalsBelow (int bin) const noexcept;            // over bins 0 .. bin - 1
    int binHoldingRank (std::uint64_t rank) const noexcept; // the bin of the value at rank (from 0) upward
    static double powerMean (const Totals& t) noexcept;

    int binsPerLu;
    int binCount;
    int highestStep;         // the largest power of two not above binCount: the first step of a descent
    std::vector<Node> nodes; // nodes[1 .. binCount]
    std::uint32_t generation = 1;
    std::uint64_t total = 0;
    double totalPower = 0.0;
};
