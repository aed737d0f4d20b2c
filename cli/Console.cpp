/*
 * Writes the tool's output: messages to stderr, results to stdout, progress to a terminal, and
 * measurements as table text or JSON fragments. printOut and flushOut both pass their stdio result
 * to noteStdoutResult, which keeps the first failure in stdoutError for run to read after its
 * final flush. The formatters share isMeasured, so -70 and values that are not finite print as "-"
 * in tables and null in JSON.
 */
#include "Console.h"

#include "Interrupts.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace volantra::cli
{
namespace
{
int stdoutError = 0;

void noteStdoutResult (int result)
{
    // Only the first failure is kept. When errno is 0 at EOF, EIO stands in so that a failure is
    // never recorded as 0, which means no error.
    if (result == EOF && stdoutError == 0)
        stdoutError = errno != 0 ? errno : EIO;
}
} // namespace

void printError (const juce::String& message)
{
    std::fprintf (stderr, "volantra-cli: %s\n", message.toRawUTF8());
}

void printOut (const juce::String& text)
{
    noteStdoutResult (std::fputs (text.toRawUTF8(), stdout));
}

void flushOut()
{
    noteStdoutResult (std::fflush (stdout));
}

int stdoutWriteError() noexcept
{
    return stdoutError;
}

TerminalProgress::TerminalProgress (juce::String whatToShow)
    : what (std::move (whatToShow))
    , enabled (isatty (fileno (stderr)) != 0)
{
}

TerminalProgress::~TerminalProgress()
{
    // Clears the progress line (carriage return, then erase to end of line), but only if one was
    // drawn.
    if (enabled && shownPercent >= 0)
        std::fputs ("\r\033[K", stderr);
}

bool TerminalProgress::operator() (double fraction)
{
    const int percent = (int)(fraction * 100.0);
    // Redrawn only when the value rose by at least 2 points or reached 100. For example, after 10
    // the value 11 is skipped and 12 is shown; a falling fraction is never redrawn.
    if (enabled && percent != shownPercent && (percent - shownPercent >= 2 || percent == 100))
    {
        shownPercent = percent;
        std::fprintf (stderr, "\r%s %3d%%", what.toRawUTF8(), percent);
        std::fflush (stderr);
    }
    // Reports the interrupt even when progress is not shown, so callers stop on it either way.
    return interruptSignal() == 0;
}

bool isMeasured (float v)
{
    return v != LoudnessResults::notMeasured && std::isfinite (v);
}

juce::String tableValue (float v, const char* unit)
{
    return isMeasured (v) ? juce::String (v, 1) + " " + unit : juce::String ("-");
}

juce::String jsonValue (float v)
{
    // JSON numbers get two decimals, and a value that was not measured becomes the literal null.
    return isMeasured (v) ? juce::String (v, 2) : juce::String ("null");
}

juce::String jsonString (const juce::String& s)
{
    // juce::JSON quotes the text and escapes it as a JSON string.
    return juce::JSON::toString (juce::var (s));
}

juce::String jsonResults (const LoudnessResults& r)
{
    return "{\"integrated_lufs\": " + jsonValue (r.programLoudness) +
           ", \"max_momentary_lufs\": " + jsonValue (r.maxMomentaryLoudness) +
           ", \"max_short_term_lufs\": " + jsonValue (r.maxShortTermLoudness) +
           ", \"loudness_range_lu\": " + jsonValue (r.loudnessRange) +
           ", \"max_true_peak_dbtp\": " + jsonValue (r.maxTruePeak) + "}";
}

juce::String tableResults (const LoudnessResults& r, const juce::String& indent)
{
    juce::String s;
    s << indent << "Integrated loudness   " << tableValue (r.programLoudness, "LUFS") << "\n";
    s << indent << "Max momentary         " << tableValue (r.maxMomentaryLoudness, "LUFS") << "\n";
    s << indent << "Max short-term        " << tableValue (r.maxShortTermLoudness, "LUFS") << "\n";
    s << indent << "Loudness range        " << tableValue (r.loudnessRange, "LU") << "\n";
    s << indent << "Max true peak         " << tableValue (r.maxTruePeak, "dBTP") << "\n";
    return s;
}

juce::String fileFacts (double sampleRateHz, int channels, double durationSeconds)
{
    // The sample rate has no decimals and the duration is given to milliseconds; there are no
    // braces, so the text can be embedded in a larger object.
    return "\"sample_rate\": " + juce::String (sampleRateHz, 0) + ", \"channels\": " + juce::String (channels) +
           ", \"duration_seconds\": " + juce::String (durationSeconds, 3);
}
} // namespace volantra::cli
