#pragma once

// Counts the heap calls that the current thread makes while a counter lives, to show that audio-
// thread code neither allocates nor frees. Linking this file replaces malloc, calloc, realloc, the
// aligned allocations and free (and with them the global operator new and delete, which use them)
// with counting versions over the C library's own. Sanitizer builds keep their own allocator; there
// only operator new and delete are counted.
#include <cstddef>

namespace testsupport
{
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();
    ScopedAllocationCounter (const ScopedAllocationCounter&) = delete;
    ScopedAllocationCounter& operator= (const ScopedAllocationCounter&) = delete;

    // Allocations, reallocations and frees so far (a free of a null pointer is no heap call).
    long long count() const noexcept { return tally.calls; }
    // The largest single allocation asked for so far, in bytes.
    std::size_t largestRequest() const noexcept { return tally.largest; }

    struct Tally
    {
        long long calls = 0;
        std::size_t largest = 0;
    };

private:
    Tally tally;
    Tally* previous = nullptr;
};

// True when malloc and free themselves are counted (not in sanitizer builds).
bool countsMallocAndFree() noexcept;
} // namespace testsupport
