#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// Generated true-peak test signals: the synthesisable true-peak cases of EBU Tech 3341 and
// percussive material whose peaks arrive without warning (for the limiter).
namespace testsignals
{
// EBU Tech 3341 cases 15-19: a sine of cyclesPerSample (1/4 is fs/4) at an exact peak and start
// phase, faded in and out linearly over fadeSeconds.
juce::AudioBuffer<float> fadedSine (double cyclesPerSample, double peakLinear, double phaseRadians, double seconds,
                                    double fadeSeconds, double sampleRateHz, int numChannels);

// EBU Tech 3341 cases 20-23, made at 4 x sampleRateHz: an fs/6 tone at -6 dBFS with one period of
// fs/4 at full scale inserted at the first upward zero crossing from 1.51 s, low-pass filtered
// below fs/2 and decimated by 4 starting at decimationOffset (0..3). True peak 0 dBTP.
juce::AudioBuffer<float> interSampleTransient (double sampleRateHz, int decimationOffset, int numChannels);

// Bursts of white noise that start at full level (peak 1.0 before any scaling) and decay
// exponentially, with silences between them (one long enough for any release to recover), an
// instant attack after the long silence, and a last burst cut off while still loud. Each channel
// has its own noise under a common envelope.
juce::AudioBuffer<float> decayingNoiseBursts (double sampleRateHz, int numChannels, juce::uint32 seed = 7);

// Plucked-string-like notes from a low E to a high A: harmonics of 1/k amplitude that decay faster
// the higher they lie, with random phases per channel, silences between notes, and a last note cut
// off while still ringing.
juce::AudioBuffer<float> pluckedNotes (double sampleRateHz, int numChannels, juce::uint32 seed = 11);
// Single- and two-sample clicks at full scale (peak 1.0 before any scaling), on one channel or on
// all, over a quiet noise bed and in digital silence, the last one on the final sample.
juce::AudioBuffer<float> isolatedClicks (double sampleRateHz, int numChannels, juce::uint32 seed = 3);
} // namespace testsignals
