#include "OfflinePass.h"

#include "metering/DravoLoudnessModule.h"

#include <cmath>
#include <vector>

namespace volantra
{
juce::AudioFormatManager& audioFormats()
{
    static juce::AudioFormatManager manager;
    static const bool registered = []
    {
        manager.registerBasicFormats();
        return true;
    }();
    juce::ignoreUnused (registered);
    return manager;
}

OpenedFile openAudioFile (const juce::File& file)
{
    OpenedFile result;
    if (!file.existsAsFile())
    {
        result.error = file.exists() ? "not a file" : "no such file";
        return result;
    }
    if (!file.hasReadAccess())
    {
        result.error = "permission denied";
        return result;
    }

    std::unique_ptr<juce::AudioFormatReader> reader (audioFormats().createReaderFor (file));
    if (reader == nullptr)
        result.error = "not a readable audio file (WAV, AIFF, FLAC, Ogg Vorbis or MP3)";
    else if (reader->lengthInSamples <= 0 || reader->numChannels == 0)
        result.error = "no audio in the file";
    else if ((int)reader->numChannels > maxFileChannels)
        result.error = juce::String ((int)reader->numChannels) + " channels; at most " +
                       juce::String (maxFileChannels) + " are supported";
    else if (!DravoLoudnessModule::isSupportedRate (reader->sampleRate))
        result.error = "unsupported sample rate " + juce::String (reader->sampleRate) + " Hz (8000 Hz or more needed)";
    else
        result.reader = std::move (reader);
    return result;
}

juce::AudioChannelSet channelLayoutOf (juce::AudioFormatReader& reader)
{
    const int n = (int)reader.numChannels;
    const auto own = reader.getChannelLayout();
    if (own.size() == n && !own.isDiscreteLayout())
        return own;

    switch (n)
    {
        case 1:
            return juce::AudioChannelSet::mono();
        case 2:
            return juce::AudioChannelSet::stereo();
        case 3:
            return juce::AudioChannelSet::createLCR();
        case 4:
            return juce::AudioChannelSet::quadraphonic();
        case 5:
            return juce::AudioChannelSet::create5point0();
        case 6:
            return juce::AudioChannelSet::create5point1();
        default:
            return juce::AudioChannelSet::discreteChannels (n);
    }
}

void prepareForFile (AnalizeAudioProcessor& processor, juce::AudioFormatReader& reader, int blockSize)
{
    const int channels = (int)reader.numChannels;
    processor.setPlayConfigDetails (channels, channels, reader.sampleRate, blockSize);
    processor.setChannelLayoutForMetering (channelLayoutOf (reader));
    processor.prepareToPlay (reader.sampleRate, blockSize);
}

namespace
{
// x * 0 is 0 for every finite x and NaN for a NaN or an infinity, so one sum tells (and vectorises).
bool allFinite (const float* x, int n)
{
    float probe = 0.0f;
    for (int i = 0; i < n; ++i)
        probe += x[i] * 0.0f;
    return probe == 0.0f;
}

// JUCE's integer writers keep the top bits of a 32-bit sample, so a float handed to them is cut
// towards minus infinity, up to a whole step low. Each sample is rounded to the file's own
// resolution here instead: a gain-only render then stays within half a step of the exact product.
bool writeRounded (juce::AudioFormatWriter& writer, const juce::AudioBuffer<float>& block, int start, int count)
{
    if (writer.isFloatingPoint())
        return writer.writeFromAudioSampleBuffer (block, start, count);

    const int bits = juce::jlimit (8, 32, writer.getBitsPerSample());
    const double steps = std::ldexp (1.0, bits - 1);
    const auto toTopBits = (juce::int64)1 << (32 - bits);
    const int channels = block.getNumChannels();
    juce::HeapBlock<int> samples ((size_t)channels * (size_t)count);
    std::vector<const int*> pointers ((size_t)channels + 1, nullptr);
    for (int c = 0; c < channels; ++c)
    {
        int* out = samples.get() + (size_t)c * (size_t)count;
        const float* in = block.getReadPointer (c, start);
        for (int i = 0; i < count; ++i)
        {
            const double step = juce::jlimit (-steps, steps - 1.0, std::nearbyint ((double)in[i] * steps));
            out[i] = (int)((juce::int64)step * toTopBits);
        }
        pointers[(size_t)c] = out;
    }
    return writer.write (pointers.data(), count);
}

// Reads the file block by block, then the processor's latency as silence, and hands each block,
// after processing, to the sink with the index of its first sample in the processor's output.
template <typename Sink>
PassOutcome runPass (AnalizeAudioProcessor& processor, juce::AudioFormatReader& reader, const PassProgress& progress,
                     int blockSize, Sink&& sink)
{
    PassOutcome outcome;
    const int channels = (int)reader.numChannels;
    const juce::int64 length = reader.lengthInSamples;
    const juce::int64 total = length + AnalizeAudioProcessor::latencySamples;
    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;

    for (juce::int64 position = 0; position < total;)
    {
        const int n = (int)std::min<juce::int64> (blockSize, total - position);
        buffer.setSize (channels, n, false, false, true);
        buffer.clear();
        const int fromFile = (int)juce::jlimit<juce::int64> (0, n, length - position);
        if (fromFile > 0 && !reader.read (&buffer, 0, fromFile, position, true, true))
        {
            outcome.error = "read error at sample " + juce::String (position);
            return outcome;
        }

        for (int c = 0; c < channels && fromFile > 0; ++c)
        {
            if (!allFinite (buffer.getReadPointer (c), fromFile))
            {
                outcome.error = "the file holds a sample that is not a number (NaN or infinity) near sample " +
                                juce::String (position);
                return outcome;
            }
        }

        processor.processBlock (buffer, midi);
        if (!sink (buffer, position))
        {
            outcome.error = "write error";
            return outcome;
        }
        position += n;

        if (progress && !progress ((double)std::min (position, length) / (double)length))
        {
            outcome.error = "cancelled";
            return outcome;
        }
    }
    outcome.completed = true;
    return outcome;
}
} // namespace

PassOutcome runAnalysisPass (AnalizeAudioProcessor& processor, juce::AudioFormatReader& reader,
                             const PassProgress& progress, int blockSize)
{
    processor.beginAnalysis();
    return runPass (processor, reader, progress, blockSize,
                    [] (const juce::AudioBuffer<float>&, juce::int64) { return true; });
}

PassOutcome runRenderPass (AnalizeAudioProcessor& processor, juce::AudioFormatReader& reader,
                           juce::AudioFormatWriter& writer, const PassProgress& progress, int blockSize)
{
    processor.beginRender();
    const juce::int64 latency = AnalizeAudioProcessor::latencySamples;
    return runPass (processor, reader, progress, blockSize,
                    [&] (const juce::AudioBuffer<float>& block, juce::int64 position)
                    {
                        // The first latency samples of output are the delay line's initial silence.
                        const juce::int64 skip =
                            juce::jlimit<juce::int64> (0, block.getNumSamples(), latency - position);
                        const int count = block.getNumSamples() - (int)skip;
                        return count <= 0 || writeRounded (writer, block, (int)skip, count);
                    });
}
} // namespace volantra
