#include "FileWriting.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace volantra
{
namespace
{
juce::String systemError (int error)
{
    return juce::String (std::strerror (error));
}

// A buffered stream over a file descriptor. JUCE's file stream takes a short write (the one that
// reaches a file-size limit or the end of the disk) for a failure without a reason; here a write is
// finished until the system refuses it, and the first refusal's reason is kept in a place that
// outlives the stream (the writer that owns it deletes it when the file is completed).
class ReasonKeepingStream : public juce::OutputStream
{
public:
    ReasonKeepingStream (int fileDescriptor, std::shared_ptr<juce::String> failure)
        : fd (fileDescriptor)
        , firstFailure (std::move (failure))
    {
        buffer.reserve (bufferBytes);
    }

    ~ReasonKeepingStream() override
    {
        flushBuffer();
        if (::close (fd) != 0)
            fail (errno);
    }

    void flush() override { flushBuffer(); }

    bool setPosition (juce::int64 newPosition) override
    {
        if (!flushBuffer())
            return false;
        if (::lseek (fd, (off_t)newPosition, SEEK_SET) < 0)
            return fail (errno);
        position = newPosition;
        return true;
    }

    juce::int64 getPosition() override { return position + (juce::int64)buffer.size(); }

    bool write (const void* data, size_t numBytes) override
    {
        const auto* bytes = static_cast<const char*> (data);
        if (buffer.size() + numBytes > bufferBytes)
        {
            if (!flushBuffer())
                return false;
            if (numBytes >= bufferBytes)
                return writeAll (bytes, numBytes);
        }
        buffer.insert (buffer.end(), bytes, bytes + numBytes);
        return true;
    }

private:
    static constexpr size_t bufferBytes = 1 << 16;

    bool flushBuffer()
    {
        if (buffer.empty())
            return true;
        const bool written = writeAll (buffer.data(), buffer.size());
        buffer.clear();
        return written;
    }

    bool writeAll (const char* bytes, size_t count)
    {
        while (count > 0)
        {
            const auto written = ::write (fd, bytes, count);
            if (written < 0)
            {
                if (errno == EINTR)
                    continue;
                return fail (errno);
            }
            bytes += written;
            count -= (size_t)written;
            position += written;
        }
        return true;
    }

    bool fail (int error)
    {
        if (firstFailure->isEmpty())
            *firstFailure = systemError (error);
        return false;
    }

    int fd;
    std::shared_ptr<juce::String> firstFailure;
    std::vector<char> buffer;
    juce::int64 position = 0; // of the file descriptor, before the buffer
};
} // namespace

std::unique_ptr<juce::OutputStream> openFileForWriting (const juce::File& file,
                                                        std::shared_ptr<juce::String> firstFailure, juce::String& error)
{
    // 0666 lets the umask decide for a new file; an existing one keeps its mode (a render file 0600).
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
    {
        error = "cannot write " + file.getFullPathName() + " (" + systemError (errno) + ")";
        return nullptr;
    }
    return std::make_unique<ReasonKeepingStream> (fd, std::move (firstFailure));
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
