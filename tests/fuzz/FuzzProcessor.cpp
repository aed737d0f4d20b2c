#include "support/FuzzInput.h"

#include "processor/AnalizeAudioProcessor.h"
#include "support/ProcessorHarness.h"

#include <array>
#include <cmath>
#include <limits>
#include <vector>

// The processor as a host drives it, fed whatever the fuzzer decides: blocks of any size (0 and 1
// included) for 1 to 6 channels holding NaN, infinities, denormals, full scale and arbitrary floats,
// with parameter moves, mode switches, new measurements, corrections, saved states and re-preparation
// in between. What must hold after every block:
// - the results stay finite;
// - the output is finite wherever the input was finite for the processor's whole latency before it
//   (a non-finite sample passes through the delay line in analysis and may leave it as it came);
// - in render mode every output sample is finite: a non-finite input sample leaves as silence.
namespace
{
constexpr int latency = AnalizeAudioProcessor::latencySamples;
constexpr double rates[] = {8000.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 384000.0};
constexpr int maxSteps = 48;
constexpr int largestBlock = 4096;
constexpr long long sampleBudget = 1 << 17; // per channel and run: keeps a run in the millisecond range

float specialValue (fuzzing::FuzzInput& in)
{
    constexpr float table[] = {0.0f,
                               -0.0f,
                               1.0f,
                               -1.0f,
                               std::numeric_limits<float>::quiet_NaN(),
                               std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::denorm_min(),
                               -1.0e-40f,
                               std::numeric_limits<float>::max(),
                               std::numeric_limits<float>::lowest(),
                               0.999969f};
    return table[in.intInRange (0, (int)std::size (table) - 1)];
}

// Fills a block in one of several ways; most keep the signal plausible so the limiter actually works.
void fill (juce::AudioBuffer<float>& block, fuzzing::FuzzInput& in, double& phase)
{
    const int kind = in.intInRange (0, 6);
    const float level = std::ldexp (1.0f, -in.intInRange (0, 12)) * (in.flag() ? 8.0f : 1.0f);
    const double step = 0.01 + 0.5 * in.intInRange (0, 255) / 255.0;
    const float constant = specialValue (in);
    for (int c = 0; c < block.getNumChannels(); ++c)
    {
        auto* x = block.getWritePointer (c);
        for (int i = 0; i < block.getNumSamples(); ++i)
        {
            switch (kind)
            {
                case 0:
                    x[i] = 0.0f;
                    break;
                case 1:
                    x[i] = level * (float)std::sin (phase + step * i + c);
                    break;
                case 2:
                    x[i] = (i & 1) != 0 ? level : -level;
                    break;
                case 3:
                    x[i] = constant;
                    break;
                case 4:
                    x[i] = in.rawFloat();
                    break;
                case 5:
                    x[i] = in.intInRange (0, 15) == 0 ? specialValue (in) : level * (float)std::sin (phase + step * i);
                    break;
                default:
                    x[i] = in.empty() ? 0.0f : (float)((int)in.byte() - 128) / 128.0f * level;
                    break;
            }
        }
    }
    phase += step * block.getNumSamples();
}

bool allFinite (const LoudnessResults& r)
{
    return std::isfinite (r.programLoudness) && std::isfinite (r.maxMomentaryLoudness) &&
           std::isfinite (r.maxShortTermLoudness) && std::isfinite (r.loudnessRange) && std::isfinite (r.maxTruePeak);
}

struct Run
{
    AnalizeAudioProcessor processor{ProcessorForm::headless};
    int channels = 2;
    int blockSize = 512;
    // Per channel (each has a delay line of its own, kept across preparations): samples that went in,
    // and the index of the last non-finite one.
    std::array<long long, AnalizeAudioProcessor::maxChannels> positions{};
    std::array<long long, AnalizeAudioProcessor::maxChannels> lastNonFinite{};
    long long samples = 0;

    Run() { lastNonFinite.fill (-latency - 1); }

    void prepare (double rate, int numChannels, int maxBlock)
    {
        channels = numChannels;
        blockSize = maxBlock;
        harness::prepare (processor, rate, channels, blockSize);
    }

    void processBlock (fuzzing::FuzzInput& in, double& phase, bool bypassed)
    {
        const int n = in.intInRange (0, 3) == 0 ? in.intInRange (0, 1) : in.intInRange (0, blockSize);
        juce::AudioBuffer<float> block (channels, n);
        fill (block, in, phase);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                if (!std::isfinite (block.getSample (c, i)))
                    lastNonFinite[(size_t)c] = positions[(size_t)c] + i;

        juce::MidiBuffer midi;
        const bool render = processor.processingMode.load() == (int)ProcessingMode::render;
        if (bypassed)
            processor.processBlockBypassed (block, midi);
        else
            processor.processBlock (block, midi);

        fuzzing::check (allFinite (processor.results.load()), "the results stay finite");
        for (int c = 0; c < channels; ++c)
        {
            for (int i = 0; i < n; ++i)
            {
                const float y = block.getSample (c, i);
                if (render && !bypassed)
                    fuzzing::check (std::isfinite (y), "every rendered sample is finite");
                if (positions[(size_t)c] + i - latency > lastNonFinite[(size_t)c])
                    fuzzing::check (std::isfinite (y), "the output is finite once non-finite input has left the delay");
            }
            positions[(size_t)c] += n;
        }
        samples += n;
    }
};
void prepareFromInput (Run& run, fuzzing::FuzzInput& in)
{
    const double rate = rates[in.intInRange (0, (int)std::size (rates) - 1)];
    const int channels = in.intInRange (1, AnalizeAudioProcessor::maxChannels);
    run.prepare (rate, channels, in.intInRange (1, largestBlock));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    fuzzing::FuzzInput in (data, size);
    Run run;
    run.processor.overrideHostDetection (true);
    prepareFromInput (run, in);

    double phase = 0.0;
    for (int step = 0; step < maxSteps && !in.empty() && run.samples < sampleBudget; ++step)
    {
        auto& p = run.processor;
        switch (in.intInRange (0, 11))
        {
            case 0:
            case 1:
            case 2:
            case 3:
                run.processBlock (in, phase, false);
                break;
            case 4:
            case 5:
            {
                // Set apart: the order in which a call's arguments are read is the compiler's choice.
                const int index = in.intInRange (0, AnalizeAudioProcessor::numParameters - 1);
                const float value = in.flag() ? in.rawFloat() : (float)in.intInRange (0, 100) / 100.0f;
                if (in.flag())
                    p.setParameterNotifyingHost (index, value);
                else
                    p.setParameterValue (index, value);
                break;
            }
            case 6:
                p.beginAnalysis();
                break;
            case 7:
                p.beginRender();
                break;
            case 8:
            {
                LoudnessResults r;
                float* fields[] = {&r.programLoudness, &r.maxMomentaryLoudness, &r.maxShortTermLoudness,
                                   &r.loudnessRange, &r.maxTruePeak};
                for (auto* f : fields)
                    *f = in.flag() ? in.rawFloat() : (float)in.intInRange (-80, 40);
                p.setSourceMeasurement (r);
                break;
            }
            case 9:
                p.setRenderCorrection ({in.flag() ? in.rawFloat() : (float)in.intInRange (-20, 20),
                                        in.flag() ? in.rawFloat() : (float)-in.intInRange (0, 20)});
                break;
            case 10:
            {
                juce::MemoryBlock state;
                p.getStateInformation (state);
                p.setStateInformation (state.getData(), (int)state.getSize());
                break;
            }
            default:
                if (in.flag())
                    run.processBlock (in, phase, true);
                else
                    prepareFromInput (run, in);
                break;
        }
    }
    return 0;
}
