#include "FileWriting.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace volantra
{
namespace
{
juce::String systemError (int error)
{
    return juce::String (std::strerror (error));
}

// JUCE's file stream keeps its failure in itself; the writer that owns this stream deletes it when
// the file is completed, so the first reason is copied out as it happens.
class FailureKeepingStream : public juce::OutputStream
{
public:
    FailureKeepingStream (std::unique_ptr<juce::FileOutputStream> streamToUse, std::shared_ptr<juce::String> failure)
        : stream (std::move (streamToUse))
        , firstFailure (std::move (failure))
    {
    }

    ~FailureKeepingStream() override
    {
        stream->flush();
        note();
    }

    void flush() override
    {
        stream->flush();
        note();
    }

    bool setPosition (juce::int64 position) override { return note (stream->setPosition (position)); }
    juce::int64 getPosition() override { return stream->getPosition(); }
    bool write (const void* data, size_t numBytes) override { return note (stream->write (data, numBytes)); }

private:
    bool note (bool succeeded = true)
    {
        const auto status = stream->getStatus();
        if (status.failed() && firstFailure->isEmpty())
            *firstFailure = status.getErrorMessage();
        return succeeded && !status.failed();
    }

    std::unique_ptr<juce::FileOutputStream> stream;
    std::shared_ptr<juce::String> firstFailure;
};
} // namespace

std::unique_ptr<juce::OutputStream> openFileForWriting (const juce::File& file,
                                                        std::shared_ptr<juce::String> firstFailure, juce::String& error)
{
    auto stream = std::make_unique<juce::FileOutputStream> (file, 1 << 16);
    if (stream->failedToOpen())
    {
        error = "cannot write " + file.getFullPathName() + " (" + stream->getStatus().getErrorMessage() + ")";
        return nullptr;
    }
    // JUCE opens for appending; the file is written from its start.
    if (!stream->setPosition (0) || stream->truncate().failed())
    {
        error = "cannot write " + file.getFullPathName() + " (" + stream->getStatus().getErrorMessage() + ")";
        return nullptr;
    }
    return std::make_unique<FailureKeepingStream> (std::move (stream), std::move (firstFailure));
}

juce::String copyFileBytes (const juce::File& from, const juce::File& to)
{
    juce::FileInputStream input (from);
    if (input.failedToOpen())
        return "cannot read " + from.getFileName() + " (" + input.getStatus().getErrorMessage() + ")";
    const auto failure = std::make_shared<juce::String>();
    juce::String error;
    auto output = openFileForWriting (to, failure, error);
    if (output == nullptr)
        return error;
    const auto copied = output->writeFromInputStream (input, -1);
    output.reset();
    if (failure->isNotEmpty())
        return "write failed (" + *failure + ")";
    if (input.getStatus().failed() || copied != from.getSize())
        return "cannot read all of " + from.getFileName();
    return {};
}
juce::String replaceFileWith (const juce::File& temporary, const juce::File& target)
{
    const auto from = temporary.getFullPathName().toStdString();
    const auto to = target.getFullPathName().toStdString();
    struct stat existing
    {
    };
    if (::stat (to.c_str(), &existing) == 0 && ::chmod (from.c_str(), existing.st_mode & 07777) != 0)
        return "cannot give the new file the permissions of the one it replaces (" + systemError (errno) + ")";
    if (::rename (from.c_str(), to.c_str()) != 0)
        return "cannot replace " + target.getFileName() + " (" + systemError (errno) + ")";
    return {};
}
} // namespace volantra
