#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

// Ten minutes of stereo 48 kHz programme: a chord whose level swells and falls, with noise, so the
// meters see a realistic spread of loudness.
inline juce::AudioBuffer<float> benchProgramme (double rate = 48000.0, double seconds = 600.0)
{
    const int n = (int)(rate * seconds);
    juce::AudioBuffer<float> b (2, n);
    juce::uint32 state = 12345;
    const double twoPi = 2.0 * juce::MathConstants<double>::pi;
    for (int i = 0; i < n; ++i)
    {
        const double t = i / rate;
        const double envelope = 0.15 + 0.12 * std::sin (twoPi * t / 37.0) + 0.05 * std::sin (twoPi * t / 3.1);
        state = state * 1664525u + 1013904223u;
        const double hiss = ((double)state / 4294967296.0 - 0.5) * 0.05;
        const double chord =
            std::sin (twoPi * 220.0 * t) + 0.6 * std::sin (twoPi * 277.2 * t) + 0.4 * std::sin (twoPi * 329.6 * t);
        b.setSample (0, i, (float)(envelope * chord * 0.5 + hiss));
        b.setSample (1, i, (float)(envelope * chord * 0.45 - hiss));
    }
    return b;
}
