#include "OversampledPeakMeter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

// The hot loops are built twice, for AVX2 and for the baseline, and the loader picks one for the
// machine. Both add the same products in the same order (no fused multiply-add in either), so every
// machine reads the same peak to the bit. Sanitizer builds take the baseline only: the loader runs the
// clone resolver before the sanitizer's runtime is up, and the instrumented resolver crashes.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__) &&                \
    !defined(__SANITIZE_ADDRESS__)
#define VOLANTRA_PEAK_CLONES __attribute__ ((target_clones ("avx2", "default")))
#else
#define VOLANTRA_PEAK_CLONES
#endif

// The vector helpers below are internal and always inlined, so the calling convention of a 32-byte
// vector (which differs with and without AVX) never matters.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wpsabi"
#elif defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace
{
// Eight phases of the second stage at once: one register with AVX, two with SSE.
typedef float Lanes __attribute__ ((vector_size (32)));

constexpr int maxHalfBandTaps = OversampledPeakMeter::referenceHalfBandTaps;
constexpr int polyphaseTaps = OversampledPeakMeter::polyphaseTaps;
constexpr int secondStagePhases = OversampledPeakMeter::oversampling / 2;

// Kaiser windows: beta 7 keeps both stages' stop bands near 70 dB, so neither the image of the
// first stage nor the ripple of either moves a peak by more than about 0.005 dB in the flat band.
constexpr double halfBandBeta = 7.0;
constexpr double polyphaseBeta = 7.0;
// The side chain may read a peak a little high but must not miss it: a low beta narrows the short
// filter's transition (so content close to the Nyquist frequency is seen) at the cost of ripple and
// some image, which read near-Nyquist peaks up to a few percent high.
constexpr double sideChainHalfBandBeta = 3.0;

double besselI0 (double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 60; ++k)
    {
        const double factor = x / (2.0 * k);
        term *= factor * factor;
        sum += term;
    }
    return sum;
}

// Windowed sinc at offset tau (in samples of the rate being interpolated), window half-width halfWidth.
double windowedSinc (double tau, double halfWidth, double beta)
{
    const double r = tau / halfWidth;
    if (std::abs (r) >= 1.0)
        return 0.0;
    const double nearest = std::round (tau);
    if (tau == nearest && nearest != 0.0)
        return 0.0; // an exact zero of the sinc, not a rounding residue
    const double sinc =
        tau == 0.0 ? 1.0 : std::sin (juce::MathConstants<double>::pi * tau) / (juce::MathConstants<double>::pi * tau);
    return sinc * besselI0 (beta * std::sqrt (1.0 - r * r)) / besselI0 (beta);
}

struct Taps
{
    // halfBand[t] (t < halfBandLength) weighs the input t samples back; the sum is the midpoint
    // between the inputs halfBandLength / 2 and halfBandLength / 2 - 1 back.
    int halfBandLength = 0;
    alignas (32) std::array<float, maxHalfBandTaps> halfBand{};
    // phases[t][p] weighs the doubled-rate value t steps back; lane p gives the point p/8 of a step
    // after the value 6 steps back (lane 0 is that value itself).
    std::array<Lanes, polyphaseTaps> phases{};
    // No point of a step exceeds the largest magnitude in its window times this: the largest sum of
    // absolute taps of any phase, with a margin for the rounding of the float sums.
    float stepGain = 0.0f;
};

Taps makeTaps (int halfBandTaps)
{
    Taps taps;
    taps.halfBandLength = halfBandTaps;
    double sum = 0.0;
    std::array<double, maxHalfBandTaps> halfBand{};
    for (int t = 0; t < halfBandTaps; ++t)
    {
        halfBand[(size_t)t] = windowedSinc (
            t - (halfBandTaps - 1) / 2.0, halfBandTaps / 2.0,
            halfBandTaps == OversampledPeakMeter::sideChainHalfBandTaps ? sideChainHalfBandBeta : halfBandBeta);
        sum += halfBand[(size_t)t];
    }
    // Unity gain at DC, so a constant reads as itself.
    for (int t = 0; t < halfBandTaps; ++t)
        taps.halfBand[(size_t)t] = (float)(halfBand[(size_t)t] / sum);

    for (int p = 0; p < secondStagePhases; ++p)
    {
        std::array<double, polyphaseTaps> phase{};
        double phaseSum = 0.0;
        for (int t = 0; t < polyphaseTaps; ++t)
        {
            const double tau = t - polyphaseTaps / 2 + (double)p / secondStagePhases;
            phase[(size_t)t] = windowedSinc (tau, polyphaseTaps / 2.0, polyphaseBeta);
            phaseSum += phase[(size_t)t];
        }
        for (int t = 0; t < polyphaseTaps; ++t)
            taps.phases[(size_t)t][p] = (float)(phase[(size_t)t] / phaseSum);
    }

    double largestAbsoluteSum = 0.0;
    for (int p = 0; p < secondStagePhases; ++p)
    {
        double absoluteSum = 0.0;
        for (int t = 0; t < polyphaseTaps; ++t)
            absoluteSum += std::abs ((double)taps.phases[(size_t)t][p]);
        largestAbsoluteSum = std::max (largestAbsoluteSum, absoluteSum);
    }
    taps.stepGain = (float)(largestAbsoluteSum * (1.0 + 1.0e-4));
    return taps;
}

const Taps& interpolatorTaps (int halfBandTaps)
{
    static const Taps reference = makeTaps (OversampledPeakMeter::referenceHalfBandTaps);
    static const Taps sideChain = makeTaps (OversampledPeakMeter::sideChainHalfBandTaps);
    return halfBandTaps == OversampledPeakMeter::sideChainHalfBandTaps ? sideChain : reference;
}

inline Lanes load (const float* p) noexcept
{
    Lanes v;
    std::memcpy (&v, p, sizeof v);
    return v;
}

inline void store (float* p, Lanes v) noexcept
{
    std::memcpy (p, &v, sizeof v);
}

inline Lanes magnitude (Lanes v) noexcept
{
    return v < 0.0f ? -v : v;
}

inline Lanes larger (Lanes a, Lanes b) noexcept
{
    return a > b ? a : b;
}

typedef int LaneIndices __attribute__ ((vector_size (32)));

inline float largestLane (Lanes v) noexcept
{
#if defined(__clang__) // clang spells GCC's lane shuffle differently
    v = larger (v, __builtin_shufflevector (v, v, 4, 5, 6, 7, 0, 1, 2, 3));
    v = larger (v, __builtin_shufflevector (v, v, 2, 3, 0, 1, 6, 7, 4, 5));
    v = larger (v, __builtin_shufflevector (v, v, 1, 0, 3, 2, 5, 4, 7, 6));
#else
    v = larger (v, __builtin_shuffle (v, LaneIndices{4, 5, 6, 7, 0, 1, 2, 3}));
    v = larger (v, __builtin_shuffle (v, LaneIndices{2, 3, 0, 1, 6, 7, 4, 5}));
    v = larger (v, __builtin_shuffle (v, LaneIndices{1, 0, 3, 2, 5, 4, 7, 6}));
#endif
    return v[0];
}

// Samples handled per pass of the loops below; their working copies live on the stack.
constexpr int chunkSamples = 256;
constexpr int maxInputLead = maxHalfBandTaps - 1; // history samples in front of a chunk, at most
constexpr int doubledLead = polyphaseTaps - 1;    // history values in front of a chunk's doubled stream

// One chunk of one channel, laid out so that every value is written well before it is read again:
// the inputs after their history, the midpoints, and the doubled stream after its history.
struct Chunk
{
    alignas (32) float input[maxInputLead + chunkSamples + 8];
    alignas (32) float midpoints[chunkSamples + 8];
    alignas (32) float doubled[doubledLead + 2 * chunkSamples];
};

// Copies the history and n samples (zeros for a null pointer) into the chunk, computes the
// midpoints of the half-band stage and the doubled stream, and leaves the new history behind.
__attribute__ ((always_inline)) inline void prepareChunk (Chunk& chunk, float* inputHistory, float* doubledHistory,
                                                          const float* samples, int n, const Taps& taps) noexcept
{
    const int halfBandTaps = taps.halfBandLength;
    const int inputLead = halfBandTaps - 1;
    std::memcpy (chunk.input, inputHistory, sizeof (float) * (size_t)inputLead);
    if (samples != nullptr)
        std::memcpy (chunk.input + inputLead, samples, sizeof (float) * (size_t)n);
    else
        std::memset (chunk.input + inputLead, 0, sizeof (float) * (size_t)n);
    std::memset (chunk.input + inputLead + n, 0, sizeof (float) * 8);

    // Eight midpoints at a time: the one for sample i uses the window from input[i] on, oldest first.
    for (int i = 0; i < n; i += 8)
    {
        const float* window = chunk.input + i;
        Lanes sumA = taps.halfBand[halfBandTaps - 1] * load (window);
        Lanes sumB = taps.halfBand[halfBandTaps - 2] * load (window + 1);
        for (int t = 2; t < halfBandTaps; t += 2)
        {
            sumA += taps.halfBand[(size_t)(halfBandTaps - 1 - t)] * load (window + t);
            sumB += taps.halfBand[(size_t)(halfBandTaps - 2 - t)] * load (window + t + 1);
        }
        store (chunk.midpoints + i, sumA + sumB);
    }

    // The doubled stream: each sample halfBandTaps / 2 back, then the midpoint after it.
    std::memcpy (chunk.doubled, doubledHistory, sizeof (float) * doubledLead);
    for (int i = 0; i < n; ++i)
    {
        chunk.doubled[doubledLead + 2 * i] = chunk.input[i + inputLead - halfBandTaps / 2];
        chunk.doubled[doubledLead + 2 * i + 1] = chunk.midpoints[i];
    }

    std::memcpy (inputHistory, chunk.input + n, sizeof (float) * (size_t)inputLead);
    std::memcpy (doubledHistory, chunk.doubled + 2 * n, sizeof (float) * doubledLead);
}

// Magnitudes of the eight points of the step that starts 6 values before the doubled-rate value
// at newest (the window reaches polyphaseTaps - 1 values further back).
__attribute__ ((always_inline)) inline Lanes interpolateStep (const float* newest, const Taps& taps) noexcept
{
    Lanes even = taps.phases[0] * newest[0];
    Lanes odd = taps.phases[1] * newest[-1];
    for (int t = 2; t < polyphaseTaps; t += 2)
    {
        even += taps.phases[(size_t)t] * newest[-t];
        odd += taps.phases[(size_t)t + 1] * newest[-t - 1];
    }
    return magnitude (even + odd);
}

// Largest magnitude in the window of the doubled-rate value at newest.
__attribute__ ((always_inline)) inline float largestInWindow (const float* newest) noexcept
{
    static_assert (polyphaseTaps == 12, "two overlapping loads of eight cover the window");
    return largestLane (larger (magnitude (load (newest - 11)), magnitude (load (newest - 7))));
}

VOLANTRA_PEAK_CLONES void estimateRun (const Taps& taps, float* inputHistory, float* doubledHistory,
                                       const float* samples, float* estimates, int numSamples)
{
    Chunk chunk;
    for (int done = 0; done < numSamples;)
    {
        const int n = std::min (chunkSamples, numSamples - done);
        prepareChunk (chunk, inputHistory, doubledHistory, samples + done, n, taps);
        const float* newest = chunk.doubled + doubledLead;
        for (int i = 0; i < n; ++i, newest += 2)
            estimates[done + i] =
                largestLane (larger (interpolateStep (newest, taps), interpolateStep (newest + 1, taps)));
        done += n;
    }
}

// Raises peak to the largest point of the run. A step whose bound (Taps::stepGain) does not exceed
// the peak cannot raise it, so it is skipped: the result is the same to the bit, and passages below
// the peak so far cost little more than the first stage.
VOLANTRA_PEAK_CLONES float peakOfRun (const Taps& taps, float* inputHistory, float* doubledHistory,
                                      const float* samples, int numSamples, float peak)
{
    Chunk chunk;
    for (int done = 0; done < numSamples;)
    {
        const int n = std::min (chunkSamples, numSamples - done);
        prepareChunk (chunk, inputHistory, doubledHistory, samples != nullptr ? samples + done : nullptr, n, taps);
        const float* newest = chunk.doubled + doubledLead;
        for (int k = 0; k < 2 * n; ++k, ++newest)
        {
            if (largestInWindow (newest) * taps.stepGain > peak)
            {
                const float stepPeak = largestLane (interpolateStep (newest, taps));
                peak = stepPeak > peak ? stepPeak : peak;
            }
        }
        done += n;
    }
    return peak;
}
} // namespace

OversampledPeakMeter::OversampledPeakMeter (int halfBandTapsToUse)
    : halfBandTaps (halfBandTapsToUse == sideChainHalfBandTaps ? sideChainHalfBandTaps : referenceHalfBandTaps)
{
    interpolatorTaps (halfBandTaps); // builds the shared tables now, not on the first sample
    reset();
}

void OversampledPeakMeter::reset() noexcept
{
    for (auto& h : histories)
    {
        h.input.fill (0.0f);
        h.doubled.fill (0.0f);
    }
    peaks.fill (0.0f);
}

float OversampledPeakMeter::estimateSample (float x, int channel) noexcept
{
    float estimate = 0.0f;
    estimateBlock (&x, &estimate, 1, channel);
    return estimate;
}

void OversampledPeakMeter::estimateBlock (const float* samples, float* estimates, int numSamples, int channel) noexcept
{
    jassert (channel >= 0 && channel < maxChannels);
    auto& h = histories[(size_t)channel];
    estimateRun (interpolatorTaps (halfBandTaps), h.input.data(), h.doubled.data(), samples, estimates, numSamples);
}

void OversampledPeakMeter::process (const float* const* channels, int numChannels, int numSamples) noexcept
{
    for (int c = 0; c < std::min (numChannels, maxChannels); ++c)
    {
        auto& h = histories[(size_t)c];
        // A NaN never compares larger, so it cannot stick as the peak.
        peaks[(size_t)c] = peakOfRun (interpolatorTaps (halfBandTaps), h.input.data(), h.doubled.data(), channels[c],
                                      numSamples, peaks[(size_t)c]);
    }
}

void OversampledPeakMeter::process (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples) noexcept
{
    jassert (startSample >= 0 && numSamples >= 0 && startSample + numSamples <= buffer.getNumSamples());
    const float* channels[maxChannels]{};
    const int numChannels = std::min (buffer.getNumChannels(), maxChannels);
    for (int c = 0; c < numChannels; ++c)
        channels[c] = buffer.getReadPointer (c, startSample);
    process (channels, numChannels, numSamples);
}

void OversampledPeakMeter::flush (int numChannels) noexcept
{
    const float* silence[maxChannels]{}; // a null channel reads as zeros
    process (silence, numChannels, getFlushSamples());
}

float OversampledPeakMeter::getPeakDbtp() const noexcept
{
    const float peak = *std::max_element (peaks.begin(), peaks.end());
    return peak > 0.0f ? 20.0f * std::log10 (peak) : -std::numeric_limits<float>::infinity();
}

float OversampledPeakMeter::measureDbtp (const juce::AudioBuffer<float>& signal)
{
    OversampledPeakMeter meter;
    meter.process (signal, 0, signal.getNumSamples());
    meter.flush (signal.getNumChannels());
    return meter.getPeakDbtp();
}
