#include "DravoLoudnessModule.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// Above this rate a 3 s window would no longer be a sensible amount of memory (and the window
// lengths would approach the range of int); no audio interface runs that fast.
constexpr double highestSupportedRateHz = 10.0e6;

constexpr double noWindow = -std::numeric_limits<double>::infinity();
} // namespace

//==============================================================================
void OverlapFifo::prepare (int momentaryLengthSamples, int shortTermLengthSamples)
{
    momentaryLength = momentaryLengthSamples;
    shortTermLength = shortTermLengthSamples;
    ring.assign ((size_t)std::max (shortTermLength, 1), 0.0);
    reset();
}

void OverlapFifo::reset() noexcept
{
    // The ring's old contents stay: a slot is only read once it has been written again since the
    // reset, so there is nothing to clear on the audio thread.
    writePos = 0;
    const int capacity = std::max (shortTermLength, 1);
    momentaryTail = (capacity - momentaryLength % capacity) % capacity;
    count = 0;
    momentarySum = shortTermSum = 0.0;
    momentaryFresh = shortTermFresh = 0.0;
    momentaryToRefresh = momentaryLength;
    shortTermToRefresh = shortTermLength;
}

template <bool momentaryWasFull, bool shortTermWasFull>
void OverlapFifo::pushRun (const double* energies, int n, double& momentaryMaxSum, double& shortTermMaxSum) noexcept
{
    double* const slots = ring.data();
    const int capacity = shortTermLength;
    int head = writePos, tail = momentaryTail;
    double momentary = momentarySum, shortTerm = shortTermSum;
    double momentaryNew = momentaryFresh, shortTermNew = shortTermFresh;
    double momentaryMax = momentaryMaxSum, shortTermMax = shortTermMaxSum;

    for (int i = 0; i < n; ++i)
    {
        const double energy = energies[i];
        // Once a window is full, the sample pushed one window length ago leaves it; the short-term
        // window spans the whole ring, so that sample sits in the slot about to be overwritten.
        if constexpr (momentaryWasFull)
            momentary += energy - slots[tail];
        else
            momentary += energy;
        if constexpr (shortTermWasFull)
            shortTerm += energy - slots[head];
        else
            shortTerm += energy;
        momentaryNew += energy;
        shortTermNew += energy;

        slots[head] = energy;
        if (++head == capacity)
            head = 0;
        if (++tail == capacity)
            tail = 0;

        if constexpr (momentaryWasFull)
            momentaryMax = std::max (momentaryMax, momentary);
        if constexpr (shortTermWasFull)
            shortTermMax = std::max (shortTermMax, shortTerm);
    }

    writePos = head;
    momentaryTail = tail;
    momentarySum = momentary;
    shortTermSum = shortTerm;
    momentaryFresh = momentaryNew;
    shortTermFresh = shortTermNew;
    momentaryMaxSum = momentaryMax;
    shortTermMaxSum = shortTermMax;
    count += n;
    momentaryToRefresh -= n;
    shortTermToRefresh -= n;
    resummed.momentary += n;
    resummed.shortTerm += n;
}

void OverlapFifo::pushRun (const double* energies, int n, double& momentaryMaxSum, double& shortTermMaxSum) noexcept
{
    if (shortTermFull())
        pushRun<true, true> (energies, n, momentaryMaxSum, shortTermMaxSum);
    else if (momentaryFull())
        pushRun<true, false> (energies, n, momentaryMaxSum, shortTermMaxSum);
    else
        pushRun<false, false> (energies, n, momentaryMaxSum, shortTermMaxSum);

    // A fresh sum that has seen a whole window holds exactly that window: it replaces the running sum
    // and starts again.
    if (momentaryToRefresh == 0)
    {
        momentarySum = momentaryFresh;
        momentaryFresh = 0.0;
        momentaryToRefresh = momentaryLength;
    }
    if (shortTermToRefresh == 0)
    {
        shortTermSum = shortTermFresh;
        shortTermFresh = 0.0;
        shortTermToRefresh = shortTermLength;
    }

    // A run that filled a window ends on the window's first full sample, which the run itself did not
    // compare (it started with the window still filling).
    if (momentaryFull())
        momentaryMaxSum = std::max (momentaryMaxSum, momentarySum);
    if (shortTermFull())
        shortTermMaxSum = std::max (shortTermMaxSum, shortTermSum);
}

void OverlapFifo::push (double energy) noexcept
{
    double momentaryMaxSum = noWindow, shortTermMaxSum = noWindow;
    pushRun (&energy, 1, momentaryMaxSum, shortTermMaxSum);
}

double OverlapFifo::momentaryMeanSquare() const noexcept
{
    return momentaryLength > 0 ? momentarySum / (double)momentaryLength : 0.0;
}

double OverlapFifo::shortTermMeanSquare() const noexcept
{
    return shortTermLength > 0 ? shortTermSum / (double)shortTermLength : 0.0;
}

//==============================================================================
DravoLoudnessModule::DravoLoudnessModule() = default;

bool DravoLoudnessModule::isSupportedRate (double sampleRateHz) noexcept
{
    return sampleRateHz >= bs1770::lowestSupportedRateHz && sampleRateHz <= highestSupportedRateHz;
}

void DravoLoudnessModule::setSampleRate (double sampleRateHz)
{
    sampleRate = sampleRateHz;
    const auto coefficients = isSupportedRate (sampleRateHz) ? kWeightingForRate (sampleRateHz) : std::nullopt;
    supported = coefficients.has_value();
    if (!supported)
    {
        momentaryBlockLength = shortTermBlockLength = hopLength = 0;
        return;
    }

    for (auto& f : preFilters)
        f.setCoefficients (coefficients->shelf);
    for (auto& f : rlbFilters)
        f.setCoefficients (coefficients->highPass);

    momentaryBlockLength = (int)std::floor ((float)sampleRateHz * (float)bs1770::momentaryWindowSeconds);
    shortTermBlockLength = (int)std::floor ((float)sampleRateHz * (float)bs1770::shortTermWindowSeconds);
    // A quarter of the momentary window: 100 ms.
    hopLength = (int)std::floor (0.25f * (float)momentaryBlockLength);

    fifo.prepare (momentaryBlockLength, shortTermBlockLength);
    restartWindows();
}

void DravoLoudnessModule::setBlockSize (int samplesPerBlock)
{
    // Energies are formed in chunks of a fixed size, so no block size needs storage of its own.
    juce::ignoreUnused (samplesPerBlock);
}

void DravoLoudnessModule::setChannelLayout (const juce::AudioChannelSet& layout)
{
    using Type = juce::AudioChannelSet::ChannelType;
    const std::array<float, bs1770::maxChannels> byIndex{1.0f, 1.0f, 1.0f, 0.0f, 1.41f, 1.41f};
    channelWeights = byIndex;

    // Without roles (no layout, or channels that are only numbered) the index rule of a 5.1 buffer
    // stays: index 3 is the LFE, indices 4 and 5 the surrounds.
    if (layout.isDisabled() || layout.isDiscreteLayout())
        return;

    const int roles = std::min (layout.size(), bs1770::maxChannels);
    for (int i = 0; i < roles; ++i)
    {
        switch (layout.getTypeOfChannel (i))
        {
            case Type::LFE:
            case Type::LFE2:
                channelWeights[(size_t)i] = 0.0f;
                break;
            case Type::leftSurround:
            case Type::rightSurround:
            case Type::leftSurroundSide:
            case Type::rightSurroundSide:
            case Type::leftSurroundRear:
            case Type::rightSurroundRear:
            case Type::centreSurround:
                channelWeights[(size_t)i] = 1.41f;
                break;
            case Type::unknown:
                break; // no role: the index rule
            default:
                channelWeights[(size_t)i] = 1.0f;
                break;
        }
    }
}

void DravoLoudnessModule::setActive (bool shouldBeActive) noexcept
{
    if (shouldBeActive == active)
        return;
    active = shouldBeActive;
    restartWindows();
}

void DravoLoudnessModule::restartWindows() noexcept
{
    fifo.reset();
    for (auto& f : preFilters)
        f.reset();
    for (auto& f : rlbFilters)
        f.reset();
    samplesToMomentaryValue = momentaryBlockLength;
    samplesToShortTermValue = shortTermBlockLength;
}

void DravoLoudnessModule::reset() noexcept
{
    restartWindows();
    momentaryHistogram.clear();
    shortTermHistogram.clear();
    momentaryLoudness = shortTermLoudness = programLoudness = bs1770::floorLufs;
    loudnessRange = loudnessRangeLow = loudnessRangeHigh = bs1770::floorLufs;
}

float DravoLoudnessModule::blockLoudness (double weightedMeanSquare) noexcept
{
    const auto lufs = (float)unroundedLoudness (weightedMeanSquare);
    const float clamped = juce::jlimit (bs1770::floorLufs, bs1770::highestLufs, lufs);
    return std::floor (clamped * 10.0f + 0.5f) / 10.0f;
}

double DravoLoudnessModule::unroundedLoudness (double weightedMeanSquare) noexcept
{
    // The negated test also sends NaN and the small negative sums that rounding can leave after a
    // loud passage to the floor.
    if (!(weightedMeanSquare > 0.0))
        return -std::numeric_limits<double>::infinity();
    return 10.0 * std::log10 (weightedMeanSquare) + (double)bs1770::loudnessOffsetDb;
}

void DravoLoudnessModule::computeEnergies (const juce::AudioBuffer<float>& buffer, int numChannels, int startSample,
                                           int numSamples) noexcept
{
    double* const out = energies.data();
    bool first = true;
    bool poisoned = false;
    for (int c = 0; c < numChannels; ++c)
    {
        const auto weight = (double)channelWeights[(size_t)c];
        if (weight == 0.0)
            continue; // an excluded channel adds nothing, so it is not filtered either

        // Local copies keep the filter states in registers: the compiler cannot otherwise tell that
        // the energy stores do not touch them.
        Biquad shelf = preFilters[(size_t)c];
        Biquad highPass = rlbFilters[(size_t)c];
        const float* const x = buffer.getReadPointer (c, startSample);
        if (first)
        {
            for (int i = 0; i < numSamples; ++i)
            {
                const double y = highPass.processSample (shelf.processSample ((double)x[i]));
                out[i] = weight * y * y;
            }
        }
        else
        {
            for (int i = 0; i < numSamples; ++i)
            {
                const double y = highPass.processSample (shelf.processSample ((double)x[i]));
                out[i] += weight * y * y;
            }
        }
        // A NaN or an infinity from the host would stay in the recursive filters for good: the chunk
        // that carried it counts as silence and the filters start again.
        if (!shelf.hasFiniteState() || !highPass.hasFiniteState())
        {
            shelf.reset();
            highPass.reset();
            poisoned = true;
        }
        preFilters[(size_t)c] = shelf;
        rlbFilters[(size_t)c] = highPass;
        first = false;
    }

    if (first || poisoned)
        std::fill (out, out + numSamples, 0.0);
}

void DravoLoudnessModule::measure (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples) noexcept
{
    momentaryUpdated = shortTermUpdated = false;
    momentaryMaxInLastCall = shortTermMaxInLastCall = bs1770::floorLufs;

    startSample = std::max (startSample, 0);
    numSamples = std::min (numSamples, buffer.getNumSamples() - startSample);
    if (!supported || numSamples <= 0)
        return;

    const int numChannels = std::min (buffer.getNumChannels(), bs1770::maxChannels);
    double momentaryMaxSum = noWindow, shortTermMaxSum = noWindow;

    for (int done = 0; done < numSamples;)
    {
        const int chunk = std::min (numSamples - done, energyChunkLength);
        computeEnergies (buffer, numChannels, startSample + done, chunk);

        // Runs end wherever a value is due, a window fills up or a fresh sum completes, so that the
        // per-sample loop itself tests nothing but the ring's wrap.
        for (int i = 0; i < chunk;)
        {
            const int run =
                std::min ({chunk - i, samplesToMomentaryValue, samplesToShortTermValue, fifo.samplesUntilRefresh()});
            fifo.pushRun (energies.data() + i, run, momentaryMaxSum, shortTermMaxSum);
            i += run;

            samplesToMomentaryValue -= run;
            if (samplesToMomentaryValue == 0)
            {
                reportMomentary();
                samplesToMomentaryValue = hopLength;
            }
            samplesToShortTermValue -= run;
            if (samplesToShortTermValue == 0)
            {
                reportShortTerm();
                samplesToShortTermValue = hopLength;
            }
        }
        done += chunk;
    }

    // Only the largest sums are turned into loudness: the logarithm is monotonic.
    if (momentaryMaxSum > noWindow)
        momentaryMaxInLastCall = blockLoudness (momentaryMaxSum / (double)momentaryBlockLength);
    if (shortTermMaxSum > noWindow)
        shortTermMaxInLastCall = blockLoudness (shortTermMaxSum / (double)shortTermBlockLength);
}

float DravoLoudnessModule::momentaryLoudnessNow() const noexcept
{
    return supported && fifo.momentaryFull() ? blockLoudness (fifo.momentaryMeanSquare()) : bs1770::floorLufs;
}

float DravoLoudnessModule::shortTermLoudnessNow() const noexcept
{
    return supported && fifo.shortTermFull() ? blockLoudness (fifo.shortTermMeanSquare()) : bs1770::floorLufs;
}

void DravoLoudnessModule::reportMomentary() noexcept
{
    const double meanSquare = fifo.momentaryMeanSquare();
    momentaryLoudness = blockLoudness (meanSquare);
    momentaryUpdated = true;
    if (active)
    {
        momentaryHistogram.addValue (unroundedLoudness (meanSquare));
        programLoudness = momentaryHistogram.gatedLoudness();
    }
}

void DravoLoudnessModule::reportShortTerm() noexcept
{
    const double meanSquare = fifo.shortTermMeanSquare();
    shortTermLoudness = blockLoudness (meanSquare);
    shortTermUpdated = true;
    if (active)
    {
        shortTermHistogram.addValue (unroundedLoudness (meanSquare));
        const auto range = shortTermHistogram.rangeQuery();
        loudnessRange = range.rangeLu;
        loudnessRangeLow = range.lowLufs;
        loudnessRangeHigh = range.highLufs;
    }
}
