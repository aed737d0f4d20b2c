#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>

// What the fuzz targets share: the libFuzzer entry point, a reader that turns the fuzzer's bytes into
// decisions, the check that turns a broken promise into a finding, and a scratch file for inputs that
// only arrive through a path.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

namespace fuzzing
{
// Consumes the input from the front; once it is used up every value is the smallest allowed, so a
// short input still makes a complete, deterministic run.
class FuzzInput
{
public:
    FuzzInput (const uint8_t* dataToUse, size_t sizeToUse) noexcept
        : data (dataToUse)
        , size (sizeToUse)
    {
    }

    bool empty() const noexcept { return position >= size; }
    size_t remaining() const noexcept { return size - position; }

    uint8_t byte() noexcept { return empty() ? uint8_t{0} : data[position++]; }
    bool flag() noexcept { return (byte() & 1) != 0; }
    uint32_t u32() noexcept;
    // Uniform enough for choosing among a few cases: lowest + (a value read) modulo the span.
    int intInRange (int lowest, int highest) noexcept;
    // A float from 4 raw bytes: every pattern, NaNs, infinities and denormals included.
    float rawFloat() noexcept;
    // Up to maxBytes raw bytes (fewer when the input runs out).
    juce::MemoryBlock bytes (size_t maxBytes);
    // The rest of the input.
    juce::MemoryBlock rest();

private:
    const uint8_t* data;
    size_t size;
    size_t position = 0;
};

// Aborts (a finding for libFuzzer, a failed test for the corpus run) when condition is false.
void check (bool condition, const char* what);

// A file with the given bytes in a folder of this process's own (on /dev/shm when there is one, which
// keeps a few hundred thousand runs off the disk). The same path every time: each run overwrites it.
juce::File scratchFile (const void* data, size_t size, const juce::String& name = "input");
juce::File scratchFolder();
} // namespace fuzzing
