/*
 * Builds signals whose peaks fall between samples or in awkward places, for true-peak tests.
 * fadedSine fades a sine in and out. interSampleTransient synthesises at four times the rate,
 * low-passes with lowPassKernel and decimates. The burst, note and click generators place events
 * at fixed times, using an Lcg seeded per channel. replicate copies a mono result to every
 * channel.
 */
#include "TruePeakSignals.h"

#include "Signals.h"

#include <cmath>
#include <vector>

namespace testsignals
{
namespace
{
constexpr double twoPi = 2.0 * juce::MathConstants<double>::pi;

// Windowed-sinc low-pass (4-term Blackman-Harris window, about 92 dB of stop-band rejection), unity
// gain at DC. cutoff is in cycles per sample.
std::vector<double> lowPassKernel (double cutoff, int length)
{
    std::vector<double> kernel ((size_t)length);
    // For an odd length such as the 801 used here, centre is a whole index, and the t == 0 branch
    // takes the limit 2·cutoff.
    const double centre = (length - 1) / 2.0;
    double sum = 0.0;
    for (int i = 0; i < length; ++i)
    {
        const double t = i - centre;
        const double sinc =
            t == 0.0 ? 2.0 * cutoff : std::sin (twoPi * cutoff * t) / (juce::MathConstants<double>::pi * t);
        // w runs from 0 at the first tap to 1 at the last, so the window tapers both ends.
        const double w = (double)i / (length - 1);
        const double window = 0.35875 - 0.48829 * std::cos (twoPi * w) + 0.14128 * std::cos (2.0 * twoPi * w) -
                              0.01168 * std::cos (3.0 * twoPi * w);
        kernel[(size_t)i] = sinc * window;
        sum += kernel[(size_t)i];
    }
    // Dividing by the sum makes the gain at DC exactly 1, whatever the window took away.
    for (auto& k : kernel)
        k /= sum;
    return kernel;
}

juce::AudioBuffer<float> replicate (const std::vector<double>& mono, int numChannels)
{
    juce::AudioBuffer<float> out (numChannels, (int)mono.size());
    for (int c = 0; c < numChannels; ++c)
        for (size_t i = 0; i < mono.size(); ++i)
            out.setSample (c, (int)i, (float)mono[i]);
    return out;
}
} // namespace

juce::AudioBuffer<float> fadedSine (double cyclesPerSample, double peakLinear, double phaseRadians, double seconds,
                                    double fadeSeconds, double sampleRateHz, int numChannels)
{
    const auto length = (size_t)std::llround (seconds * sampleRateHz);
    const double fadeLength = fadeSeconds * sampleRateHz;
    std::vector<double> mono (length);
    for (size_t i = 0; i < length; ++i)
    {
        // Linear ramps of fadeLength samples at both ends make the first and last samples 0. With
        // a 480-sample ramp, sample 240 is at half level.
        const double fromEnd = (double)(length - 1 - i);
        const double fade = std::min ({1.0, (double)i / fadeLength, fromEnd / fadeLength});
        mono[i] = fade * peakLinear * std::sin (twoPi * cyclesPerSample * (double)i + phaseRadians);
    }
    return replicate (mono, numChannels);
}

juce::AudioBuffer<float> interSampleTransient (double sampleRateHz, int decimationOffset, int numChannels)
{
    constexpr int oversampling = 4;
    // At 48 kHz the tone is 8 kHz and the burst 12 kHz.
    constexpr int tonePeriod = 6 * oversampling;  // fs/6 at the 4x rate
    constexpr int burstPeriod = 4 * oversampling; // fs/4 at the 4x rate
    // -6 dB is about 0.501.
    const double toneAmplitude = std::pow (10.0, -6.0 / 20.0);
    const double fastRate = oversampling * sampleRateHz;

    // The tone's upward zero crossings fall on whole periods since it starts at phase 0.
    const auto insertAt = (long long)std::ceil (1.51 * fastRate / tonePeriod) * tonePeriod;
    // Two seconds plus the burst's own 16 samples, so the tone after the burst still runs to 2 s
    // of tone.
    const auto total = (long long)std::llround (2.0 * fastRate) + burstPeriod;

    std::vector<double> fast ((size_t)total);
    for (long long n = 0; n < total; ++n)
    {
        if (n >= insertAt && n < insertAt + burstPeriod)
            fast[(size_t)n] = std::sin (twoPi * (double)(n - insertAt) / burstPeriod);
        else
        {
            // The tone resumes after the burst where it paused: still a zero crossing, no step.
            const long long toneIndex = n < insertAt ? n : n - burstPeriod;
            fast[(size_t)n] = toneAmplitude * std::sin (twoPi * (double)toneIndex / tonePeriod);
        }
    }

    // Pass band to 0.46 fs, stopped by fs/2 so that nothing aliases in the decimation.
    const auto kernel = lowPassKernel (0.46 / oversampling, 801);
    const auto half = (long long)(kernel.size() / 2);

    std::vector<double> decimated;
    // decimationOffset picks which of the four fast phases become output samples, which moves the
    // burst's peak against the sample grid. At offset 0 and 48 kHz the output has 96004 samples.
    for (long long n = decimationOffset; n < total; n += oversampling)
    {
        double acc = 0.0;
        for (long long j = 0; j < (long long)kernel.size(); ++j)
        {
            // Centred on n by half, so each output is aligned with fast sample n with no filter
            // delay. Samples outside the buffer count as zero.
            const long long source = n + half - j;
            if (source >= 0 && source < total)
                acc += kernel[(size_t)j] * fast[(size_t)source];
        }
        decimated.push_back (acc);
    }
    return replicate (decimated, numChannels);
}

juce::AudioBuffer<float> decayingNoiseBursts (double sampleRateHz, int numChannels, juce::uint32 seed)
{
    struct Burst
    {
        double silenceBefore, decaySeconds, length, levelDb;
    };
    // Very short to long decays, gaps from nothing to more than the longest release, level jumps in
    // both directions, and a last burst that stops while still loud.
    const Burst bursts[] = {
        {0.010, 0.030, 0.20, 0.0},  {0.050, 0.005, 0.05, -3.0}, {0.000, 0.080, 0.30, -12.0},
        {0.000, 0.020, 0.10, 0.0},  {1.000, 0.150, 0.40, 0.0},  {0.120, 0.003, 0.02, -1.0},
        {0.300, 0.200, 0.25, -6.0}, {0.002, 0.010, 0.06, 0.0},  {0.400, 0.300, 0.04, 0.0},
    };

    // These silences and lengths add up to 3.302 s.
    double seconds = 0.0;
    for (const auto& b : bursts)
        seconds += b.silenceBefore + b.length;
    const int total = (int)std::ceil (seconds * sampleRateHz);

    juce::AudioBuffer<float> out (numChannels, total);
    out.clear();
    for (int c = 0; c < numChannels; ++c)
    {
        // Channels get seeds 977 apart, so each has its own noise.
        Lcg random{seed + 977u * (juce::uint32)c};
        double start = 0.0;
        for (const auto& b : bursts)
        {
            start += b.silenceBefore;
            // Start times add up in seconds and are rounded per burst, so rounding does not build
            // up from one burst to the next.
            const int first = (int)std::llround (start * sampleRateHz);
            const int length = (int)std::llround (b.length * sampleRateHz);
            const double level = std::pow (10.0, b.levelDb / 20.0);
            // Samples past total are dropped.
            for (int i = 0; i < length && first + i < total; ++i)
            {
                // The first sample of every burst sits at the burst's full level.
                const double value = i == 0 ? 1.0 : random.uniform();
                // decaySeconds is the time constant. The last burst, 0.04 s long with a 0.3 s
                // decay, ends near 0.875 of its level, about -1.2 dB.
                const double envelope = level * std::exp (-(double)i / (b.decaySeconds * sampleRateHz));
                out.setSample (c, first + i, (float)(envelope * value));
            }
            start += b.length;
        }
    }
    return out;
}

juce::AudioBuffer<float> pluckedNotes (double sampleRateHz, int numChannels, juce::uint32 seed)
{
    struct Note
    {
        double silenceBefore, fundamentalHz, decaySeconds, length;
    };
    const Note notes[] = {
        {0.000, 82.41, 0.60, 0.50},  {0.000, 196.0, 0.40, 0.35},  {0.100, 440.0, 0.30, 0.30},
        {1.000, 1318.5, 0.25, 0.30}, {0.000, 3520.0, 0.15, 0.20}, {0.050, 110.0, 0.80, 0.15},
    };

    double seconds = 0.0;
    for (const auto& n : notes)
        seconds += n.silenceBefore + n.length;
    // The notes add up to 2.95 s.
    const int total = (int)std::ceil (seconds * sampleRateHz);

    juce::AudioBuffer<float> out (numChannels, total);
    out.clear();
    for (int c = 0; c < numChannels; ++c)
    {
        Lcg random{seed + 131u * (juce::uint32)c};
        double start = 0.0;
        for (const auto& n : notes)
        {
            start += n.silenceBefore;
            const int first = (int)std::llround (start * sampleRateHz);
            const int length = (int)std::llround (n.length * sampleRateHz);
            // Harmonics stop below 0.45 × rate. At 48 kHz, 3520 Hz gets 6 harmonics, the highest
            // at 21120 Hz, and 82.41 Hz gets 262.
            const int harmonics = (int)(0.45 * sampleRateHz / n.fundamentalHz);

            for (int k = 1; k <= harmonics; ++k)
            {
                const double amplitude = 1.0 / k;
                // Higher harmonics die faster: the third decays twice as fast as the fundamental.
                const double decay = n.decaySeconds / (1.0 + 0.5 * (k - 1)); // bright attack, dull ring
                // Each harmonic gets a random start phase in [-π, π) from the channel's generator.
                const double phase = juce::MathConstants<double>::pi * random.uniform();
                const double step = twoPi * k * n.fundamentalHz / sampleRateHz;
                for (int i = 0; i < length && first + i < total; ++i)
                {
                    const double value = amplitude * std::exp (-(double)i / (decay * sampleRateHz)) *
                                         std::sin (step * (double)i + phase);
                    // Harmonics are summed into the buffer, which is why it is cleared first.
                    out.getWritePointer (c)[first + i] += (float)value;
                }
            }
            start += n.length;
        }
    }
    return out;
}
// Places full-scale clicks of one or two samples, first on a quiet noise bed and then in silence.
// Some clicks come a few milliseconds apart and some land on a single channel.
juce::AudioBuffer<float> isolatedClicks (double sampleRateHz, int numChannels, juce::uint32 seed)
{
    struct Click
    {
        double atSeconds;
        int width;   // samples at full scale
        int channel; // -1: every channel
        float sign;
    };
    const double seconds = 1.0;
    const int total = (int)std::llround (seconds * sampleRateHz);
    const double bedEnd = 0.5; // noise bed first, then digital silence
    const Click clicks[] = {
        {0.050, 1, -1, 1.0f}, {0.052, 1, 0, -1.0f}, {0.200, 2, -1, 1.0f},
        {0.201, 1, 1, -1.0f}, {0.600, 1, -1, 1.0f}, {0.800, 2, 0, -1.0f},
    };

    juce::AudioBuffer<float> out (numChannels, total);
    out.clear();
    // -30 dB is about 0.0316. The bed fills the first 0.5 s, followed by digital silence.
    const double bedLevel = std::pow (10.0, -30.0 / 20.0);
    for (int c = 0; c < numChannels; ++c)
    {
        Lcg random{seed + 53u * (juce::uint32)c};
        for (int i = 0; i < (int)std::llround (bedEnd * sampleRateHz); ++i)
            out.setSample (c, i, (float)(bedLevel * random.uniform()));
    }
    // At 48 kHz the clicks at 0.050 and 0.052 s are 96 samples apart, and those at 0.200 and 0.201
    // s are 48 apart. A click meant for channel 1 is skipped in a mono buffer.
    for (const auto& click : clicks)
    {
        const int first = (int)std::llround (click.atSeconds * sampleRateHz);
        for (int c = 0; c < numChannels; ++c)
            if (click.channel < 0 || click.channel == c)
                for (int i = 0; i < click.width; ++i)
                    out.setSample (c, first + i, click.sign);
    }
    // Each channel's very last sample is +1, a peak at the end of the buffer.
    for (int c = 0; c < numChannels; ++c)
        out.setSample (c, total - 1, 1.0f);
    return out;
}
} // namespace testsignals
