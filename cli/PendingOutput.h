#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace volantra::cli
{
// An output file written under a hidden name next to its destination and published there only when
// complete, so that a failure or an interrupt never leaves a partial file where the output belongs.
// Publishing never replaces a file unless asked to: a file that appears at the destination while we
// write (another program, a second render to the same name) is kept and publishing fails. A replaced
// file's permissions carry over to the new one. Until published, the hidden file is removed when this
// object goes (and by a forced exit after a second interrupt).
class PendingOutput
{
public:
    // Creates the hidden file; on failure returns null and says why in error.
    static std::unique_ptr<PendingOutput> create (const juce::File& destination, juce::String& error);
    ~PendingOutput();

    PendingOutput (const PendingOutput&) = delete;
    PendingOutput& operator= (const PendingOutput&) = delete;

    // A stream over the hidden file (seekable, unbuffered). Several may be made in turn; each write
    // failure is remembered here, so it can be read after the stream is gone.
    std::unique_ptr<juce::OutputStream> createStream();

    // The reason of the first failed write (the system's words), or empty.
    const juce::String& writeError() const noexcept { return firstWriteError; }

    // The hidden file, for reading back what was written.
    const juce::File& file() const noexcept { return hidden; }

    // Flushes the file to the disk and moves it to the destination. Returns empty on success, else
    // the reason; the hidden file is then removed.
    juce::String publish (bool replaceExisting);

    // Removes the hidden file now.
    void discard();

private:
    PendingOutput (juce::File destination, juce::File hidden, int fd);
    class Stream;

    juce::File destination, hidden;
    int fd = -1;
    int partialSlot = -1; // where a forced exit finds the hidden file
    juce::String firstWriteError;
};
} // namespace volantra::cli
