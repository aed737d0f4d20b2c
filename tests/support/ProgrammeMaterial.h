#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// Deterministic programme-like test material: level changes, onsets, pauses and digital silence of the
// kinds a loudness meter meets in practice, for cross-checks against other meters. Every channel gets
// its own content (its own seed and level); a 5.1 buffer (six channels) carries a loud 50 Hz tone at
// index 3, the LFE position, so that a meter that forgets to exclude it reads much too loud.
namespace material
{
enum class Kind
{
    speech,    // noise syllables of 80-250 ms in phrases, pauses between phrases, phrase levels vary
    music,     // chords of decaying partials with a bass line, quiet and loud sections
    slowNoise, // noise under a slow envelope of +-15 dB
    gaps,      // tone and noise passages separated by seconds of digital silence
};

const char* name (Kind kind);

juce::AudioBuffer<float> make (Kind kind, double sampleRateHz, int numChannels, double seconds, juce::int64 seed);
} // namespace material
