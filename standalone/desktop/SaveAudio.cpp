#include "SaveAudio.h"

#include "standalone/OfflinePass.h"
#include "standalone/OutputFormat.h"

#include <sys/stat.h>

namespace volantra
{
bool isSameFile (const juce::File& a, const juce::File& b)
{
    if (a == b)
        return true;
    struct stat sa
    {
    }, sb{};
    return ::stat (a.getFullPathName().toRawUTF8(), &sa) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

namespace
{
// Copies a file's bytes; returns why it failed in the system's words (a folder the user may not write
// to and a full disk call for different remedies), else nothing.
juce::String copyBytes (const juce::File& from, const juce::File& to)
{
    juce::FileInputStream in (from);
    if (in.failedToOpen())
        return in.getStatus().getErrorMessage();
    juce::FileOutputStream out (to);
    if (out.failedToOpen())
        return out.getStatus().getErrorMessage();
    out.writeFromInputStream (in, -1);
    out.flush();
    if (out.getStatus().failed())
        return out.getStatus().getErrorMessage();
    return to.getSize() == from.getSize() ? juce::String() : juce::String ("disk full?");
}
} // namespace

SaveTarget saveTargetFor (const juce::File& chosen)
{
    if (const auto format = fileFormatForName (chosen))
        return {chosen, *format};
    return {juce::File (chosen.getFullPathName() + ".wav"), FileFormat::wav};
}

SaveOutcome saveAudioAs (const juce::File& stateFile, const juce::File& chosen, const juce::File& sourceFile)
{
    SaveOutcome outcome;
    const auto target = saveTargetFor (chosen);
    const auto name = target.file.getFileName();
    auto fail = [&] (const juce::String& why)
    {
        outcome.result = SaveOutcome::Result::failed;
        outcome.message = "Not saved: " + why;
        return outcome;
    };

    if (!stateFile.existsAsFile())
        return fail ("the audio of this state is gone (" + stateFile.getFileName() + ")");
    if (target.file.exists() && isSameFile (target.file, stateFile))
    {
        outcome.result = SaveOutcome::Result::nothingToDo;
        return outcome;
    }
    if (target.file.exists() && isSameFile (target.file, sourceFile))
        return fail (name + " is the open source file, which later renders read");
    if (target.file.isDirectory())
        return fail (name + " is a folder");
    if (!target.file.getParentDirectory().isDirectory())
        return fail ("the folder " + target.file.getParentDirectory().getFullPathName() + " does not exist");

    auto opened = openAudioFile (stateFile);
    if (opened.reader == nullptr)
        return fail (stateFile.getFileName() + ": " + opened.error);
    auto& reader = *opened.reader;

    // The samples as they are: no dither, nothing made up.
    const auto choice = chooseOutput (reader, target.format, std::nullopt, false);
    SourceDescription description;
    const bool sameFormat = describeSource (reader, description) && description.hasFileFormat &&
                            description.fileFormat == target.format && choice.notes.isEmpty();

    juce::TemporaryFile temp (target.file, juce::TemporaryFile::useHiddenFile);
    if (sameFormat)
    {
        const auto error = copyBytes (stateFile, temp.getFile());
        if (error.isNotEmpty())
            return fail ("cannot write " + name + " (" + error + ")");
    }
    else
    {
        const auto error = writeAudioFile (reader, temp.getFile(), choice.spec);
        if (error.isNotEmpty())
            return fail (name + ": " + error);
        // What landed on disk must hold every sample before it replaces anything.
        const auto check = openAudioFile (temp.getFile());
        if (check.reader == nullptr || check.reader->lengthInSamples != reader.lengthInSamples)
            return fail (name + ": write failed (disk full?)");
    }

    // A replaced file keeps who may read and write it.
    struct stat existing
    {
    };
    if (::stat (target.file.getFullPathName().toRawUTF8(), &existing) == 0)
        ::chmod (temp.getFile().getFullPathName().toRawUTF8(), existing.st_mode & 07777);

    if (!temp.overwriteTargetFileWithTemporary())
        return fail ("cannot replace " + name);

    outcome.result = SaveOutcome::Result::saved;
    outcome.written = target.file;
    outcome.message = "Saved " + name + " (" + describe (target.format) + ", " + describe (choice.spec.sample) + ")";
    if (!choice.notes.isEmpty())
        outcome.message << ": " << choice.notes.joinIntoString ("; ");
    return outcome;
}
} // namespace volantra
