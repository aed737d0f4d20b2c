#pragma once

#include "processor/AnalizeAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstring>
#include <functional>

// Drives a processor the way a host or the file chain does: prepared for a rate, a channel count and
// a block size, then fed a signal block by block.
namespace harness
{
// A settings blob as JUCE's copyXmlToBinary frames it (magic, length with the terminator, UTF-8 text),
// for states written by hand: older versions, damaged or hostile ones.
inline juce::MemoryBlock stateBlobWithXml (const juce::String& xmlText)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (0x21324356);
    const auto utf8 = xmlText.toRawUTF8();
    out.writeInt ((int)std::strlen (utf8) + 1);
    out.write (utf8, std::strlen (utf8) + 1);
    return block;
}

inline void prepare (AnalizeAudioProcessor& p, double rateHz, int numChannels, int blockSize)
{
    p.setPlayConfigDetails (numChannels, numChannels, rateHz, blockSize);
    p.prepareToPlay (rateHz, blockSize);
}

// Processes the signal in blocks (the last one shorter) and returns the output. When flushLatency
// is set, the processor's latency is fed as silence afterwards and the output is realigned with the
// input (same length, delay removed), as the file front ends do.
inline juce::AudioBuffer<float> run (AnalizeAudioProcessor& p, const juce::AudioBuffer<float>& input, int blockSize,
                                     bool flushLatency = false,
                                     const std::function<void (int blockIndex)>& beforeBlock = {})
{
    const int channels = input.getNumChannels();
    const int latency = flushLatency ? AnalizeAudioProcessor::latencySamples : 0;
    const int total = input.getNumSamples() + latency;
    juce::AudioBuffer<float> output (channels, total);
    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer midi;
    int index = 0;
    for (int pos = 0; pos < total; pos += blockSize, ++index)
    {
        const int n = std::min (blockSize, total - pos);
        block.setSize (channels, n, false, false, true);
        block.clear();
        const int fromInput = juce::jlimit (0, n, input.getNumSamples() - pos);
        for (int c = 0; c < channels; ++c)
            if (fromInput > 0)
                block.copyFrom (c, 0, input, c, pos, fromInput);
        if (beforeBlock)
            beforeBlock (index);
        p.processBlock (block, midi);
        for (int c = 0; c < channels; ++c)
            output.copyFrom (c, pos, block, c, 0, n);
    }
    if (latency == 0)
        return output;

    juce::AudioBuffer<float> aligned (channels, input.getNumSamples());
    for (int c = 0; c < channels; ++c)
        aligned.copyFrom (c, 0, output, c, latency, input.getNumSamples());
    return aligned;
}

// A play head whose position the test sets before each block.
struct ScriptedPlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (!available)
            return {};
        return position;
    }

    bool available = true;
    PositionInfo position;
};
} // namespace harness
