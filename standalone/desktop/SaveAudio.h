#pragma once

#include <juce_core/juce_core.h>

// Saving a render state's audio where the user chose. Message thread.
namespace volantra
{
enum class SavedFormat
{
    wav,
    aiff
};

// The file that a chosen name stands for and its format: a name ending in .wav, .wave or .bwf is
// WAV, one ending in .aif or .aiff is AIFF, any other name gets ".wav" appended.
struct SaveTarget
{
    juce::File file;
    SavedFormat format = SavedFormat::wav;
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
// copy when the state's file already has it). sourceFile, the open source, is never overwritten.
// The audio goes to a temporary file beside the target, renamed over it only when complete, so a
// failure never damages an existing file; a replaced file keeps its permissions.
SaveOutcome saveAudioAs (const juce::File& stateFile, const juce::File& chosen, const juce::File& sourceFile);

// True when both name the same file on disk (also through links).
bool isSameFile (const juce::File& a, const juce::File& b);
} // namespace volantra
