#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// The limiter's table: materials of a few seconds that stress a true-peak limiter in different ways,
// and the rows (material, how far over the ceiling, release, knee) that the processor's render path
// and the delivered files are both checked on.
namespace limitercases
{
enum class Material
{
    drums,          // kick, snare and hats: instant broadband attacks after near-silence
    tremoloPink,    // pink noise under a deep 6 Hz tremolo: dense broadband peaks that come and go
    pluckedProgram, // plucked notes: bright attacks that ring on
    nyquistBurst,   // bursts of a tone and noise just under the Nyquist frequency over a quiet bed
    fullScaleSquare // a full-scale square wave: every edge overshoots between the samples
};

const char* name (Material m);

// Stereo (or numChannels) material at rateHz, peak sample magnitude at most 1.
juce::AudioBuffer<float> make (Material m, double rateHz, int numChannels = 2);

struct Row
{
    Material material;
    double overDb;        // true peak of the gained input above the ceiling (16x reference)
    float releaseSeconds; // limiter release time
    float kneeDb;         // limiter knee width
};

// Every material 20 dB over with the fastest release and a hard knee; drums and the burst 6 and 12 dB
// over with the default settings; drums 20 dB over with the slowest release and the widest knee.
const std::vector<Row>& rows();

juce::String describe (const Row& row);
} // namespace limitercases
