#include "support/FuzzInput.h"

#include "processor/AnalizeAudioProcessor.h"
#include "support/ProcessorHarness.h"

#include <cmath>

// The settings blob a host hands back (a session, a preset, a copied plug-in): whatever it holds, the
// processor keeps finite parameters and a finite gain plan, and the state it saves afterwards restores
// to the same state.
namespace
{
void checkFinitePlan (const AnalizeAudioProcessor& p)
{
    for (int i = 0; i < AnalizeAudioProcessor::numParameters; ++i)
        fuzzing::check (std::isfinite (p.getParameterValue (i)), "parameters stay finite");
    const auto plan = p.plannedNormalization();
    fuzzing::check (std::isfinite (plan.gain) && plan.gain > 0.0f, "the planned gain is finite and positive");
    fuzzing::check (std::isfinite (plan.gainDb) && std::isfinite (plan.thresholdDb) &&
                        std::isfinite (plan.releaseSeconds) && std::isfinite (plan.kneeDb),
                    "the plan's settings are finite");
    const auto s = p.getSourceMeasurement();
    for (float v : {s.programLoudness, s.maxMomentaryLoudness, s.maxShortTermLoudness, s.loudnessRange, s.maxTruePeak})
        fuzzing::check (std::isfinite (v), "the restored measurement is finite");
}

juce::MemoryBlock saved (AnalizeAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Either raw bytes as a host may hand them over, or (first byte odd) the rest as the XML text in
    // JUCE's binary framing, which reaches the attribute parsing far more often.
    fuzzing::FuzzInput in (data, size);
    const bool wrapText = in.flag();
    const auto body = in.rest();
    const auto blob = wrapText ? harness::stateBlobWithXml (body.toString()) : body;

    AnalizeAudioProcessor p (ProcessorForm::headless);
    p.setStateInformation (blob.getData(), (int)blob.getSize());
    checkFinitePlan (p);

    const auto first = saved (p);
    AnalizeAudioProcessor restored (ProcessorForm::headless);
    restored.setStateInformation (first.getData(), (int)first.getSize());
    checkFinitePlan (restored);
    fuzzing::check (saved (restored) == first, "a saved state restores to the same state");
    for (int i = 0; i < AnalizeAudioProcessor::numParameters; ++i)
        fuzzing::check (restored.getParameterValue (i) == p.getParameterValue (i),
                        "parameters survive save and restore");
    return 0;
}
