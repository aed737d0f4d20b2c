/*
 * Holds the fixed list of delivery presets and serves lookups, name lists and a printed
 * description from it. The list is built once, on the first call to deliveryPresets, and every
 * other function walks it in its declared order. parameters converts one preset's values from
 * their units into the form the processor stores.
 */
#include "Presets.h"

namespace volantra::cli
{
NormalizationParameters DeliveryPreset::parameters() const noexcept
{
    NormalizationParameters p;
    // Each value is mapped through its matching parameter range into the processor's stored form,
    // so the preset table itself stays in LUFS, dBTP, seconds and dB.
    p.programLoudnessTarget = parameterRanges::programLoudnessTarget.normalised (programLoudnessTargetLufs);
    p.maxShortTermLoudnessTarget =
        parameterRanges::maxShortTermLoudnessTarget.normalised (maxShortTermLoudnessTargetLufs);
    p.maxTruePeakTarget = parameterRanges::maxTruePeakTarget.normalised (maxTruePeakDbtp);
    p.limiterReleaseTime = parameterRanges::limiterReleaseTime.normalised (limiterReleaseSeconds);
    p.limiterKneeWidth = parameterRanges::limiterKneeWidth.normalised (limiterKneeDb);
    // The measure is stored as a choice index: 0 for programme loudness, 1 for the maximum
    // short-term loudness.
    p.programLoudnessOrMaxShortTermNormalization = measure == NormalisationMeasure::programme ? 0 : 1;
    return p;
}

const std::vector<DeliveryPreset>& deliveryPresets()
{
    // The maximum short-term targets are those of EBU R 128 s1 (short-form content: programme
    // target + 5 LU), capped by the parameter's range; they only matter when a user switches the
    // measure to short-term. Broadcast presets keep the default release; the music preset releases
    // more slowly, so that a limited transient does not pump.
    static const std::vector<DeliveryPreset> presets = {
        {"ebu-r128", "EBU R 128 broadcast", -23.0, -18.0, -1.0, 0.05, 6.0, NormalisationMeasure::programme, 0.5, false},
        {"atsc-a85", "ATSC A/85 (US broadcast)", -24.0, -19.0, -2.0, 0.05, 6.0, NormalisationMeasure::programme, 2.0,
         false},
        {"streaming", "music streaming", -14.0, -12.0, -1.0, 0.1, 6.0, NormalisationMeasure::programme, 1.0, false},
        {"podcast", "podcasts and spoken word", -16.0, -12.0, -1.0, 0.05, 6.0, NormalisationMeasure::programme, 1.0,
         true},
    };
    return presets;
}

std::optional<DeliveryPreset> findPreset (const juce::String& name)
{
    for (const auto& preset : deliveryPresets())
        if (name.equalsIgnoreCase (preset.name))
            return preset;
    return std::nullopt;
}

juce::String presetNames()
{
    juce::StringArray names;
    for (const auto& preset : deliveryPresets())
        names.add (preset.name);
    return names.joinIntoString (", ");
}

juce::String describePresets()
{
    const auto number = [] (double v, int decimals) { return juce::String (v, decimals); };
    juce::String text;
    for (const auto& p : deliveryPresets())
    {
        text << p.name << "  (" << p.description << ")\n";
        text << "  --target             " << number (p.programLoudnessTargetLufs, 1) << " LUFS\n";
        text << "  --target-short-term  " << number (p.maxShortTermLoudnessTargetLufs, 1) << " LUFS\n";
        // The measure is printed as the word --normalize takes, "program", rather than the enum's
        // spelling.
        text << "  --normalize          " << (p.measure == NormalisationMeasure::programme ? "program" : "short-term")
             << "\n";
        text << "  --ceiling            " << number (p.maxTruePeakDbtp, 1) << " dBTP\n";
        text << "  --release            " << number (p.limiterReleaseSeconds, 3) << " s\n";
        text << "  --knee               " << number (p.limiterKneeDb, 1) << " dB\n";
        // Tolerance has no option of its own, so its line carries no flag.
        text << "  tolerance            +-" << number (p.toleranceLu, 1) << " LU\n";
        text << "  --dual-mono          " << (p.dualMono ? "yes" : "no") << "\n";
    }
    return text;
}
} // namespace volantra::cli
