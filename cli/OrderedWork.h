#pragma once

#include <functional>

// Items 0..count-1 processed by several worker threads and handed back in order. Workers take the
// next item from a shared counter (a work queue, not a list of all the work), and never run more
// than window items ahead of the oldest one not yet handed back, so finished results waiting for a
// slow file stay few whatever the number of items.
namespace volantra::cli
{
struct OrderedWork
{
    int count = 0;
    int workers = 1;
    // Processes item index on worker number worker (0..workers-1). Runs on a worker thread.
    std::function<void (int index, int worker)> process;
    // Hands back item index on the calling thread, in index order, once processed.
    std::function<void (int index)> deliver;
    // Asked on the calling thread between deliveries, about every tickSeconds (progress display).
    std::function<void()> tick;
    double tickSeconds = 0.25;
    // Asked by workers before each new item; false stops taking new items (an interrupt).
    std::function<bool()> keepGoing;
};

// Returns the number of items handed back (all of them unless keepGoing stopped it).
int runOrderedWork (const OrderedWork& work);
} // namespace volantra::cli
