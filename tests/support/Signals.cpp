/*
 * Builds test signals into juce::AudioBuffers: tone segments, plain sines, seeded uniform noise,
 * and the concatenation of such buffers. Levels go through dbToGain, which maps silenceDb and
 * below to exactly zero. The noise uses Lcg, so every run gets the same samples.
 */
#include "Signals.h"

#include <cmath>
#include <complex>

namespace testsignals
{
juce::AudioBuffer<float> toneSegments (const std::vector<Segment>& segments, double sampleRateHz, int numChannels,
                                       double frequencyHz, const std::vector<double>& channelGainDb)
{
    // Each segment's length is rounded the same way here and in the loop below, so the loop fills
    // the buffer exactly.
    long long total = 0;
    for (const auto& s : segments)
        total += std::llround (s.seconds * sampleRateHz);

    // Channels without a gain entry get unity gain; entries past numChannels are ignored.
    std::vector<double> channelGain ((size_t)numChannels, 1.0);
    for (size_t c = 0; c < channelGain.size() && c < channelGainDb.size(); ++c)
        channelGain[c] = dbToGain (channelGainDb[c]);

    juce::AudioBuffer<float> out (numChannels, (int)total);
    const double omega = 2.0 * juce::MathConstants<double>::pi * frequencyHz / sampleRateHz;
    const std::complex<double> step (std::cos (omega), std::sin (omega));
    // A phase rotator keeps long programmes at several rates quick to make; it is re-anchored to an
    // exact sin/cos now and then, so that its rounding never builds up.
    constexpr long long anchorInterval = 4096;

    std::complex<double> phasor;
    long long n = 0;
    for (const auto& s : segments)
    {
        const auto length = std::llround (s.seconds * sampleRateHz);
        const double amplitude = dbToGain (s.levelDbfs);
        for (long long i = 0; i < length; ++i, ++n)
        {
            // n runs across all segments, so the phase continues from one segment to the next. The
            // first sample anchors the phasor, which starts at zero. At 1 kHz and 48 kHz, omega is
            // about 0.1309 rad per sample.
            if (n % anchorInterval == 0)
                phasor = std::polar (1.0, omega * (double)n);
            const double value = amplitude * phasor.imag();
            phasor *= step;
            for (int c = 0; c < numChannels; ++c)
                out.setSample (c, (int)n, (float)(value * channelGain[(size_t)c]));
        }
    }
    return out;
}

juce::AudioBuffer<float> sine (double frequencyHz, double peakLinear, double seconds, double sampleRateHz,
                               int numChannels, double phaseRadians)
{
    const int length = (int)std::llround (seconds * sampleRateHz);
    juce::AudioBuffer<float> out (numChannels, length);
    for (int i = 0; i < length; ++i)
    {
        const double v =
            peakLinear *
            std::sin (2.0 * juce::MathConstants<double>::pi * frequencyHz * (double)i / sampleRateHz + phaseRadians);
        for (int c = 0; c < numChannels; ++c)
            out.setSample (c, i, (float)v);
    }
    return out;
}

juce::AudioBuffer<float> noise (double rms, double seconds, double sampleRateHz, int numChannels, juce::uint32 seed)
{
    const int length = (int)std::llround (seconds * sampleRateHz);
    juce::AudioBuffer<float> out (numChannels, length);
    // One generator runs through channel 0, then channel 1, so the channels hold different noise.
    // An RMS of 0.1 gives a peak of about 0.173.
    Lcg random{seed};
    const double scale = rms * std::sqrt (3.0); // uniform in [-a, a] has RMS a / sqrt(3)
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < length; ++i)
            out.setSample (c, i, (float)(random.uniform() * scale));
    return out;
}

juce::AudioBuffer<float> concat (const std::vector<juce::AudioBuffer<float>>& parts)
{
    int total = 0, channels = 0;
    for (const auto& p : parts)
    {
        total += p.getNumSamples();
        channels = std::max (channels, p.getNumChannels());
    }
    // The channel count is the largest among the parts. The buffer is cleared first, so a part
    // with fewer channels leaves zeros in the rest.
    juce::AudioBuffer<float> out (channels, total);
    out.clear();
    int pos = 0;
    for (const auto& p : parts)
    {
        for (int c = 0; c < p.getNumChannels(); ++c)
            out.copyFrom (c, pos, p, c, 0, p.getNumSamples());
        pos += p.getNumSamples();
    }
    return out;
}
} // namespace testsignals
