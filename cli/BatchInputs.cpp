/*
 * Turns the paths named on the command line, then each line of an optional list read from a file
 * or stdin, into one ordered list of BatchInput records. expandInputs hands every path to addPath.
 * A path that is not a folder is taken as given. A folder is walked by collectFolder, and its
 * audio files are appended sorted by relative path. Indices are set only once everything is
 * gathered, so each matches its final position. A list that cannot be opened or read clears the
 * inputs and sets error instead.
 */
#include "BatchInputs.h"

#include <algorithm>
#include <fstream>
#include <iostream>

namespace volantra::cli
{
namespace
{
// Appends each audio file under folder as a pair of its path relative to root and the file. Names
// starting with '.' are passed over, files and folders alike, so hidden folders are never entered.
void collectFolder (const juce::File& root, const juce::File& folder, bool recursive, const juce::File& skipFolder,
                    std::vector<std::pair<std::string, juce::File>>& found)
{
    for (const auto& entry :
         folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
    {
        if (entry.getFileName().startsWithChar ('.'))
            continue;
        if (entry.isDirectory())
        {
            // skipFolder is compared only against subfolders met on the way, so files this run
            // writes into the output folder are not picked up as inputs of a recursive walk.
            if (recursive && entry != skipFolder)
                collectFolder (root, entry, recursive, skipFolder, found);
        }
        else if (hasAudioExtension (entry))
            found.emplace_back (entry.getRelativePathFrom (root).replaceCharacter ('\\', '/').toStdString(), entry);
    }
}

// A path that is not a directory, including one that does not exist, is pushed as typed with
// fromFolder false. Its index of 0 is filled in later by expandInputs.
void addPath (const juce::String& path, const InputOptions& options, const juce::File& skipFolder,
              ExpandedInputs& expanded)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto file = cwd.getChildFile (path);
    if (!file.isDirectory())
    {
        expanded.inputs.push_back ({file, path, file.getFileName(), 0, false});
        return;
    }
    // Any folder makes the run many-input, even one holding a single file.
    expanded.manyInputs = true;
    std::vector<std::pair<std::string, juce::File>> found;
    collectFolder (file, file, options.recursive, skipFolder, found);
    // std::string compares bytes, so the order does not depend on the locale.
    std::sort (found.begin(), found.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });
    // An empty folder adds no input; it is only recorded, with a hint about --recursive when that
    // was not set.
    if (found.empty())
        expanded.emptyFolders.add (
            path + ": is a folder holding no audio files" +
            (options.recursive ? juce::String() : juce::String (" (--recursive looks in its subfolders)")));
    // "music" and "music/" both give the prefix "music/", so a shown name reads "music/a/b.wav".
    const auto prefix = path.endsWithChar ('/') ? path : path + "/";
    for (const auto& [relative, entry] : found)
    {
        const juce::String relativePath (relative);
        expanded.inputs.push_back ({entry, prefix + relativePath, relativePath, 0, true});
    }
}
} // namespace

bool hasAudioExtension (const juce::File& file)
{
    static const juce::StringArray extensions{".wav",  ".bwf", ".rf64", ".w64",  ".aif", ".aiff", ".aifc",
                                              ".flac", ".ogg", ".oga",  ".opus", ".mp3", ".m4a",  ".aac"};
    // The extension includes its dot and is matched ignoring case, so "take.WAV" counts.
    return extensions.contains (file.getFileExtension(), true);
}

ExpandedInputs expandInputs (const InputOptions& options, const juce::File& skipFolder)
{
    ExpandedInputs expanded;
    // Set before reading, so a list holding a single line still makes the run many-input.
    expanded.manyInputs = options.paths.size() > 1 || !options.inputList.empty();
    for (const auto& path : options.paths)
        addPath (juce::String (path), options, skipFolder, expanded);

    if (!options.inputList.empty())
    {
        std::ifstream listFile;
        // An input list of "-" reads from stdin.
        std::istream* list = &std::cin;
        if (options.inputList != "-")
        {
            listFile.open (options.inputList);
            list = &listFile;
            if (!listFile.is_open())
            {
                // Per the header's contract, inputs is empty whenever error is set; paths already
                // expanded are dropped.
                expanded.inputs.clear();
                expanded.error = "--input-list " + juce::String (options.inputList) + ": cannot be read";
                return expanded;
            }
        }
        std::string line;
        while (std::getline (*list, line))
        {
            // Strips the CR of CRLF lists. Blank lines are skipped, and other whitespace is kept
            // as part of the path.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!line.empty())
                addPath (juce::String (line), options, skipFolder, expanded);
        }
        // getline ending at end of file sets failbit and eofbit, which is normal; only badbit
        // means the read itself failed.
        if (list->bad())
        {
            expanded.inputs.clear();
            expanded.error = "--input-list " + juce::String (options.inputList) + ": reading failed";
            return expanded;
        }
    }
    for (size_t i = 0; i < expanded.inputs.size(); ++i)
        expanded.inputs[i].index = (int)i;
    return expanded;
}
} // namespace volantra::cli
