/*
 * Saves a state's audio under a name the user chose. saveTargetFor settles the file and its
 * format. saveAudioAs checks the target against the state's file and the source, then writes
 * either a byte copy or a re-encoding into a hidden temporary file beside the target and renames
 * that over it. isSameFile compares paths first, then device and inode.
 */
#include "SaveAudio.h"

#include "standalone/FileWriting.h"
#include "standalone/OfflinePass.h"
#include "standalone/OutputFormat.h"
#include "standalone/RenderDelivery.h"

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
    // stat follows links, so two paths reaching one file share device and inode. If either cannot
    // be stat'ed, for instance because it does not exist, the answer is false.
    return ::stat (a.getFullPathName().toRawUTF8(), &sa) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

SaveTarget saveTargetFor (const juce::File& chosen)
{
    if (const auto format = fileFormatForName (chosen))
        return {chosen, *format};
    // An unrecognised ending is kept and .wav added: "take.mp3" becomes "take.mp3.wav", written as
    // WAV.
    return {juce::File (chosen.getFullPathName() + ".wav"), FileFormat::wav};
}

SaveOutcome saveAudioAs (const juce::File& stateFile, const LoudnessResults& stateResults, const juce::File& chosen,
                         const juce::File& sourceFile)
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
    // The own-file check comes before the source check, so saving state 0 onto the source itself
    // is nothing to do rather than a failure. Both checks need the target to exist, since
    // isSameFile stats it.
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

    // The samples as they are (no dither, nothing made up), with the source's metadata as a render
    // in this format carries it.
    const auto delivery = chooseRenderOutput (reader, sourceFile, target.format, std::nullopt, false, false);
    const auto& choice = delivery.choice;
    SourceDescription description;
    // A byte copy happens only when the state's file already has the target's format and the
    // chosen output reports no changes. Otherwise the samples are written anew with choice.spec.
    const bool sameFormat = describeSource (reader, description) && description.hasFileFormat &&
                            description.fileFormat == target.format && choice.notes.isEmpty();

    // TemporaryFile removes its file when it goes out of scope, so an early return after a failed
    // write leaves nothing beside the target.
    juce::TemporaryFile temp (target.file, juce::TemporaryFile::useHiddenFile);
    const auto error = sameFormat ? copyFileBytes (stateFile, temp.getFile())
                                  : writeAudioFile (reader, temp.getFile(), choice.spec, sourceFile, stateResults);
    if (error.isNotEmpty())
        return fail (name + ": " + error);

    if (const auto problem = replaceFileWith (temp.getFile(), target.file); problem.isNotEmpty())
        return fail (problem);

    outcome.result = SaveOutcome::Result::saved;
    outcome.written = target.file;
    outcome.message = "Saved " + name + " (" + describe (target.format) + ", " + describe (choice.spec.sample) + ")";
    if (!choice.notes.isEmpty())
        outcome.message << ": " << choice.notes.joinIntoString ("; ");
    if (!delivery.notKept.isEmpty())
        outcome.message << "; not kept (" << describe (target.format)
                        << " cannot hold it): " << delivery.notKept.joinIntoString (", ");
    return outcome;
}
} // namespace volantra
