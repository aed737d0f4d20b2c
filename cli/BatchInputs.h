#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

// The inputs of a command: files and folders named on the command line or in a list, expanded into
// one list of files in a fixed order before any work begins.
namespace volantra::cli
{
struct InputOptions
{
    std::vector<std::string> paths;
    bool recursive = false; // folders: their subfolders too
    std::string inputList;  // a file of paths, one a line; "-" reads them from stdin
};

struct BatchInput
{
    juce::File file;
    juce::String shownName;    // as the user would name it: the path given, or folder/relative path
    juce::String relativePath; // to the folder it was found in ('/' separated), or its name when given directly
    int index = 0;             // its place in the expanded list, from 0
    bool fromFolder = false;
};

struct ExpandedInputs
{
    std::vector<BatchInput> inputs;
    juce::String error;      // a usage error (an unreadable input list); inputs is then empty
    bool manyInputs = false; // a folder, a list or more than one path: each file reported on its own
    // Folders given that hold no audio file to take, each with why: a failure of the command.
    juce::StringArray emptyFolders;
};

// The extensions of audio files picked from folders (files named directly are always taken).
bool hasAudioExtension (const juce::File& file);

// Expands the paths, then the list's (in that order). A folder gives its audio files (not hidden
// ones) sorted by their path relative to it, byte by byte, so the order is the same on every machine
// and in every locale; skipFolder (the output folder) is never walked. A path that does not exist
// stays in the list and fails when it is opened.
ExpandedInputs expandInputs (const InputOptions& options, const juce::File& skipFolder = {});
} // namespace volantra::cli
