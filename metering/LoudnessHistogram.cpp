#include "LoudnessHistogram.h"

#include "LoudnessConstants.h"

#include <cmath>

namespace
{
// Power of a loudness: the mean square of the block whose loudness it is, up to the fixed offset of
// BS.1770, which cancels out of every power mean.
double powerOf (double lufs)
{
    return std::pow (10.0, lufs / 10.0);
}

double loudnessOfPower (double power)
{
    return 10.0 * std::log10 (power);
}
} // namespace

LoudnessHistogram::LoudnessHistogram (int binsPerLuToUse)
    : binsPerLu (binsPerLuToUse)
    , binCount ((int)std::lround ((double)(bs1770::highestLufs - bs1770::floorLufs) * binsPerLuToUse) + 1)
    , highestStep (1)
    , nodes ((size_t)binCount + 1)
{
    while (highestStep * 2 <= binCount)
        highestStep *= 2;
}

float LoudnessHistogram::binValue (int index) const noexcept
{
    // Divided once by a whole number, so that a bin of tenths reads exactly the nearest float to its
    // tenth (-23.1f, not a neighbour of it).
    const int binsToFloor = (int)std::lround (-(double)bs1770::floorLufs * binsPerLu);
    return (float)((double)(index - binsToFloor) / (double)binsPerLu);
}

int LoudnessHistogram::binIndex (double lufs) const noexcept
{
    const double index = std::floor ((lufs - (double)bs1770::floorLufs) * binsPerLu + 0.5);
    if (!(index > 0.0)) // below the floor, or NaN
        return 0;
    if (index >= (double)binCount)
        return binCount - 1;
    return (int)index;
}

void LoudnessHistogram::addValue (double lufs) noexcept
{
    // The absolute gate: a block at the floor is silence (or near it) and carries no programme. The
    // negated comparison also keeps NaN out.
    if (!(lufs > (double)bs1770::absoluteGateLufs))
        return;
    const double counted = std::fmin (lufs, (double)bs1770::highestLufs);
    const double power = powerOf (counted);

    for (int i = binIndex (counted) + 1; i <= binCount; i += i & -i)
    {
        auto& node = nodes[(size_t)i];
        if (node.generation != generation)
            node = {0, 0.0, generation};
        node.count += 1;
        node.power += power;
    }
    ++total;
    totalPower += power;
}

void LoudnessHistogram::clear() noexcept
{
    // Every node now belongs to an older generation and reads as empty, without touching the bins.
    // Only when the generation counter wraps (after four billion clears) are the stamps rewritten,
    // so that no stale node can look current.
    if (++generation == 0)
    {
        for (auto& node : nodes)
            node.generation = 0;
        generation = 1;
    }
    total = 0;
    totalPower = 0.0;
}

bool LoudnessHistogram::merge (const LoudnessHistogram& other) noexcept
{
    if (other.binsPerLu != binsPerLu || other.binCount != binCount)
        return false;
    // A node of a Fenwick tree sums a fixed run of bins, the same run in both histograms: adding the
    // nodes one by one gives the tree of the two sets of values together.
    for (size_t i = 1; i < nodes.size(); ++i)
    {
        const auto& from = other.nodes[i];
        if (from.generation != other.generation)
            continue;
        auto& node = nodes[i];
        if (node.generation != generation)
            node = {0, 0.0, generation};
        node.count += from.count;
        node.power += from.power;
    }
    total += other.total;
    totalPower += other.totalPower;
    return true;
}

LoudnessHistogram::Totals LoudnessHistogram::totalsBelow (int bin) const noexcept
{
    Totals t;
    for (int i = bin; i > 0; i -= i & -i)
    {
        const auto& node = nodes[(size_t)i];
        if (node.generation == generation)
        {
            t.count += node.count;
            t.power += node.power;
        }
    }
    return t;
}

int LoudnessHistogram::binHoldingRank (std::uint64_t rank) const noexcept
{
    // Descends the tree from its widest node, keeping the position of the last bin whose cumulative
    // count is still at most rank: the bin after it holds the value at that rank.
    int position = 0;
    for (int step = highestStep; step > 0; step /= 2)
    {
        const int next = position + step;
        if (next > binCount)
            continue;
        const auto& node = nodes[(size_t)next];
        const std::uint64_t count = node.generation == generation ? node.count : 0;
        if (count <= rank)
        {
            position = next;
            rank -= count;
        }
    }
    return position < binCount ? position : binCount - 1;
}

double LoudnessHistogram::powerMean (const Totals& t) noexcept
{
    return loudnessOfPower (t.power / (double)t.count);
}

float LoudnessHistogram::gatedLoudness() const noexcept
{
    if (total == 0)
        return bs1770::floorLufs;

    const double ungated = powerMean ({total, totalPower});
    const Totals below = totalsBelow (binIndex (ungated - (double)bs1770::relativeGateLu));
    // The loudest counted value lies above the gate, so something is always left.
    const Totals gated{total - below.count, totalPower - below.power};
    if (gated.count == 0)
        return bs1770::floorLufs;
    return (float)powerMean (gated);
}

LoudnessHistogram::Range LoudnessHistogram::rangeQuery() const noexcept
{
    Range range;
    if (total == 0)
        return range;

    const double ungated = powerMean ({total, totalPower});
    const std::uint64_t belowGate = totalsBelow (binIndex (ungated - (double)bs1770::rangeRelativeGateLu)).count;
    const std::uint64_t gatedCount = total - belowGate;
    if (gatedCount == 0) // cannot happen: the loudest counted value lies above the gate
        return range;

    // Nearest-rank percentiles: the values at ranks floor(0.10 N) and floor(0.95 N) of the gated
    // values, counted from 0 in ascending order.
    const std::uint64_t lowRank = gatedCount / 10;
    const std::uint64_t highRank = gatedCount / 20 * 19 + gatedCount % 20 * 19 / 20;
    range.lowLufs = binValue (binHoldingRank (belowGate + lowRank));
    range.highLufs = binValue (binHoldingRank (belowGate + highRank));
    range.rangeLu = range.highLufs - range.lowLufs;
    return range;
}
