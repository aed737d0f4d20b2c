/*
 * Generates repeatable programme-like test audio. Four private generators each fill one channel,
 * driven by juce::Random seeds. make() picks the generator by kind and derives a seed for each
 * channel; in a six-channel buffer it puts a fixed tone in the LFE channel instead. The same kind,
 * seed, rate, length and channel count always give the same samples. Three of the generators draw
 * their noise from DarkNoise.
 */
#include "ProgrammeMaterial.h"

#include <cmath>
#include <vector>

namespace material
{
namespace
{
constexpr double twoPi = 2.0 * juce::MathConstants<double>::pi;
constexpr int lfeIndex = 3;

double dbToGain (double db)
{
    return std::pow (10.0, db / 20.0);
}

// Uniform noise in [-1, 1] through a one-pole low-pass, so that it is darker than white noise.
struct DarkNoise
{
    juce::Random random;
    double coefficient, state = 0.0;

    // The coefficient is exp(-2π·fc/fs): 900 Hz at 48 kHz gives about 0.889. Each output is a
    // weighted average of the last output and a new draw, so it starts at 0 and stays within [-1,
    // 1].
    DarkNoise (juce::int64 seed, double cornerHz, double rate)
        : random (seed)
        , coefficient (std::exp (-twoPi * cornerHz / rate))
    {
    }
    double next()
    {
        state = coefficient * state + (1.0 - coefficient) * (2.0 * random.nextDouble() - 1.0);
        return state;
    }
};

void speech (float* out, int length, double rate, juce::int64 seed)
{
    // Two generators with neighbouring seeds: this one draws timing and levels, the DarkNoise
    // draws the noise.
    juce::Random random (seed);
    DarkNoise noise (seed + 1, 900.0, rate);
    int pos = 0;
    while (pos < length)
    {
        // Phrase levels fall in [-18, -10) dB, and each syllable varies by ±3 dB around its
        // phrase.
        const double phraseDb = -14.0 + 8.0 * random.nextDouble() - 4.0;
        const int syllables = 5 + random.nextInt (10);
        for (int s = 0; s < syllables && pos < length; ++s)
        {
            const int syllable = (int)(rate * (0.08 + 0.17 * random.nextDouble()));
            const double gain = dbToGain (phraseDb + 6.0 * random.nextDouble() - 3.0);
            for (int i = 0; i < syllable && pos < length; ++i, ++pos)
            {
                // A half-sine over each syllable, so every syllable starts and ends at zero.
                const double envelope = std::sin (juce::MathConstants<double>::pi * i / syllable);
                out[pos] = (float)(gain * envelope * noise.next() * 3.0);
            }
            const int gap = (int)(rate * (0.03 + 0.12 * random.nextDouble()));
            for (int i = 0; i < gap && pos < length; ++i, ++pos)
                out[pos] = (float)(0.003 * noise.next()); // room noise
        }
        // Pauses of 0.4 to 1.5 s between phrases carry room noise at 0.003, about -50 dB, never
        // digital silence.
        const int pause = (int)(rate * (0.4 + 1.1 * random.nextDouble()));
        for (int i = 0; i < pause && pos < length; ++i, ++pos)
            out[pos] = (float)(0.003 * noise.next());
    }
}

void music (float* out, int length, double rate, juce::int64 seed)
{
    juce::Random random (seed);
    struct Partial
    {
        double frequency, amplitude, phase;
    };
    std::vector<Partial> partials;
    // Both next* counters start at 0, so the first sample opens a section and a note.
    double sectionDb = -18.0, decayPerSample = 0.0, envelope = 0.0;
    int nextNote = 0, nextSection = 0;
    for (int pos = 0; pos < length; ++pos)
    {
        // Sections last 5 to 11 s and are either loud (-15 to -12 dB) or quiet (-30 to -24 dB),
        // with equal chance. This is checked before the note so the first note takes the first
        // section's level.
        if (pos == nextSection)
        {
            sectionDb = random.nextBool() ? -12.0 - 3.0 * random.nextDouble() : -24.0 - 6.0 * random.nextDouble();
            nextSection += (int)(rate * (5.0 + 6.0 * random.nextDouble()));
        }
        if (pos == nextNote)
        {
            partials.clear();
            // Roots are 0 to 23 semitones above 110 Hz, up to about 415 Hz; the partials above the
            // root get 0.3/ratio.
            const double root = 110.0 * std::pow (2.0, random.nextInt (24) / 12.0);
            for (double ratio : {1.0, 1.25, 1.5, 2.0, 3.0})
                partials.push_back ({root * ratio, 0.3 / ratio, twoPi * random.nextDouble()});
            partials.push_back ({root / 2.0, 0.5, 0.0}); // bass
            // The section level is read at each note's start, so a new section is heard from the
            // next note on.
            envelope = dbToGain (sectionDb);
            // Each note decays with a time constant of 0.2 to 0.8 s. A new note starts every 0.25
            // to 0.75 s and replaces the last one.
            decayPerSample = std::exp (-1.0 / (rate * (0.2 + 0.6 * random.nextDouble())));
            nextNote += (int)(rate * (0.25 + 0.5 * random.nextDouble()));
        }
        double sample = 0.0;
        for (auto& p : partials)
        {
            sample += p.amplitude * std::sin (p.phase);
            // Wrapping keeps the phase small so sin keeps its precision over long buffers.
            p.phase = std::fmod (p.phase + twoPi * p.frequency / rate, twoPi);
        }
        out[pos] = (float)(envelope * sample);
        envelope *= decayPerSample;
    }
}

void slowNoise (float* out, int length, double rate, juce::int64 seed)
{
    DarkNoise noise (seed, 3000.0, rate);
    // The envelope period is 9 to 13 s for a non-negative seed. The level swings between -37 and
    // -7 dB before the ×2.5.
    const double periodSeconds = 9.0 + (double)(seed % 5);
    for (int pos = 0; pos < length; ++pos)
    {
        const double levelDb = -22.0 + 15.0 * std::sin (twoPi * pos / (rate * periodSeconds));
        out[pos] = (float)(dbToGain (levelDb) * noise.next() * 2.5);
    }
}

void gaps (float* out, int length, double rate, juce::int64 seed)
{
    juce::Random random (seed);
    DarkNoise noise (seed + 1, 2000.0, rate);
    int pos = 0;
    while (pos < length)
    {
        const int passage = (int)(rate * (2.0 + 2.0 * random.nextDouble()));
        const double gain = dbToGain (-10.0 - 25.0 * random.nextDouble());
        const bool tone = random.nextBool();
        const double frequency = 200.0 + 2000.0 * random.nextDouble();
        for (int i = 0; i < passage && pos < length; ++i, ++pos)
            out[pos] = (float)(gain * (tone ? std::sin (twoPi * frequency * i / rate) : 2.0 * noise.next()));
        const int silence = (int)(rate * (1.0 + 2.0 * random.nextDouble()));
        // Exact zeros, 1 to 3 s long.
        for (int i = 0; i < silence && pos < length; ++i, ++pos)
            out[pos] = 0.0f;
    }
}
} // namespace

const char* name (Kind kind)
{
    switch (kind)
    {
        case Kind::speech:
            return "speech";
        case Kind::music:
            return "music";
        case Kind::slowNoise:
            return "slow noise";
        case Kind::gaps:
            return "gaps";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

juce::AudioBuffer<float> make (Kind kind, double sampleRateHz, int numChannels, double seconds, juce::int64 seed)
{
    // Rounds seconds × rate to the nearest sample.
    const int length = (int)std::llround (seconds * sampleRateHz);
    juce::AudioBuffer<float> out (numChannels, length);
    for (int c = 0; c < numChannels; ++c)
    {
        float* channel = out.getWritePointer (c);
        // In a six-channel buffer, index 3 is a 0.5-peak 50 Hz sine whatever the kind or seed. It
        // also skips the gain below.
        if (numChannels == 6 && c == lfeIndex)
        {
            for (int i = 0; i < length; ++i)
                channel[i] = (float)(0.5 * std::sin (twoPi * 50.0 * i / sampleRateHz));
            continue;
        }
        // Seed 7 gives 707, 708, 709 and so on, so each channel gets its own seed.
        const juce::int64 channelSeed = seed * 101 + c;
        switch (kind)
        {
            case Kind::speech:
                speech (channel, length, sampleRateHz, channelSeed);
                break;
            case Kind::music:
                music (channel, length, sampleRateHz, channelSeed);
                break;
            case Kind::slowNoise:
                slowNoise (channel, length, sampleRateHz, channelSeed);
                break;
            case Kind::gaps:
                gaps (channel, length, sampleRateHz, channelSeed);
                break;
        }
        // Surrounds (and any channel past the first three) a little quieter, as in most mixes.
        if (c >= 3)
            out.applyGain (c, 0, length, 0.5f);
    }
    return out;
}
} // namespace material
