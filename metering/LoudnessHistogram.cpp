#include "LoudnessHistogram.h"

#include "LoudnessConstants.h"

#include <cmath>

namespace
{
constexpr int topBin = LoudnessHistogram::numBins - 1; // the bin of 0.0 LUFS
constexpr float binsPerLu = 10.0f;

// Power 10^(L/10) of every bin's loudness, in double precision. Formed once, so that an update of
// the gated results walks the bins without evaluating a power per bin.
const std::array<double, LoudnessHistogram::numBins>& binPowers()
{
    static const auto powers = []
    {
        std::array<double, LoudnessHistogram::numBins> p{};
        for (int i = 0; i < LoudnessHistogram::numBins; ++i)
            p[(size_t)i] = std::pow (10.0, (double)LoudnessHistogram::binValue (i) / 10.0);
        return p;
    }();
    return powers;
}

struct PowerSum
{
    float sum = 0.0f;
    int count = 0;
};

// Sum of the powers of the values counted in bins firstBin..topBin, and their number. Each product is
// formed in double and the running sums are kept in single precision.
PowerSum powerSumFrom (const std::array<float, LoudnessHistogram::numBins>& counts, int firstBin)
{
    const auto& powers = binPowers();
    PowerSum result;
    for (int i = firstBin; i <= topBin; ++i)
    {
        result.sum = (float)((double)counts[(size_t)i] * powers[(size_t)i] + (double)result.sum);
        result.count = (int)((float)result.count + counts[(size_t)i]);
    }
    return result;
}

// The bin of the gate gateLu below the mean loudness meanLufs; the gate itself is that loudness
// rounded half up to 0.1, and a gate under the floor lets every bin through.
int gateBin (float meanLufs, float gateLu)
{
    return LoudnessHistogram::binIndex (meanLufs - gateLu);
}

float meanLoudness (const PowerSum& s)
{
    return 10.0f * std::log10 (s.sum / (float)s.count);
}
} // namespace

LoudnessHistogram::LoudnessHistogram()
{
    // Forms the power table here, on the thread that builds the meter, rather than at the first
    // update on the audio thread.
    (void)binPowers();
}

float LoudnessHistogram::binValue (int index) noexcept
{
    return std::floor (((float)index * 0.1f + bs1770::floorLufs) * binsPerLu + 0.5f) / binsPerLu;
}

int LoudnessHistogram::binIndex (float value) noexcept
{
    const float index = (float)topBin + std::floor (value * binsPerLu + 0.5f);
    if (!(index > 0.0f)) // below the floor, or NaN
        return 0;
    if (index > (float)topBin)
        return topBin;
    return (int)index;
}

void LoudnessHistogram::addValue (float value) noexcept
{
    // The absolute gate: a block at the floor is silence (or near it) and carries no programme. The
    // negated comparison also keeps NaN out.
    if (!(value > bs1770::absoluteGateLufs))
        return;
    counts[(size_t)binIndex (value)] += 1.0f;
    ++total;
}

void LoudnessHistogram::clear() noexcept
{
    counts.fill (0.0f);
    total = 0;
}

float LoudnessHistogram::gatedLoudness() const noexcept
{
    const PowerSum all = powerSumFrom (counts, 0);
    if (all.count == 0)
        return bs1770::floorLufs;

    const PowerSum gated = powerSumFrom (counts, gateBin (meanLoudness (all), bs1770::relativeGateLu));
    if (gated.count == 0) // cannot happen: the loudest counted bin lies above the gate
        return bs1770::floorLufs;
    return meanLoudness (gated);
}

LoudnessHistogram::Range LoudnessHistogram::rangeQuery() const noexcept
{
    Range range;
    const PowerSum all = powerSumFrom (counts, 0);
    if (all.count == 0)
        return range;

    const int gate = gateBin (meanLoudness (all), bs1770::rangeRelativeGateLu);
    int gatedCount = 0;
    int firstOccupied = -1, lastOccupied = -1;
    for (int i = gate; i <= topBin; ++i)
    {
        const float c = counts[(size_t)i];
        gatedCount = (int)((float)gatedCount + c);
        if (c != 0.0f)
        {
            if (firstOccupied < 0)
                firstOccupied = i;
            lastOccupied = i;
        }
    }

    if (firstOccupied < 0) // cannot happen: the loudest counted bin lies above the gate
        return range;

    if (firstOccupied == lastOccupied)
    {
        range.rangeLu = 0.0f;
        range.lowLufs = range.highLufs = binValue (firstOccupied);
        return range;
    }

    // Nearest-rank percentiles: the bins holding the values at ranks floor(0.10 N) and floor(0.95 N),
    // counted from 0 in ascending order.
    const int lowRank = (int)std::floor ((float)gatedCount * 0.1f);
    const int highRank = (int)std::floor ((float)gatedCount * 0.95f);
    int lowIndex = 0, highIndex = 0, below = 0;
    for (int i = firstOccupied; i <= lastOccupied; ++i)
    {
        if (below <= lowRank)
            lowIndex = i;
        if (below <= highRank)
            highIndex = i;
        below = (int)((float)below + counts[(size_t)i]);
    }

    range.lowLufs = binValue (lowIndex);
    range.highLufs = binValue (highIndex);
    range.rangeLu = range.highLufs - range.lowLufs;
    return range;
}
