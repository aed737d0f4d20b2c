/*
 * Synthesises the limiter test materials and holds the table of rows they are checked on. Each
 * material has its own generator in the anonymous namespace. Noise-based generators seed Lcg per
 * channel, so channels differ but every run is the same. All generators but the square scale their
 * buffer so the largest sample magnitude across all channels is 1. make and name switch on
 * Material, rows returns a table built once, and describe formats a row for test output.
 */
#include "LimiterCases.h"

#include "Signals.h"
#include "TruePeakSignals.h"

#include <cmath>

namespace limitercases
{
namespace
{
using testsignals::Lcg;
constexpr double twoPi = 2.0 * juce::MathConstants<double>::pi;

juce::AudioBuffer<float> drums (double rateHz, int numChannels)
{
    // Four bars at 120 bpm of eighth notes: kick on 1 and 3, snare on 2 and 4, hats on every eighth.
    const double eighth = 0.25;
    const int steps = 16;
    // 16 eighths of 0.25 s make 4 s, plus 0.5 s for the last hits to decay; at 48 kHz this is
    // 216000 samples.
    const int total = (int)std::ceil ((steps * eighth + 0.5) * rateHz);
    juce::AudioBuffer<float> out (numChannels, total);
    out.clear();
    for (int c = 0; c < numChannels; ++c)
    {
        // Seeds 101, 108, 115… per channel.
        Lcg random{101u + 7u * (juce::uint32)c};
        float* x = out.getWritePointer (c);
        for (int step = 0; step < steps; ++step)
        {
            // Step starts are rounded to whole samples; at 48 kHz step 3 starts at 36000.
            const int first = (int)std::llround (step * eighth * rateHz);
            // Kicks fall on steps 0, 4, 8 and 12, snares on 2, 6, 10 and 14.
            const int beat = step % 4;
            if (beat == 0)
            {
                // Kick: a sine falling from 150 to 50 Hz, starting at its crest.
                double phase = juce::MathConstants<double>::halfPi;
                // The second bound keeps the decays of late hits inside the buffer.
                for (int i = 0; i < (int)(0.35 * rateHz) && first + i < total; ++i)
                {
                    const double t = i / rateHz;
                    // The instantaneous frequency starts at 150 Hz and settles toward 50 Hz with a
                    // 40 ms time constant. Phase is accumulated, so the sweep has no jumps.
                    phase += twoPi * (50.0 + 100.0 * std::exp (-t / 0.04)) / rateHz;
                    x[first + i] += (float)(0.8 * std::exp (-t / 0.12) * std::sin (phase));
                }
            }
            if (beat == 2)
            {
                // Snare: noise and a 190 Hz body.
                for (int i = 0; i < (int)(0.25 * rateHz) && first + i < total; ++i)
                {
                    const double t = i / rateHz;
                    x[first + i] += (float)(0.55 * std::exp (-t / 0.06) * random.uniform() +
                                            0.3 * std::exp (-t / 0.03) * std::sin (twoPi * 190.0 * t));
                }
            }
            // Hats: first-difference noise (bright), very short.
            double previous = 0.0;
            // Hats on even steps play louder than those on odd steps.
            const double hatLevel = step % 2 == 0 ? 0.35 : 0.2;
            for (int i = 0; i < (int)(0.05 * rateHz) && first + i < total; ++i)
            {
                const double white = random.uniform();
                // The difference of successive noise samples tilts the spectrum toward the highs.
                x[first + i] += (float)(hatLevel * std::exp (-(i / rateHz) / 0.012) * 0.5 * (white - previous));
                previous = white;
            }
        }
    }
    // The 1e-9 floor keeps an all-silent buffer from causing a division by zero.
    out.applyGain (1.0f / std::max (1.0e-9f, out.getMagnitude (0, total)));
    return out;
}

juce::AudioBuffer<float> tremoloPink (double rateHz, int numChannels)
{
    const int total = (int)std::llround (4.0 * rateHz);
    juce::AudioBuffer<float> out (numChannels, total);
    for (int c = 0; c < numChannels; ++c)
    {
        Lcg random{211u + 13u * (juce::uint32)c};
        // Paul Kellet's economy pink filter over white noise.
        double b0 = 0.0, b1 = 0.0, b2 = 0.0;
        for (int i = 0; i < total; ++i)
        {
            const double white = random.uniform();
            b0 = 0.99765 * b0 + white * 0.0990460;
            b1 = 0.96300 * b1 + white * 0.2965164;
            b2 = 0.57000 * b2 + white * 1.0526913;
            const double pink = b0 + b1 + b2 + white * 0.1848;
            // sin² of π·6·t repeats every 1/6 s, a 6 Hz tremolo that falls to zero in each cycle.
            const double tremolo = std::pow (std::sin (juce::MathConstants<double>::pi * 6.0 * i / rateHz), 2.0);
            out.setSample (c, i, (float)(0.2 * pink * tremolo));
        }
    }
    out.applyGain (1.0f / std::max (1.0e-9f, out.getMagnitude (0, total)));
    return out;
}

juce::AudioBuffer<float> pluckedProgram (double rateHz, int numChannels)
{
    const auto notes = testsignals::pluckedNotes (rateHz, numChannels);
    // The notes play twice back to back, so the buffer is twice their length.
    juce::AudioBuffer<float> out (numChannels, 2 * notes.getNumSamples());
    for (int c = 0; c < numChannels; ++c)
    {
        out.copyFrom (c, 0, notes, c, 0, notes.getNumSamples());
        out.copyFrom (c, notes.getNumSamples(), notes, c, 0, notes.getNumSamples());
    }
    out.applyGain (1.0f / std::max (1.0e-9f, out.getMagnitude (0, out.getNumSamples())));
    return out;
}

juce::AudioBuffer<float> nyquistBurst (double rateHz, int numChannels)
{
    // Over a bed 30 dB down: bursts of a 0.45 fs tone with noise between 0.40 and 0.45 fs, with
    // 1 ms raised-cosine edges (short, but without a step that would spread below the band).
    const int total = (int)std::llround (3.0 * rateHz);
    // An 80 ms burst every 400 ms gives eight bursts in the 3 s, the last ending at 2.88 s.
    const double burstSeconds = 0.08, periodSeconds = 0.4, edgeSeconds = 0.001;
    juce::AudioBuffer<float> out (numChannels, total);
    for (int c = 0; c < numChannels; ++c)
    {
        Lcg random{307u + 5u * (juce::uint32)c};
        std::vector<double> noiseFrequencies, noisePhases;
        for (int k = 0; k < 40; ++k)
        {
            // Frequencies are in cycles per sample, so the band follows rateHz.
            noiseFrequencies.push_back (0.40 + 0.05 * (0.5 + 0.5 * random.uniform()));
            noisePhases.push_back (juce::MathConstants<double>::pi * random.uniform());
        }
        for (int i = 0; i < total; ++i)
        {
            const double t = i / rateHz;
            const double inPeriod = std::fmod (t, periodSeconds);
            double envelope = 0.0;
            if (inPeriod < burstSeconds)
            {
                // Within 1 ms of either burst edge the envelope follows a raised cosine; 0.5 ms in
                // it is 0.5 − 0.5·cos(π/2) = 0.5.
                const double fromEdge = std::min (inPeriod, burstSeconds - inPeriod);
                envelope = fromEdge >= edgeSeconds
                               ? 1.0
                               : 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * fromEdge / edgeSeconds);
            }
            double noise = 0.0;
            for (size_t k = 0; k < noiseFrequencies.size(); ++k)
                noise += std::cos (twoPi * noiseFrequencies[k] * i + noisePhases[k]);
            // The 0.3 rad offset per channel makes the channels' tones differ.
            const double tone = std::sin (twoPi * 0.45 * i + 0.3 * c);
            // The bed is outside the envelope, so it also plays between bursts.
            const double bed = 0.03 * random.uniform();
            out.setSample (c, i, (float)(envelope * (0.6 * tone + 0.4 * noise / 10.0) + bed));
        }
    }
    out.applyGain (1.0f / std::max (1.0e-9f, out.getMagnitude (0, total)));
    return out;
}

juce::AudioBuffer<float> fullScaleSquare (double rateHz, int numChannels)
{
    const int total = (int)std::llround (3.0 * rateHz);
    const double frequencyHz = 1000.0;
    juce::AudioBuffer<float> out (numChannels, total);
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < total; ++i)
            out.setSample (c, i, std::fmod (i * frequencyHz / rateHz, 1.0) < 0.5 ? 1.0f : -1.0f);
    return out;
}
} // namespace

const char* name (Material m)
{
    switch (m)
    {
        case Material::drums:
            return "drums";
        case Material::tremoloPink:
            return "tremolo pink noise";
        case Material::pluckedProgram:
            return "plucked programme";
        case Material::nyquistBurst:
            return "near-Nyquist burst";
        case Material::fullScaleSquare:
            return "full-scale square";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

juce::AudioBuffer<float> make (Material m, double rateHz, int numChannels)
{
    switch (m)
    {
        case Material::drums:
            return drums (rateHz, numChannels);
        case Material::tremoloPink:
            return tremoloPink (rateHz, numChannels);
        case Material::pluckedProgram:
            return pluckedProgram (rateHz, numChannels);
        case Material::nyquistBurst:
            return nyquistBurst (rateHz, numChannels);
        case Material::fullScaleSquare:
            return fullScaleSquare (rateHz, numChannels);
    }
    // An empty buffer for a value outside the enumerators.
    return {};
}

const std::vector<Row>& rows()
{
    constexpr float fastest = 0.025f, slowest = 2.0f, defaultRelease = 0.05f;
    // Built on the first call, so the returned reference stays valid for the rest of the program.
    static const std::vector<Row> table = {
        {Material::drums, 20.0, fastest, 0.0f},
        {Material::tremoloPink, 20.0, fastest, 0.0f},
        {Material::pluckedProgram, 20.0, fastest, 0.0f},
        {Material::nyquistBurst, 20.0, fastest, 0.0f},
        {Material::fullScaleSquare, 20.0, fastest, 0.0f},
        {Material::drums, 6.0, defaultRelease, 6.0f},
        {Material::drums, 12.0, defaultRelease, 6.0f},
        {Material::nyquistBurst, 6.0, defaultRelease, 6.0f},
        {Material::nyquistBurst, 12.0, defaultRelease, 6.0f},
        {Material::drums, 20.0, slowest, 10.0f},
    };
    return table;
}

juce::String describe (const Row& row)
{
    // For example, "drums, 20 dB over, release 0.025 s, knee 0 dB".
    return juce::String (name (row.material)) + ", " + juce::String (row.overDb, 0) + " dB over, release " +
           juce::String (row.releaseSeconds, 3) + " s, knee " + juce::String (row.kneeDb, 0) + " dB";
}
} // namespace limitercases
