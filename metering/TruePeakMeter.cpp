#include "TruePeakMeter.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define VOLANTRA_TRUE_PEAK_SSE2 1
#else
#define VOLANTRA_TRUE_PEAK_SSE2 0
#endif

namespace
{
// The example interpolator of ITU-R BS.1770 Annex 2: a 48-tap low-pass for 4x oversampling, listed
// as its four polyphase components (phase p holds taps p, p + 4, ..., p + 44). The filter is
// symmetric, so phase 3 is phase 0 reversed and phase 2 is phase 1 reversed.
constexpr double annex2Phases[4][TruePeakMeter::historyLength] = {
    {0.0017089843750, 0.0109863281250, -0.0196533203125, 0.0332031250000, -0.0594482421875, 0.1373291015625,
     0.9721679687500, -0.1022949218750, 0.0476074218750, -0.0266113281250, 0.0148925781250, -0.0083007812500},
    {-0.0291748046875, 0.0292968750000, -0.0517578125000, 0.0891113281250, -0.1665039062500, 0.4650878906250,
     0.7797851562500, -0.2003173828125, 0.1015625000000, -0.0582275390625, 0.0330810546875, -0.0189208984375},
    {-0.0189208984375, 0.0330810546875, -0.0582275390625, 0.1015625000000, -0.2003173828125, 0.7797851562500,
     0.4650878906250, -0.1665039062500, 0.0891113281250, -0.0517578125000, 0.0292968750000, -0.0291748046875},
    {-0.0083007812500, 0.0148925781250, -0.0266113281250, 0.0476074218750, -0.1022949218750, 0.9721679687500,
     0.1373291015625, -0.0594482421875, 0.0332031250000, -0.0196533203125, 0.0109863281250, 0.0017089843750},
};

// Every configuration looks at the signal at least 176.4 thousand times a second (4x of 44.1 kHz,
// 2x of 88.2 kHz, or the samples themselves), which keeps the worst miss on a 20 kHz tone the same
// in all of them.
constexpr double twoTimesFromHz = 88200.0;
constexpr double samplePeakFromHz = 176400.0;

// The interpolated points of every phase lie between the samples 5 and 6 steps back (the centre of
// the 48-tap filter is 23.5 taps at the 4x rate), so those two samples bound the estimate from below.
constexpr int newerCentreTap = 5;
constexpr int olderCentreTap = 6;

using TapTable = std::array<std::array<double, 4>, TruePeakMeter::historyLength>;

// h points at the newest of twelve contiguous history values, newest first. Each phase keeps two
// partial sums (even and odd taps), which halves the chain of dependent additions; the phases are
// the SIMD lanes, so the SSE2 and the portable forms add in the same order and agree to the bit.
template <int phases> inline double estimateFromHistory (const double* h, const TapTable& taps) noexcept
{
    static_assert (phases == 2 || phases == 4, "the interpolator runs 2 or 4 phases");
#if VOLANTRA_TRUE_PEAK_SSE2
    __m128d even01 = _mm_setzero_pd(), odd01 = _mm_setzero_pd();
    __m128d even23 = _mm_setzero_pd(), odd23 = _mm_setzero_pd();
    for (int k = 0; k < TruePeakMeter::historyLength; k += 2)
    {
        const __m128d newer = _mm_set1_pd (h[k]);
        const __m128d older = _mm_set1_pd (h[k + 1]);
        const double* evenTaps = taps[(size_t)k].data();
        const double* oddTaps = taps[(size_t)k + 1].data();
        even01 = _mm_add_pd (even01, _mm_mul_pd (_mm_loadu_pd (evenTaps), newer));
        odd01 = _mm_add_pd (odd01, _mm_mul_pd (_mm_loadu_pd (oddTaps), older));
        if constexpr (phases == 4)
        {
            even23 = _mm_add_pd (even23, _mm_mul_pd (_mm_loadu_pd (evenTaps + 2), newer));
            odd23 = _mm_add_pd (odd23, _mm_mul_pd (_mm_loadu_pd (oddTaps + 2), older));
        }
    }

    const __m128d signBit = _mm_set1_pd (-0.0);
    __m128d peak = _mm_andnot_pd (signBit, _mm_add_pd (even01, odd01));
    if constexpr (phases == 4)
        peak = _mm_max_pd (peak, _mm_andnot_pd (signBit, _mm_add_pd (even23, odd23)));
    static_assert (olderCentreTap == newerCentreTap + 1, "the two centre samples are loaded as one pair");
    peak = _mm_max_pd (peak, _mm_andnot_pd (signBit, _mm_loadu_pd (h + newerCentreTap)));
    peak = _mm_max_sd (peak, _mm_unpackhi_pd (peak, peak));
    return _mm_cvtsd_f64 (peak);
#else
    double even[phases] = {}, odd[phases] = {};
    for (int k = 0; k < TruePeakMeter::historyLength; k += 2)
        for (int p = 0; p < phases; ++p)
        {
            even[p] += taps[(size_t)k][(size_t)p] * h[k];
            odd[p] += taps[(size_t)k + 1][(size_t)p] * h[k + 1];
        }

    double peak = std::max (std::abs (h[newerCentreTap]), std::abs (h[olderCentreTap]));
    for (int p = 0; p < phases; ++p)
        peak = std::max (peak, std::abs (even[p] + odd[p]));
    return peak;
#endif
}

// Pushes x in front of a doubled history; returns the new head.
inline int pushSample (double* history, int head, double x) noexcept
{
    head = (head == 0 ? TruePeakMeter::historyLength : head) - 1;
    history[head] = x;
    history[head + TruePeakMeter::historyLength] = x;
    return head;
}

template <int phases>
float blockPeak (const float* input, int numSamples, double* history, int& head, const TapTable& taps) noexcept
{
    double peak = 0.0;
    int h = head;
    for (int i = 0; i < numSamples; ++i)
    {
        h = pushSample (history, h, (double)input[i]);
        peak = std::max (peak, estimateFromHistory<phases> (history + h, taps));
    }
    head = h;
    return (float)peak;
}
} // namespace

TruePeakMeter::TruePeakMeter()
{
    channelPeaks.fill (bs1770::floorLufs);
}

void TruePeakMeter::prepare (double sampleRateHz, int blockSize)
{
    // Estimation runs straight from the caller's buffer, so the block size needs no storage.
    juce::ignoreUnused (blockSize);

    if (sampleRateHz == sampleRate)
        return;

    sampleRate = sampleRateHz;
    configureFor (sampleRateHz);
}

void TruePeakMeter::configureFor (double rateHz) noexcept
{
    // A rate that is not a positive number says nothing about the band: keep what was loaded.
    if (!(rateHz > 0.0))
        return;

    // Standard phases in evaluation order. At 2x, the points at a quarter and three quarters of the
    // way between the two centre samples.
    static constexpr int fourTimesRows[maxPhases] = {0, 1, 2, 3};
    static constexpr int twoTimesRows[maxPhases] = {1, 3, 0, 0};

    const int* rows = fourTimesRows;
    int count = 4;
    if (rateHz >= samplePeakFromHz)
        count = 0;
    else if (rateHz >= twoTimesFromHz)
    {
        rows = twoTimesRows;
        count = 2;
    }

    for (int k = 0; k < historyLength; ++k)
        for (int r = 0; r < maxPhases; ++r)
            taps[(size_t)k][(size_t)r] = r < count ? annex2Phases[rows[r]][k] : 0.0;

    phaseCount = count;
}

float TruePeakMeter::estimateSample (float x, int channel) noexcept
{
    jassert (channel >= 0 && channel < bs1770::maxChannels);

    if (phaseCount == 0)
        return std::abs (x);

    auto* history = histories[(size_t)channel].data();
    auto& head = heads[(size_t)channel];
    head = pushSample (history, head, (double)x);

    const double peak =
        phaseCount == 4 ? estimateFromHistory<4> (history + head, taps) : estimateFromHistory<2> (history + head, taps);
    return (float)peak;
}

void TruePeakMeter::process (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples) noexcept
{
    jassert (startSample >= 0 && numSamples >= 0 && startSample + numSamples <= buffer.getNumSamples());

    const int numChannels = std::min (buffer.getNumChannels(), bs1770::maxChannels);
    for (int c = 0; c < numChannels; ++c)
    {
        float peak = 0.0f;
        if (numSamples > 0)
        {
            const float* input = buffer.getReadPointer (c, startSample);
            auto* history = histories[(size_t)c].data();
            auto& head = heads[(size_t)c];

            if (phaseCount == 4)
                peak = blockPeak<4> (input, numSamples, history, head, taps);
            else if (phaseCount == 2)
                peak = blockPeak<2> (input, numSamples, history, head, taps);
            else
                peak = buffer.getMagnitude (c, startSample, numSamples);
        }

        // An infinite sample (or a peak past the largest float) reads as the largest float, so the
        // reading stays a number; a NaN reads as nothing.
        if (peak > std::numeric_limits<float>::max())
            peak = std::numeric_limits<float>::max();
        else if (!(peak >= 0.0f))
            peak = 0.0f;
        // Digital silence gives negative infinity; consumers compare against their own floor.
        channelPeaks[(size_t)c] = 20.0f * std::log10 (peak);
    }
}

void TruePeakMeter::reset() noexcept
{
    for (auto& history : histories)
        history.fill (0.0);
}
