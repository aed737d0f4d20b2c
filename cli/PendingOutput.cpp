/*
 * Writes an output under a hidden, randomly named file in the destination's folder and moves it
 * into place only once it is complete and synced. The nested Stream writes straight to the owner's
 * descriptor and records the first error on the owner, which publish checks before anything else.
 * From creation until publish or discard, the hidden file holds a partial-file slot. Both publish
 * and discard end by setting the descriptor to -1 and releasing the slot, but only discard removes
 * the file.
 */
#include "PendingOutput.h"

#include "Interrupts.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace volantra::cli
{
namespace
{
juce::String systemError (int error)
{
    return juce::String (std::strerror (error));
}
} // namespace

class PendingOutput::Stream : public juce::OutputStream
{
public:
    explicit Stream (PendingOutput& ownerToUse)
        : owner (ownerToUse)
    {
    }

    void flush() override {}

    bool setPosition (juce::int64 newPosition) override
    {
        if (::lseek (owner.fd, (off_t)newPosition, SEEK_SET) < 0)
            return fail (errno);
        position = newPosition;
        return true;
    }

    juce::int64 getPosition() override { return position; }

    bool write (const void* data, size_t numBytes) override
    {
        auto* bytes = static_cast<const char*> (data);
        while (numBytes > 0)
        {
            // A short write returns fewer bytes than asked for, so the loop resumes from where it
            // stopped until every byte is written.
            const auto written = ::write (owner.fd, bytes, numBytes);
            if (written < 0)
            {
                // A write cut short by a signal is retried, unless that signal is a recorded
                // interrupt; in that case the write ends as a failure.
                if (errno == EINTR && interruptSignal() == 0)
                    continue;
                return fail (errno);
            }
            bytes += written;
            numBytes -= (size_t)written;
            position += written;
        }
        return true;
    }

private:
    bool fail (int error)
    {
        if (owner.firstWriteError.isEmpty())
            owner.firstWriteError = systemError (error);
        return false;
    }

    PendingOutput& owner;
    juce::int64 position = 0;
};

PendingOutput::PendingOutput (juce::File destinationToUse, juce::File hiddenToUse, int fdToUse)
    : destination (std::move (destinationToUse))
    , hidden (std::move (hiddenToUse))
    , fd (fdToUse)
{
    partialSlot = registerPartialFile (hidden.getFullPathName().toRawUTF8());
}

std::unique_ptr<PendingOutput> PendingOutput::create (const juce::File& destination, juce::String& error)
{
    const auto folder = destination.getParentDirectory();
    // One generator per thread: workers create outputs at the same time.
    thread_local juce::Random random;
    // Each attempt draws a new random name. Only a collision (EEXIST) moves on to the next
    // attempt, any other open error ends creation at once, and 100 collisions in a row give up.
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        // The destination's extension stays last, so that the file reads back as what it is.
        const auto name = "." + destination.getFileNameWithoutExtension() + ".partial-" +
                          juce::String::toHexString (random.nextInt64()).paddedLeft ('0', 16) +
                          destination.getFileExtension();
        const auto candidate = folder.getChildFile (name);
        // O_EXCL: never open something that is already there; mode 0666 lets the umask decide, as for
        // any new file of the user's.
        const int fd = ::open (candidate.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
            return std::unique_ptr<PendingOutput> (new PendingOutput (destination, candidate, fd));
        if (errno != EEXIST)
        {
            error = "cannot write to the output folder (" + systemError (errno) + ")";
            return nullptr;
        }
    }
    error = "cannot find a free temporary name in the output folder";
    return nullptr;
}

PendingOutput::~PendingOutput()
{
    discard();
}

std::unique_ptr<juce::OutputStream> PendingOutput::createStream()
{
    return std::make_unique<Stream> (*this);
}

void PendingOutput::discard()
{
    // A descriptor of -1 means the file was already published or discarded, so repeated calls,
    // such as the destructor's after publish, do nothing.
    if (fd < 0)
        return;
    ::close (fd);
    fd = -1;
    ::unlink (hidden.getFullPathName().toRawUTF8());
    releasePartialFile (std::exchange (partialSlot, -1));
}

juce::String PendingOutput::publish (bool replaceExisting)
{
    jassert (fd >= 0);
    if (firstWriteError.isNotEmpty())
    {
        discard();
        return "write failed (" + firstWriteError + ")";
    }
    // Syncing before the move means the destination name never points at data that is still only
    // in memory.
    if (::fsync (fd) != 0)
    {
        const int error = errno;
        discard();
        return "write failed (" + systemError (error) + ")";
    }

    const auto from = hidden.getFullPathName().toStdString();
    const auto to = destination.getFullPathName().toStdString();
    if (replaceExisting)
    {
        // The new file takes the place of the old one with the old one's permissions: a private
        // file stays private.
        struct stat existing
        {
        };
        // Only an existing regular file lends its permission bits. They are set on the open
        // descriptor before the rename, so the file arrives at the destination already carrying
        // them.
        if (::stat (to.c_str(), &existing) == 0 && S_ISREG (existing.st_mode) &&
            ::fchmod (fd, existing.st_mode & 07777) != 0)
        {
            const int error = errno;
            discard();
            return "cannot give the new file the permissions of the one it replaces (" + systemError (error) + ")";
        }
        if (::rename (from.c_str(), to.c_str()) != 0)
        {
            const int error = errno;
            discard();
            return "cannot replace the output file (" + systemError (error) + ")";
        }
    }
    else
    {
        // Only a move that fails when the name is taken keeps a file that appeared meanwhile; where
        // the file system cannot rename that way, a hard link gives the same guarantee.
        int error = 0;
        if (::renameat2 (AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
        {
            error = errno;
            // These errors mean the no-replace rename is not available. link also fails with
            // EEXIST when the name is taken; on success the hidden name is removed, so only the
            // destination remains.
            if (error == EINVAL || error == ENOSYS || error == ENOTSUP)
            {
                error = ::link (from.c_str(), to.c_str()) == 0 ? 0 : errno;
                if (error == 0)
                    ::unlink (from.c_str());
                else if (error != EEXIST)
                {
                    discard();
                    return "this file system can neither move nor link a file without replacing one (" +
                           systemError (error) + "); use --overwrite";
                }
            }
        }
        if (error == EEXIST)
        {
            discard();
            return "already exists: it appeared while rendering and is kept (use --overwrite to replace it)";
        }
        if (error != 0)
        {
            discard();
            return "cannot move the output into place (" + systemError (error) + ")";
        }
    }

    ::close (fd);
    fd = -1;
    releasePartialFile (std::exchange (partialSlot, -1));
    return {};
}
} // namespace volantra::cli
