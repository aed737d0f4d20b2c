#pragma once

#include "processor/LoudnessResults.h"
#include "standalone/AudioFileFormat.h"

#include <juce_core/juce_core.h>

// Saving a render state's audio where the user chose. Message thread.
namespace volantra
{
// The file that a chosen name stands for and its format: the formats the command-line tool writes,
// by the name's ending (.wav, .wave, .bwf: WAV; .aif, .aiff, .aifc: AIFF; .flac: FLAC); any other
// name gets ".wav" appended.
struct SaveTarget
{
    juce::File file;
    FileFormat format = FileFormat::wav;
};
SaveTarget saveTargetFor (const juce::File& chosen);

struct SaveOutcome
{
    enum class Result
    {
        saved,
        nothingToDo, // the chosen file is the state's own file
        failed
    };
    Result result = Result::failed;
    juce::File written;
    juce::String message; // for the status label: what happened, or why nothing was saved
};

// Writes the audio of stateFile to the file that chosen stands for, in that file's format (a byte
// copy when the state's file already is that format; else the samples as they are, in the nearest
// coding the format holds, and the message says what changed). The source's metadata goes along
// as a render carries it (bext loudness fields, if written, from stateResults); what the format
// cannot hold of it is named in the message. sourceFile, the open source, is never overwritten.
// The audio goes to a temporary file beside the target, renamed over it only when complete, so a
// failure never damages an existing file; a replaced file keeps its permissions. A failure's
// message carries the system's reason.
SaveOutcome saveAudioAs (const juce::File& stateFile, const LoudnessResults& stateResults, const juce::File& chosen,
                         const juce::File& sourceFile);

// True when both name the same file on disk (also through links).
bool isSameFile (const juce::File& a, const juce::File& b);
} // namespace volantra
