#pragma once

#include "Presets.h"

#include "processor/LoudnessResults.h"

#include <optional>

// The verdict of a delivery check: is a file's loudness within the preset's tolerance of its target,
// and its true peak at or under the preset's ceiling? The peak judged is the higher of the meter's
// (BS.1770) and the 16x reference's, and the verdict names the one that decided.
namespace volantra::cli
{
struct ComplianceVerdict
{
    bool measured = false; // the preset's measure and a true peak exist
    bool loudnessWithin = false;
    bool peakWithin = false;
    double loudnessLufs = 0.0; // the measure judged
    double deviationLu = 0.0;  // loudnessLufs - target
    double peakDbtp = 0.0;     // the higher of the two
    bool decidedBy16x = false; // the 16x reference gave peakDbtp
    juce::String reason;       // in words, passing or not

    bool passes() const noexcept { return measured && loudnessWithin && peakWithin; }
};

// truePeak16xDbtp: none when it was not measured; -infinity for silence.
ComplianceVerdict judgeCompliance (const DeliveryPreset& preset, const LoudnessResults& measured,
                                   std::optional<float> truePeak16xDbtp);
} // namespace volantra::cli
