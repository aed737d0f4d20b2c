/*
 * Counts the heap calls the current thread makes while a ScopedAllocationCounter lives. A
 * thread-local pointer names the tally of the innermost live counter: construction swaps its own
 * tally in and keeps the one it replaced, and destruction puts that one back, so counters nest and
 * must end in reverse order. Outside sanitizer builds the malloc family is defined here over
 * glibc's internal entry points, and operator new and delete are counted through std::malloc and
 * std::free. In sanitizer builds only operator new and delete count themselves.
 */
#include "AllocationCounter.h"

#include <cerrno>
#include <cstdlib>
#include <new>

// GCC names a sanitizer build with a macro, clang through __has_feature.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VOLANTRA_SANITIZER_BUILD 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(VOLANTRA_SANITIZER_BUILD)
#define VOLANTRA_COUNT_MALLOC 0
#else
#define VOLANTRA_COUNT_MALLOC 1
#endif

namespace
{
// Thread-local, so calls made on other threads never reach a tally; null means nothing is counted.
thread_local testsupport::ScopedAllocationCounter::Tally* activeCounter = nullptr;

// Frees pass no size, so they add a call but never change the largest request.
inline void countCall (std::size_t bytes = 0) noexcept
{
    if (activeCounter != nullptr)
    {
        ++activeCounter->calls;
        if (bytes > activeCounter->largest)
            activeCounter->largest = bytes;
    }
}
} // namespace

namespace testsupport
{
ScopedAllocationCounter::ScopedAllocationCounter()
    : previous (activeCounter)
{
    // Only the innermost counter sees calls; an outer one misses everything counted while an inner
    // one lives.
    activeCounter = &tally;
}

ScopedAllocationCounter::~ScopedAllocationCounter()
{
    activeCounter = previous;
}

bool countsMallocAndFree() noexcept
{
    return VOLANTRA_COUNT_MALLOC != 0;
}
} // namespace testsupport

#if VOLANTRA_COUNT_MALLOC
// glibc's own allocator under its exported internal names. Defining malloc and its relatives in the
// program interposes them for every library it loads (JUCE's HeapBlock, the C++ runtime, libc).
extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);
    void __libc_free (void*);

    void* malloc (std::size_t size) noexcept
    {
        countCall (size);
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size) noexcept
    {
        countCall (count * size);
        return __libc_calloc (count, size);
    }

    void* realloc (void* p, std::size_t size) noexcept
    {
        countCall (size);
        return __libc_realloc (p, size);
    }

    void* memalign (std::size_t alignment, std::size_t size) noexcept
    {
        countCall (size);
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (std::size_t alignment, std::size_t size) noexcept
    {
        countCall (size);
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, std::size_t alignment, std::size_t size) noexcept
    {
        // Rejected alignments return before counting; for example, 4 on a 64-bit build fails the
        // first test, and 24 fails the power-of-two test.
        if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
            return EINVAL;
        countCall (size);
        void* p = __libc_memalign (alignment, size);
        // On failure *result is left as it was.
        if (p == nullptr)
            return ENOMEM;
        *result = p;
        return 0;
    }

    void free (void* p) noexcept
    {
        if (p != nullptr)
            countCall();
        __libc_free (p);
    }
}
#endif

// The array, nothrow and sized forms of the standard library forward to these.
void* operator new (std::size_t size)
{
#if !VOLANTRA_COUNT_MALLOC
    // Only in sanitizer builds; otherwise the std::malloc call below already counts it, and
    // counting here too would count each new twice.
    countCall (size);
#endif
    // A zero-byte new still gets a distinct non-null block.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void operator delete (void* p) noexcept
{
#if !VOLANTRA_COUNT_MALLOC
    if (p != nullptr)
        countCall();
#endif
    std::free (p);
}

void operator delete (void* p, std::size_t) noexcept
{
    operator delete (p);
}
