#pragma once

#include "processor/Normalization.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

// Delivery presets: named sets of the six processor parameters, in their units, with the loudness
// tolerance a delivery is judged by and whether mono files are measured as dual mono.
namespace volantra::cli
{
enum class NormalisationMeasure
{
    programme,
    maxShortTerm
};

struct DeliveryPreset
{
    const char* name;
    const char* description;
    double programLoudnessTargetLufs;
    double maxShortTermLoudnessTargetLufs;
    double maxTruePeakDbtp;
    double limiterReleaseSeconds;
    double limiterKneeDb;
    NormalisationMeasure measure;
    double toleranceLu; // a file within this of the target meets the loudness
    bool dualMono;      // a mono file is measured as two identical channels (+3.01 LU)

    // The target of the measure this preset normalises to.
    double targetLufs() const noexcept
    {
        return measure == NormalisationMeasure::programme ? programLoudnessTargetLufs : maxShortTermLoudnessTargetLufs;
    }
    // The six values as the processor stores them.
    NormalizationParameters parameters() const noexcept;
};

// Every preset, in the order --list-presets prints them.
const std::vector<DeliveryPreset>& deliveryPresets();

// The preset of that name (case-insensitive), or none.
std::optional<DeliveryPreset> findPreset (const juce::String& name);

// The names, for messages: "ebu-r128, atsc-a85, ...".
juce::String presetNames();

// Every preset with all its values and units, one block each, for --list-presets.
juce::String describePresets();
} // namespace volantra::cli
