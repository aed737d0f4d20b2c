#pragma once

// Counts the heap allocations (global operator new) that the current thread makes while a counter
// lives, to show that audio-thread code does not allocate. Linking this file replaces the global
// operator new and delete of the test program with counting versions over malloc and free.
namespace testsupport
{
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();
    ScopedAllocationCounter (const ScopedAllocationCounter&) = delete;
    ScopedAllocationCounter& operator= (const ScopedAllocationCounter&) = delete;

    long long count() const noexcept { return allocations; }

private:
    long long allocations = 0;
    long long* previous = nullptr;
};
} // namespace testsupport
