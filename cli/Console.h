#pragma once

#include "processor/AnalizeAudioProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

// What the commands print: results on stdout, reasons on stderr, progress on a terminal only, and the
// shapes in which measurements are shown (a table for people, JSON for programs).
namespace volantra::cli
{
// "volantra-cli: message" on stderr.
void printError (const juce::String& message);

// Results on stdout. A failure to write them (a full disk, a closed pipe) is remembered: results that
// do not arrive make the command fail, never succeed.
void printOut (const juce::String& text);
void flushOut();

// The errno of the first failed write to stdout, 0 while none.
int stdoutWriteError() noexcept;

// Progress of a pass on stderr, only when stderr is a terminal (never in pipes, logs or tests), at
// most every few percent. Returns false once the user interrupted.
class TerminalProgress
{
public:
    explicit TerminalProgress (juce::String whatToShow);
    ~TerminalProgress();

    TerminalProgress (const TerminalProgress&) = delete;
    TerminalProgress& operator= (const TerminalProgress&) = delete;

    bool operator() (double fraction);

private:
    juce::String what;
    bool enabled;
    int shownPercent = -1;
};

// -70 means nothing was measured; a value that is not finite is never printed as a number either.
bool isMeasured (float value);

juce::String tableValue (float value, const char* unit);
juce::String jsonValue (float value);
juce::String jsonString (const juce::String& text);

// The five measurements as a JSON object, and as indented table lines.
juce::String jsonResults (const LoudnessResults& results);
juce::String tableResults (const LoudnessResults& results, const juce::String& indent);

// "sample_rate", "channels" and "duration_seconds" of a file as JSON members (no braces).
juce::String fileFacts (double sampleRateHz, int channels, double durationSeconds);
} // namespace volantra::cli
