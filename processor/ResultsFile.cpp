#include "ResultsFile.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace volantra
{
namespace
{
constexpr const char* rootTag = "MeasurementsResults";
constexpr juce::int64 largestSensibleFileBytes = 64 * 1024;

// The attribute as a number; NaN when it is not one (empty, text, trailing junk), so that it then
// counts as not measured. A missing attribute gives the fallback.
double numberAttribute (const juce::XmlElement& xml, const char* name, double fallback)
{
    if (!xml.hasAttribute (name))
        return fallback;
    const auto text = xml.getStringAttribute (name).trim().toStdString();
    char* end = nullptr;
    const double value = std::strtod (text.c_str(), &end);
    return !text.empty() && end != nullptr && *end == '\0' ? value : std::numeric_limits<double>::quiet_NaN();
}

float loudnessOrNotMeasured (double v)
{
    return std::isfinite (v) && v >= -70.0 && v <= 0.0 ? (float)v : LoudnessResults::notMeasured;
}

float rangeOrNotMeasured (double v)
{
    return std::isfinite (v) && v >= 0.0 && v <= 70.0 ? (float)v : LoudnessResults::notMeasured;
}

float truePeakOrNotMeasured (double v)
{
    return std::isfinite (v) && v >= -70.0 && v <= 30.0 ? (float)v : LoudnessResults::notMeasured;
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
    xml.setAttribute ("ProgramLoudness", (double)r.programLoudness);
    xml.setAttribute ("MomentaryLoudness", (double)r.maxMomentaryLoudness);
    xml.setAttribute ("ShortTermLoudness", (double)r.maxShortTermLoudness);
    xml.setAttribute ("LoudnessRange", (double)r.loudnessRange);
    xml.setAttribute ("MaxTruePeak", (double)r.maxTruePeak);

    if (!file.getParentDirectory().isDirectory())
        file.getParentDirectory().createDirectory();
    juce::XmlElement::TextFormat format;
    format.dtd = {};
    format.customEncoding = "UTF-8";
    xml.writeTo (file, format);
}

LoudnessResults readResultsFile (const juce::File& file)
{
    LoudnessResults r;
    if (!file.existsAsFile() || file.getSize() > largestSensibleFileBytes)
        return r;

    // Parsed from text: with no input source, the parser cannot follow external references.
    const auto xml = juce::XmlDocument::parse (file.loadFileAsString());
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase (rootTag))
        return r;

    r.programLoudness = loudnessOrNotMeasured (numberAttribute (*xml, "ProgramLoudness", -70.0));
    r.maxMomentaryLoudness = loudnessOrNotMeasured (numberAttribute (*xml, "MomentaryLoudness", -70.0));
    r.maxShortTermLoudness = loudnessOrNotMeasured (numberAttribute (*xml, "ShortTermLoudness", -70.0));
    r.loudnessRange = rangeOrNotMeasured (numberAttribute (*xml, "LoudnessRange", 0.0));
    r.maxTruePeak = truePeakOrNotMeasured (numberAttribute (*xml, "MaxTruePeak", 0.0));
    return r;
}
} // namespace volantra
