#include "ResultsFile.h"

#include "UntrustedText.h"

#include "metering/LoudnessConstants.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace volantra
{
namespace
{
constexpr const char* rootTag = "MeasurementsResults";
constexpr juce::int64 largestSensibleFileBytes = 64 * 1024;
constexpr double highestLoudnessLufs = bs1770::highestLufs;
// The widest range the meter can report: from its floor to its ceiling.
constexpr double widestRangeLu = bs1770::highestLufs - bs1770::floorLufs;

// The attribute as a number, read the same way whatever the locale (the file is written with a
// decimal point); NaN when it is not one (empty, text, trailing junk), so that it then counts as
// not measured. A missing attribute gives the fallback.
double numberAttribute (const juce::XmlElement& xml, const char* name, double fallback)
{
    if (!xml.hasAttribute (name))
        return fallback;
    const auto text = xml.getStringAttribute (name).trim().toStdString();
    double value = 0.0;
    const auto* first = text.data();
    const auto* last = first + text.size();
    const auto [end, error] = std::from_chars (first, last, value);
    return !text.empty() && error == std::errc() && end == last ? value : std::numeric_limits<double>::quiet_NaN();
}

// A double in JUCE's text form for XML attributes (as many decimals as a double carries at that
// magnitude, trailing zeros removed, at least one decimal), written with a decimal point whatever the
// locale: JUCE's own formatting follows a comma-decimal global locale and then no longer trims.
juce::String decimalText (double value)
{
    const double magnitude = std::abs (value);
    char text[64];
    std::to_chars_result written{};
    if (magnitude == 0.0 || !std::isfinite (value))
        return value == 0.0 ? "0.0" : juce::String (value); // not produced by the meter
    if (magnitude >= 1.0e6 || magnitude <= 1.0e-5)
        written = std::to_chars (text, text + sizeof (text), value, std::chars_format::scientific);
    else
    {
        const int decimals = value == std::trunc (value) ? 1
                             : magnitude < 1.0e-4        ? 20
                             : magnitude < 1.0e-3        ? 19
                             : magnitude < 1.0e-2        ? 18
                             : magnitude < 1.0e-1        ? 17
                             : magnitude < 1.0           ? 16
                             : magnitude < 1.0e1         ? 15
                             : magnitude < 1.0e2         ? 14
                             : magnitude < 1.0e3         ? 13
                             : magnitude < 1.0e4         ? 12
                             : magnitude < 1.0e5         ? 11
                                                         : 10;
        written = std::to_chars (text, text + sizeof (text), value, std::chars_format::fixed, decimals);
    }
    std::string result (text, written.ptr);
    if (result.find ('e') == std::string::npos)
    {
        while (result.size() > 2 && result.back() == '0' && result[result.size() - 2] != '.')
            result.pop_back();
    }
    return juce::String (result);
}

float loudnessOrNotMeasured (double v)
{
    return std::isfinite (v) && v >= -70.0 && v <= highestLoudnessLufs ? (float)v : LoudnessResults::notMeasured;
}

float rangeOrNotMeasured (double v)
{
    return std::isfinite (v) && v >= 0.0 && v <= widestRangeLu ? (float)v : LoudnessResults::notMeasured;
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
    xml.setAttribute ("ProgramLoudness", decimalText ((double)r.programLoudness));
    xml.setAttribute ("MomentaryLoudness", decimalText ((double)r.maxMomentaryLoudness));
    xml.setAttribute ("ShortTermLoudness", decimalText ((double)r.maxShortTermLoudness));
    xml.setAttribute ("LoudnessRange", decimalText ((double)r.loudnessRange));
    xml.setAttribute ("MaxTruePeak", decimalText ((double)r.maxTruePeak));

    if (!file.getParentDirectory().isDirectory())
        file.getParentDirectory().createDirectory();
    juce::XmlElement::TextFormat format;
    format.dtd = {};
    format.customEncoding = "UTF-8";
    xml.writeTo (file, format);
}

namespace
{
// The file's bytes, or nothing when the path is not a regular file of sensible size. The checks are
// made on the opened descriptor, and the open never blocks, so a FIFO or a device put at this path
// (or swapped in after a check) can neither stall the host nor make it read without end.
std::optional<juce::MemoryBlock> loadSmallRegularFile (const juce::File& file)
{
#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    struct stat info
    {
    };
    std::optional<juce::MemoryBlock> result;
    if (::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_size <= largestSensibleFileBytes)
    {
        juce::MemoryBlock bytes;
        char chunk[4096];
        for (;;)
        {
            const auto n = ::read (fd, chunk, sizeof (chunk));
            if (n <= 0 || (juce::int64)bytes.getSize() + n > largestSensibleFileBytes)
            {
                if (n == 0)
                    result = std::move (bytes);
                break;
            }
            bytes.append (chunk, (size_t)n);
        }
    }
    ::close (fd);
    return result;
#else
    juce::MemoryBlock bytes;
    if (!file.existsAsFile() || file.getSize() > largestSensibleFileBytes || !file.loadFileAsData (bytes))
        return std::nullopt;
    return bytes;
#endif
}
} // namespace

LoudnessResults readResultsFile (const juce::File& file)
{
    LoudnessResults r;
    const auto bytes = loadSmallRegularFile (file);
    if (!bytes.has_value())
        return r;

    const auto xml = parseUntrustedXml (static_cast<const char*> (bytes->getData()), bytes->getSize());
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase (rootTag))
        return r;

    r.programLoudness = loudnessOrNotMeasured (numberAttribute (*xml, "ProgramLoudness", -70.0));
    r.maxMomentaryLoudness = loudnessOrNotMeasured (numberAttribute (*xml, "MomentaryLoudness", -70.0));
    r.maxShortTermLoudness = loudnessOrNotMeasured (numberAttribute (*xml, "ShortTermLoudness", -70.0));
    r.loudnessRange = rangeOrNotMeasured (numberAttribute (*xml, "LoudnessRange", 0.0));
    r.maxTruePeak = truePeakOrNotMeasured (numberAttribute (*xml, "MaxTruePeak", 0.0));
    return r;
}

void setResultAttributes (juce::XmlElement& xml, const juce::String& prefix, const LoudnessResults& r)
{
    xml.setAttribute (prefix + "ProgramLoudness", decimalText ((double)r.programLoudness));
    xml.setAttribute (prefix + "MomentaryLoudness", decimalText ((double)r.maxMomentaryLoudness));
    xml.setAttribute (prefix + "ShortTermLoudness", decimalText ((double)r.maxShortTermLoudness));
    xml.setAttribute (prefix + "LoudnessRange", decimalText ((double)r.loudnessRange));
    xml.setAttribute (prefix + "MaxTruePeak", decimalText ((double)r.maxTruePeak));
}

std::optional<LoudnessResults> getResultAttributes (const juce::XmlElement& xml, const juce::String& prefix)
{
    const auto name = [&prefix] (const char* field) { return (prefix + field).toStdString(); };
    const char* const fields[] = {"ProgramLoudness", "MomentaryLoudness", "ShortTermLoudness", "LoudnessRange",
                                  "MaxTruePeak"};
    if (std::none_of (std::begin (fields), std::end (fields),
                      [&] (const char* f) { return xml.hasAttribute (juce::String (name (f))); }))
        return std::nullopt;

    // A missing one of the five counts as not measured here: unlike an old exchange file, a state
    // that holds a measurement always holds all five.
    const auto number = [&] (const char* f) { return numberAttribute (xml, name (f).c_str(), -70.0); };
    LoudnessResults r;
    r.programLoudness = loudnessOrNotMeasured (number ("ProgramLoudness"));
    r.maxMomentaryLoudness = loudnessOrNotMeasured (number ("MomentaryLoudness"));
    r.maxShortTermLoudness = loudnessOrNotMeasured (number ("ShortTermLoudness"));
    r.loudnessRange = rangeOrNotMeasured (number ("LoudnessRange"));
    r.maxTruePeak = truePeakOrNotMeasured (number ("MaxTruePeak"));
    return r;
}
} // namespace volantra
