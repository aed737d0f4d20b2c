#include "ResultsFile.h"

#include <cmath>

namespace volantra
{
namespace
{
constexpr const char* rootTag = "MeasurementsResults";
constexpr juce::int64 largestSensibleFileBytes = 64 * 1024;

float loudnessOrNotMeasured (double v)
{
    return std::isfinite (v) && v >= -70.0 && v <= 0.0 ? (float) v : LoudnessResults::notMeasured;
}

float rangeOrNotMeasured (double v)
{
    return std::isfinite (v) && v >= 0.0 && v <= 70.0 ? (float) v : LoudnessResults::notMeasured;
}

float truePeakOrNotMeasured (double v)
{
    return std::isfinite (v) && v >= -70.0 && v <= 30.0 ? (float) v : LoudnessResults::notMeasured;
}
} // namespace

juce::File defaultResultsFile()
{
#if JUCE_LINUX || JUCE_BSD
    const auto base = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
#else
    const auto base = juce::File::getSpecialLocation (juce::File::commonApplicationDataDirectory);
#endif
    return base.getChildFile ("Kavri").getChildFile ("VolantraTempResults.xml");
}

void writeResultsFile (const juce::File& file, const LoudnessResults& r)
{
    juce::XmlElement xml (rootTag);
    xml.setAttribute ("ProgramLoudness", (double) r.programLoudness);
    xml.setAttribute ("MomentaryLoudness", (double) r.maxMomentaryLoudness);
    xml.setAttribute ("ShortTermLoudness", (double) r.maxShortTermLoudness);
    xml.setAttribute ("LoudnessRange", (double) r.loudnessRange);
    xml.setAttribute ("MaxTruePeak", (double) r.maxTruePeak);

    if (! file.getParentDirectory().isDirectory())
        file.getParentDirectory().createDirectory();
    juce::XmlElement::TextFormat format;
    format.dtd = {};
    format.customEncoding = "UTF-8";
    xml.writeTo (file, format);
}

LoudnessResults readResultsFile (const juce::File& file)
{
    LoudnessResults r;
    if (! file.existsAsFile() || file.getSize() > largestSensibleFileBytes)
        return r;

    // Parsed from text: with no input source, the parser cannot follow external references.
    const auto xml = juce::XmlDocument::parse (file.loadFileAsString());
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (rootTag))
        return r;

    r.programLoudness = loudnessOrNotMeasured (xml->getDoubleAttribute ("ProgramLoudness", -70.0));
    r.maxMomentaryLoudness = loudnessOrNotMeasured (xml->getDoubleAttribute ("MomentaryLoudness", -70.0));
    r.maxShortTermLoudness = loudnessOrNotMeasured (xml->getDoubleAttribute ("ShortTermLoudness", -70.0));
    r.loudnessRange = rangeOrNotMeasured (xml->getDoubleAttribute ("LoudnessRange", 0.0));
    r.maxTruePeak = truePeakOrNotMeasured (xml->getDoubleAttribute ("MaxTruePeak", 0.0));
    return r;
}
} // namespace volantra
