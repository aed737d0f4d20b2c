/*
 * Implements the reader's multi-byte reads, the aborting check and a per-process scratch folder.
 * Every read goes through byte(), which gives 0 once the input is used up, so u32, intInRange and
 * rawFloat still return values on short input. bytes and rest copy from the current position and
 * advance it. scratchFile writes into the folder that scratchFolder makes on its first call.
 */
#include "FuzzInput.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace fuzzing
{
uint32_t FuzzInput::u32() noexcept
{
    uint32_t v = 0;
    // Big-endian: bytes 01 02 03 04 give 0x01020304, and missing bytes read as zero.
    for (int i = 0; i < 4; ++i)
        v = (v << 8) | byte();
    return v;
}

int FuzzInput::intInRange (int lowest, int highest) noexcept
{
    if (highest <= lowest)
        return lowest;
    // The difference is taken in 64 bits so that highest - lowest cannot overflow an int.
    const auto span = (uint32_t)((int64_t)highest - lowest + 1);
    // For 0..9 the span is 10, so one byte is read and a byte of 23 gives 3.
    const uint32_t raw = span <= 256 ? byte() : u32();
    return (int)((int64_t)lowest + (int64_t)(raw % span));
}

float FuzzInput::rawFloat() noexcept
{
    const uint32_t bits = u32();
    float f;
    std::memcpy (&f, &bits, sizeof f);
    return f;
}

juce::MemoryBlock FuzzInput::bytes (size_t maxBytes)
{
    const size_t n = std::min (maxBytes, remaining());
    juce::MemoryBlock block (data + position, n);
    position += n;
    return block;
}

juce::MemoryBlock FuzzInput::rest()
{
    return bytes (remaining());
}

void check (bool condition, const char* what)
{
    if (condition)
        return;
    std::fprintf (stderr, "fuzz check failed: %s\n", what);
    std::fflush (stderr);
    std::abort();
}

juce::File scratchFolder()
{
    // Removed when the process ends normally; a crash leaves it for the finding's inspection.
    struct Folder
    {
        Folder()
        {
            const juce::File shm ("/dev/shm");
            const auto base = shm.isDirectory() && shm.hasWriteAccess()
                                  ? shm
                                  : juce::File::getSpecialLocation (juce::File::tempDirectory);
            path = base.getChildFile ("volantra-fuzz-" + juce::String ((int)::getpid()));
            path.createDirectory();
        }
        ~Folder() { path.deleteRecursively(); }
        juce::File path;
    };
    // A function-local static, so it is made on the first call and deleted by its destructor at
    // normal exit.
    static const Folder folder;
    return folder.path;
}

juce::File scratchFile (const void* data, size_t size, const juce::String& name)
{
    const auto file = scratchFolder().getChildFile (name);
    // An empty file is allowed to fail here because it is recreated empty just below.
    check (file.replaceWithData (data, size) || size == 0, "the scratch file can be written");
    if (size == 0)
    {
        file.deleteFile();
        check (file.create().wasOk(), "an empty scratch file can be made");
    }
    return file;
}
} // namespace fuzzing
