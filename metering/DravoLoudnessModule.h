#pragma once

#include "KWeighting.h"
#include "LoudnessConstants.h"
#include "LoudnessHistogram.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <vector>

// Ring of the K-weighted, channel-weighted energy of the most recent samples. It keeps the running
// energy sums of a momentary (400 ms) and a short-term (3 s) window ending at the newest sample, so
// that any window's mean square is available at every sample in O(1) instead of re-summing the
// window at every evaluation.
//
// Adding and subtracting every sample leaves rounding errors in a running sum; after a loud passage
// they can be large next to the energy of a quiet one. So each window's samples are also summed
// afresh as they arrive, and every time a whole window has arrived that fresh sum (which holds exactly
// the window, with no subtraction in it) replaces the running one. The re-adding is spread evenly:
// each pushed sample costs one more addition per window, and no call ever re-sums a window at once.
class OverlapFifo
{
public:
    void prepare (int momentaryLength, int shortTermLength);
    void reset() noexcept; // forget every sample: windows restart empty

    // Adds one sample's weighted energy (sum over channels of weight x filtered sample squared).
    void push (double energy) noexcept;

    long long samplesSinceReset() const noexcept { return count; }
    bool momentaryFull() const noexcept { return count >= momentaryLength; }
    bool shortTermFull() const noexcept { return count >= shortTermLength; }
    double momentaryMeanSquare() const noexcept;
    double shortTermMeanSquare() const noexcept;

    // Samples added to each window's fresh sum since construction: the work that bounds the running
    // sums' rounding error, counted so that its spread over the calls can be checked.
    struct Resummed
    {
        long long momentary = 0, shortTerm = 0;
    };
    Resummed resummedSamples() const noexcept { return resummed; }

private:
    friend class DravoLoudnessModule;

    // Pushes n energies during which neither window fills up and no fresh sum completes (the caller
    // cuts its runs at those points), raising the running maxima of the two window sums with every
    // full window that ends on one of them.
    template <bool momentaryWasFull, bool shortTermWasFull>
    void pushRun (const double* energies, int n, double& momentaryMaxSum, double& shortTermMaxSum) noexcept;
    void pushRun (const double* energies, int n, double& momentaryMaxSum, double& shortTermMaxSum) noexcept;
    int samplesUntilRefresh() const noexcept { return std::min (momentaryToRefresh, shortTermToRefresh); }

    std::vector<double> ring; // capacity = shortTermLength
    int momentaryLength = 0, shortTermLength = 0;
    int writePos = 0;
    int momentaryTail = 0; // ring position of the sample that leaves the momentary window next
    long long count = 0;
    double momentarySum = 0.0, shortTermSum = 0.0;
    // Fresh sums of the samples pushed since each window's last refresh, and the samples still to
    // come before they hold a whole window.
    double momentaryFresh = 0.0, shortTermFresh = 0.0;
    int momentaryToRefresh = 0, shortTermToRefresh = 0;
    Resummed resummed;
};

// K-weighted loudness meter of BS.1770 / EBU R128 for up to six channels.
// Momentary (400 ms) and short-term (3 s) loudness are reported every 100 ms; while active, each
// reported value is counted into a histogram from which the gated programme loudness and the
// loudness range are recomputed at once. Values are LUFS (range: LU); -70 is the floor and also
// "nothing measured". Every call runs on the caller's thread; nothing here locks or allocates
// once setSampleRate and setBlockSize have run.
class DravoLoudnessModule
{
public:
    DravoLoudnessModule();

    static bool isSupportedRate (double sampleRateHz) noexcept;

    // Loads the K-weighting for the rate, computes the window lengths and restarts the windows.
    // Keeps the histograms and the results. At an unsupported rate nothing is measured.
    void setSampleRate (double sampleRateHz);
    double getSampleRate() const noexcept { return sampleRate; }
    void setBlockSize (int samplesPerBlock);

    // Channel weights follow the channels' roles: LFE excluded, surrounds 1.41, others 1.0.
    // A discrete or unknown layout keeps the index rule 1, 1, 1, 0, 1.41, 1.41.
    void setChannelLayout (const juce::AudioChannelSet& layout);
    const std::array<float, bs1770::maxChannels>& getChannelWeights() const noexcept { return channelWeights; }

    // A change of the flag restarts the windows (filters cleared) but keeps the histograms.
    void setActive (bool shouldBeActive) noexcept;
    bool isActive() const noexcept { return active; }

    // Measures numSamples samples of the buffer's first six channels from startSample.
    void measure (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples) noexcept;
    void measure (const juce::AudioBuffer<float>& buffer) noexcept { measure (buffer, 0, buffer.getNumSamples()); }

    // Starts a new measurement: windows, filters, histograms and the six results.
    void reset() noexcept;

    int getMomentaryBlockLength() const noexcept { return momentaryBlockLength; }
    int getShortTermBlockLength() const noexcept { return shortTermBlockLength; }
    int getHopLength() const noexcept { return hopLength; }

    // Block loudness of a weighted mean square as reported: clamped to [-70, +30] and rounded half up
    // to 0.1.
    static float blockLoudness (double weightedMeanSquare) noexcept;
    // The same loudness unrounded and unclamped, as the histograms gate it: -infinity for silence.
    static double unroundedLoudness (double weightedMeanSquare) noexcept;

    // Loudness of the 400 ms and the 3 s window ending at the last sample measured, rounded like
    // block loudness: the values the meter reports whenever a report falls on that sample. -70 while
    // the window is not yet full, and at an unsupported rate.
    float momentaryLoudnessNow() const noexcept;
    float shortTermLoudnessNow() const noexcept;

    // The blocks counted so far (while active), as the gated results are computed from them: the
    // 400 ms blocks in bins of gatingBinsPerLu, the 3 s blocks in bins of rangeBinsPerLu. Measurements
    // of several programmes combine through them (AlbumLoudness).
    static constexpr int gatingBinsPerLu = 1000;
    static constexpr int rangeBinsPerLu = 10;
    const LoudnessHistogram& getMomentaryHistogram() const noexcept { return momentaryHistogram; }
    const LoudnessHistogram& getShortTermHistogram() const noexcept { return shortTermHistogram; }

    // For the check that no call re-sums a whole window (see OverlapFifo).
    OverlapFifo::Resummed getResummedSamples() const noexcept { return fifo.resummedSamples(); }

    float momentaryLoudness = bs1770::floorLufs;
    float shortTermLoudness = bs1770::floorLufs;
    float programLoudness = bs1770::floorLufs;
    float loudnessRange = bs1770::floorLufs; // -70: no range yet
    float loudnessRangeLow = bs1770::floorLufs;
    float loudnessRangeHigh = bs1770::floorLufs;
    bool momentaryUpdated = false; // the last measure call produced a new momentary value
    bool shortTermUpdated = false;

    // The loudest 400 ms and 3 s windows that ended during the last measure call, evaluated at every
    // sample rather than every 100 ms so that no burst falls between two reported windows.
    // Rounded like block loudness; -70 when no full window ended in the call.
    float momentaryMaxInLastCall = bs1770::floorLufs;
    float shortTermMaxInLastCall = bs1770::floorLufs;

private:
    // Energies are formed for this many samples at a time: enough to amortise the per-run work, small
    // enough to stay in the first-level cache next to the ring's active ends.
    static constexpr int energyChunkLength = 512;

    void restartWindows() noexcept;
    void reportMomentary() noexcept;
    void reportShortTerm() noexcept;
    void computeEnergies (const juce::AudioBuffer<float>& buffer, int numChannels, int startSample,
                          int numSamples) noexcept;

    double sampleRate = 0.0;
    bool supported = false;
    int momentaryBlockLength = 0;
    int shortTermBlockLength = 0;
    int hopLength = 0;
    std::array<float, bs1770::maxChannels> channelWeights{1.0f, 1.0f, 1.0f, 0.0f, 1.41f, 1.41f};
    OverlapFifo fifo;
    // Programme loudness is gated on the blocks' unrounded loudness: in bins of a thousandth of a LU
    // (gatingBinsPerLu), only a block that close to the gate can land on the wrong side of it. The
    // loudness range is read in tenths (rangeBinsPerLu), the resolution it is reported in.
    LoudnessHistogram momentaryHistogram{gatingBinsPerLu}, shortTermHistogram{rangeBinsPerLu};
    std::array<Biquad, bs1770::maxChannels> preFilters, rlbFilters;
    std::array<double, energyChunkLength> energies{};
    int samplesToMomentaryValue = 0; // countdowns to the next reported values
    int samplesToShortTermValue = 0;
    bool active = false;
};
