#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local long long* activeCounter = nullptr;
}

namespace testsupport
{
ScopedAllocationCounter::ScopedAllocationCounter()
    : previous (activeCounter)
{
    activeCounter = &allocations;
}

ScopedAllocationCounter::~ScopedAllocationCounter()
{
    activeCounter = previous;
}
} // namespace testsupport

// The array, nothrow and sized forms of the standard library forward to these two.
void* operator new (std::size_t size)
{
    if (activeCounter != nullptr)
        ++*activeCounter;
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void operator delete (void* p) noexcept
{
    std::free (p);
}

void operator delete (void* p, std::size_t) noexcept
{
    std::free (p);
}
