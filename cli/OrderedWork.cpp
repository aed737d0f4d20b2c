/*
 * Runs work.process on indices 0 to count-1 on worker threads and calls work.deliver on the
 * calling thread strictly in index order, with work.tick between waits. One mutex guards the
 * shared counters and done flags; a worker takes an index only while it is under nextToDeliver +
 * window, so fewer than window indices are ever taken but undelivered.
 */
#include "OrderedWork.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace volantra::cli
{
int runOrderedWork (const OrderedWork& work)
{
    // A count of 0 still starts one worker, which finds nothing to take; 4 workers give a window
    // of 32.
    const int workers = std::max (1, std::min (work.workers, work.count));
    const int window = 4 * workers + 16;

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<char> done ((size_t)work.count, 0);
    int nextToTake = 0, nextToDeliver = 0, running = workers;
    bool stopping = false;

    auto worker = [&] (int workerNumber)
    {
        for (;;)
        {
            int index = 0;
            {
                std::unique_lock<std::mutex> lock (mutex);
                changed.wait (lock, [&] { return stopping || nextToTake < nextToDeliver + window; });
                if (stopping || nextToTake >= work.count || (work.keepGoing && !work.keepGoing()))
                    break;
                index = nextToTake++;
            }
            work.process (index, workerNumber);
            {
                std::lock_guard<std::mutex> lock (mutex);
                done[(size_t)index] = 1;
            }
            changed.notify_all();
        }
        {
            std::lock_guard<std::mutex> lock (mutex);
            --running;
        }
        changed.notify_all();
    };

    std::vector<std::thread> threads;
    for (int i = 0; i < workers; ++i)
        threads.emplace_back (worker, i);

    const auto tickInterval = std::chrono::duration<double> (work.tickSeconds);
    std::unique_lock<std::mutex> lock (mutex);
    while (nextToDeliver < work.count)
    {
        if (done[(size_t)nextToDeliver] != 0)
        {
            const int index = nextToDeliver;
            lock.unlock();
            work.deliver (index);
            lock.lock();
            ++nextToDeliver;
            changed.notify_all();
            continue;
        }
        // Checked only after the done flag, so when workers ended normally every index is
        // delivered first; reaching here means keepGoing stopped them.
        if (running == 0)
            break; // stopped early: what is not done never will be
        // tick runs after every wake-up, whether timed out or notified.
        changed.wait_for (lock, tickInterval);
        if (work.tick)
        {
            lock.unlock();
            work.tick();
            lock.lock();
        }
    }
    stopping = true;
    lock.unlock();
    changed.notify_all();
    for (auto& t : threads)
        t.join();
    return nextToDeliver;
}
} // namespace volantra::cli
