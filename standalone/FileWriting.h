#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// Writing and replacing files so that a failure says what the system said (errno's words, "No space
// left on device", "Permission denied") and never leaves a damaged file where one was. Shared by
// the render passes, the desktop program's Save and the command-line tool's tag writer.
namespace volantra
{
// A buffered stream over file, created or emptied here (an existing file keeps its permissions). The reason of its first failure (the
// system's words) goes to firstFailure, which outlives the stream: the writer that owns the stream
// deletes it when the file is completed, before anyone asks. Null, with the reason in error, when
// the file cannot be opened.
std::unique_ptr<juce::OutputStream>
openFileForWriting (const juce::File& file, std::shared_ptr<juce::String> firstFailure, juce::String& error);

// Copies the bytes of from into to (created, or emptied). Returns empty on success, else the reason.
juce::String copyFileBytes (const juce::File& from, const juce::File& to);

// Moves temporary over target (the same folder), giving it target's permissions when target
// exists, so that a replaced file keeps who may read and write it. Returns empty on success, else
// the reason.
juce::String replaceFileWith (const juce::File& temporary, const juce::File& target);
} // namespace volantra
