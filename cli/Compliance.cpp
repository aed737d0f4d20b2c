/*
 * Judges a file's measurements against a delivery preset and explains the verdict in one sentence.
 * judgeCompliance picks the preset's measure (integrated or max short-term loudness). It returns
 * an unmeasured verdict when that measure or the meter's true peak is missing. Otherwise it
 * compares the loudness with the target within the tolerance, and the higher of the two true peaks
 * with the ceiling.
 */
#include "Compliance.h"

#include <cmath>

namespace volantra::cli
{
namespace
{
// -70 (notMeasured), NaN and infinities are not values.
bool isValue (float v)
{
    return v != LoudnessResults::notMeasured && std::isfinite (v);
}

juce::String decibels (double v)
{
    // Preset figures are shown with one decimal; measured ones are shown with two.
    return juce::String (v, 1);
}
} // namespace

ComplianceVerdict judgeCompliance (const DeliveryPreset& preset, const LoudnessResults& measured,
                                   std::optional<float> truePeak16xDbtp)
{
    ComplianceVerdict verdict;
    const bool programme = preset.measure == NormalisationMeasure::programme;
    const float loudness = programme ? measured.programLoudness : measured.maxShortTermLoudness;
    const char* measureName = programme ? "integrated loudness" : "max short-term loudness";
    // A missing 16x peak alone does not stop the verdict: only the chosen measure and the meter's
    // peak must exist.
    if (!isValue (loudness) || !isValue (measured.maxTruePeak))
    {
        verdict.reason =
            juce::String ("not measured: no ") + measureName +
            (programme ? " (silent, or shorter than one 400 ms block)" : " (silent, or shorter than the 3 s window)");
        return verdict;
    }
    verdict.measured = true;

    verdict.loudnessLufs = (double)loudness;
    verdict.deviationLu = verdict.loudnessLufs - preset.targetLufs();
    // Example: target -23, tolerance 1 and measured -24.5 give a deviation of -1.5, which is
    // outside and reads "1.50 LU below -23.0 LUFS +-1.0 LU".
    verdict.loudnessWithin = std::abs (verdict.deviationLu) <= preset.toleranceLu;

    // The reference's peak of silence is -infinity: the meter's then decides.
    const bool has16x = truePeak16xDbtp.has_value() && std::isfinite (*truePeak16xDbtp);
    // On a tie the meter's peak decides, because the 16x peak wins only when strictly higher.
    verdict.decidedBy16x = has16x && *truePeak16xDbtp > measured.maxTruePeak;
    verdict.peakDbtp = verdict.decidedBy16x ? (double)*truePeak16xDbtp : (double)measured.maxTruePeak;
    verdict.peakWithin = verdict.peakDbtp <= preset.maxTruePeakDbtp;

    const auto target = decibels (preset.targetLufs()) + " LUFS +-" + juce::String (preset.toleranceLu, 1) + " LU";
    juce::String loudnessText = juce::String (measureName) + " " + juce::String (verdict.loudnessLufs, 2) + " LUFS ";
    if (verdict.loudnessWithin)
        loudnessText << "within " << target;
    else
        loudnessText << juce::String (std::abs (verdict.deviationLu), 2) << " LU "
                     << (verdict.deviationLu > 0.0 ? "above" : "below") << " " << target;

    const auto meterPeak = juce::String (measured.maxTruePeak, 2) + " dBTP";
    const auto referencePeak = has16x ? juce::String (*truePeak16xDbtp, 2) + " dBTP" : juce::String ("not measured");
    juce::String peakText = "true peak " + juce::String (verdict.peakDbtp, 2) + " dBTP ";
    if (verdict.peakWithin)
        peakText << "at or under the " << decibels (preset.maxTruePeakDbtp) << " dBTP ceiling";
    else
        peakText << juce::String (verdict.peakDbtp - preset.maxTruePeakDbtp, 2) << " dB over the "
                 << decibels (preset.maxTruePeakDbtp) << " dBTP ceiling";
    peakText << " (decided by the " << (verdict.decidedBy16x ? "16x reference" : "meter's BS.1770 peak") << "; 16x "
             << referencePeak << ", BS.1770 " << meterPeak << ")";

    verdict.reason = loudnessText + "; " + peakText;
    return verdict;
}
} // namespace volantra::cli
