#include "support/FuzzInput.h"

#include "metering/LoudnessConstants.h"
#include "processor/ResultsFile.h"
#include "processor/UntrustedText.h"

#include <cmath>

// The results exchange file another instance (or anything else) left behind: every field reads as a
// value the meter could have reported, or as not measured, and writing what was read gives back the
// same five values.
namespace
{
void checkPlausible (const LoudnessResults& r)
{
    const auto within = [] (float v, float lowest, float highest)
    { return std::isfinite (v) && v >= lowest && v <= highest; };
    const auto notMeasured = LoudnessResults::notMeasured;
    fuzzing::check (within (r.programLoudness, notMeasured, bs1770::highestLufs), "programme loudness in range");
    fuzzing::check (within (r.maxMomentaryLoudness, notMeasured, bs1770::highestLufs), "momentary maximum in range");
    fuzzing::check (within (r.maxShortTermLoudness, notMeasured, bs1770::highestLufs), "short-term maximum in range");
    fuzzing::check (r.loudnessRange == notMeasured ||
                        within (r.loudnessRange, 0.0f, bs1770::highestLufs - bs1770::floorLufs),
                    "loudness range in range");
    fuzzing::check (within (r.maxTruePeak, notMeasured, 30.0f), "true peak in range");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto file = fuzzing::scratchFile (data, size, "VolantraTempResults.xml");
    const auto read = volantra::readResultsFile (file);
    checkPlausible (read);

    const auto copy = file.getSiblingFile ("written.xml");
    volantra::writeResultsFile (copy, read);
    fuzzing::check (volantra::readResultsFile (copy) == read, "what was read is written and read back unchanged");

    // The same five values as attributes of the saved state, parsed as the saved state is.
    if (const auto xml = volantra::parseUntrustedXml (reinterpret_cast<const char*> (data), size))
    {
        if (const auto fromAttributes = volantra::getResultAttributes (*xml, "Measured"))
        {
            checkPlausible (*fromAttributes);
            juce::XmlElement again ("State");
            volantra::setResultAttributes (again, "Measured", *fromAttributes);
            fuzzing::check (volantra::getResultAttributes (again, "Measured") == fromAttributes,
                            "attributes written and read back unchanged");
        }
    }
    return 0;
}
