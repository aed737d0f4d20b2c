#pragma once

#include <atomic>

// Wait-free hand-over of a small value from one writer thread to one reader thread: the writer
// publishes whole snapshots, the reader always takes the newest complete one and never sees a
// value that is half written. Neither side locks, allocates or waits.
template <typename T> class TripleBuffer
{
public:
    void write (const T& value) noexcept
    {
        slots[writeIndex] = value;
        const int previous = middle.exchange (writeIndex | freshBit, std::memory_order_acq_rel);
        writeIndex = previous & indexMask;
    }

    // Returns true and stores the newest snapshot in out when one arrived since the last call.
    bool read (T& out) noexcept
    {
        if ((middle.load (std::memory_order_relaxed) & freshBit) == 0)
            return false;
        const int previous = middle.exchange (readIndex, std::memory_order_acq_rel);
        readIndex = previous & indexMask;
        out = slots[readIndex];
        return true;
    }

private:
    static constexpr int freshBit = 4;
    static constexpr int indexMask = 3;
    T slots[3]{};
    int writeIndex = 0;
    int readIndex = 1;
    std::atomic<int> middle{2};
};
