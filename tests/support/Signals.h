#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// Generated test signals. Levels are the peak level of a sine in dBFS; a tone segment is a whole
// number of periods where the caller chooses lengths that allow it, and phases run continuously
// from one segment to the next, as in the EBU's own test files.
namespace testsignals
{
struct Segment
{
    double levelDbfs; // use silenceDb for digital silence
    double seconds;
};

constexpr double silenceDb = -1000.0;

// Small deterministic generator, so that every run (and every platform) sees the same material.
struct Lcg
{
    juce::uint32 state;
    double uniform() // in [-1, 1)
    {
        state = state * 1664525u + 1013904223u;
        return (double)state / 4294967296.0 * 2.0 - 1.0;
    }
};

// A sine of frequencyHz through the segments, the same on every channel whose gain is non-zero
// (per-channel extra gain in dB; -1000 silences that channel).
juce::AudioBuffer<float> toneSegments (const std::vector<Segment>& segments, double sampleRateHz, int numChannels,
                                       double frequencyHz = 1000.0, const std::vector<double>& channelGainDb = {});

// A sine at an exact peak level, with a start phase in radians.
juce::AudioBuffer<float> sine (double frequencyHz, double peakLinear, double seconds, double sampleRateHz,
                               int numChannels, double phaseRadians = 0.0);

// Deterministic white noise (uniform), scaled to the given RMS.
juce::AudioBuffer<float> noise (double rms, double seconds, double sampleRateHz, int numChannels,
                                juce::uint32 seed = 1);

// Concatenates buffers with the same channel count.
juce::AudioBuffer<float> concat (const std::vector<juce::AudioBuffer<float>>& parts);

inline double dbToGain (double db)
{
    return db <= silenceDb ? 0.0 : std::pow (10.0, db / 20.0);
}
} // namespace testsignals
