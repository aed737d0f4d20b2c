#pragma once

// libebur128, the independent reference meter, for the tests that link it (their names end in
// "Reference").
#include <ebur128.h>

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <vector>

namespace reference
{
// Integrated loudness by libebur128 in its default mode (it gates the list of every block's exact
// loudness), of the parts played one after another as one programme: blocks straddle the joins.
// All parts have the channel count of the first.
inline double libebur128Integrated (const std::vector<const juce::AudioBuffer<float>*>& parts, double rate)
{
    const int channels = parts.front()->getNumChannels();
    ebur128_state* state = ebur128_init ((unsigned)channels, (unsigned long)rate, EBUR128_MODE_I);
    const int chunk = 8192;
    std::vector<float> interleaved ((size_t)(chunk * channels));
    for (const auto* audio : parts)
        for (int pos = 0; pos < audio->getNumSamples(); pos += chunk)
        {
            const int n = std::min (chunk, audio->getNumSamples() - pos);
            for (int i = 0; i < n; ++i)
                for (int c = 0; c < channels; ++c)
                    interleaved[(size_t)(i * channels + c)] = audio->getSample (c, pos + i);
            ebur128_add_frames_float (state, interleaved.data(), (size_t)n);
        }
    double lufs = -70.0;
    ebur128_loudness_global (state, &lufs);
    ebur128_destroy (&state);
    return lufs;
}

inline double libebur128Integrated (const juce::AudioBuffer<float>& audio, double rate)
{
    return libebur128Integrated (std::vector<const juce::AudioBuffer<float>*>{&audio}, rate);
}
} // namespace reference
