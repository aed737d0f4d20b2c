#include "SaveAudio.h"

#include "standalone/OfflinePass.h"

#include <sys/stat.h>

namespace volantra
{
namespace
{
// JUCE's AIFF writer takes 8, 16 or 24 bits.
constexpr int aiffMaxBits = 24;

const char* formatNameOf (SavedFormat format)
{
    return format == SavedFormat::aiff ? "AIFF" : "WAV";
}

std::unique_ptr<juce::AudioFormat> makeFormat (SavedFormat format)
{
    if (format == SavedFormat::aiff)
        return std::make_unique<juce::AiffAudioFormat>();
    return std::make_unique<juce::WavAudioFormat>();
}

// Whether the file's content already is the format asked for, so a byte copy writes what it says.
bool isAlreadyInFormat (juce::AudioFormatReader& reader, SavedFormat format)
{
    return reader.getFormatName() == makeFormat (format)->getFormatName();
}

bool writeTranscoded (juce::AudioFormatReader& reader, const juce::File& destination, SavedFormat format, int bits,
                      juce::String& error)
{
    auto stream = destination.createOutputStream (1 << 16);
    if (stream == nullptr)
    {
        error = "cannot write in " + destination.getParentDirectory().getFullPathName();
        return false;
    }
    auto* streamPointer = stream.get();
    auto audioFormat = makeFormat (format);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        audioFormat->createWriterFor (stream.get(), reader.sampleRate, reader.numChannels, bits, {}, 0));
    if (writer == nullptr)
    {
        error = juce::String ("no ") + formatNameOf (format) + " writer for " + juce::String (bits) + " bits";
        return false;
    }
    stream.release(); // the writer owns it now
    const bool written = writer->writeFromAudioReader (reader, 0, reader.lengthInSamples);
    writer->flush(); // not every writer can (AIFF completes its header when deleted)
    const bool streamFailed = streamPointer->getStatus().failed();
    writer.reset();

    // What landed on disk must hold every sample before it replaces anything.
    std::unique_ptr<juce::AudioFormatReader> check (audioFormats().createReaderFor (destination));
    if (!written || streamFailed || check == nullptr || check->lengthInSamples != reader.lengthInSamples)
    {
        error = "write failed (disk full?)";
        return false;
    }
    return true;
}
} // namespace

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

SaveTarget saveTargetFor (const juce::File& chosen)
{
    const auto extension = chosen.getFileExtension().toLowerCase();
    if (extension == ".wav" || extension == ".wave" || extension == ".bwf")
        return {chosen, SavedFormat::wav};
    if (extension == ".aif" || extension == ".aiff")
        return {chosen, SavedFormat::aiff};
    return {juce::File (chosen.getFullPathName() + ".wav"), SavedFormat::wav};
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

    juce::TemporaryFile temp (target.file, juce::TemporaryFile::useHiddenFile);
    juce::String note;
    if (isAlreadyInFormat (reader, target.format))
    {
        if (!stateFile.copyFileTo (temp.getFile()) || temp.getFile().getSize() != stateFile.getSize())
            return fail ("cannot write " + name + " (disk full?)");
    }
    else
    {
        int bits = reader.usesFloatingPointData ? 32 : (int)reader.bitsPerSample;
        if (target.format == SavedFormat::aiff && bits > aiffMaxBits)
        {
            note = juce::String (" as ") + juce::String (aiffMaxBits) + "-bit AIFF (AIFF is written with at most " +
                   juce::String (aiffMaxBits) + " bits)";
            bits = aiffMaxBits;
        }
        juce::String error;
        if (!writeTranscoded (reader, temp.getFile(), target.format, bits, error))
            return fail (name + ": " + error);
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
    outcome.message = "Saved " + name + note;
    return outcome;
}
} // namespace volantra
