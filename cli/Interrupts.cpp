#include "Interrupts.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <initializer_list>
#include <limits.h>
#include <unistd.h>

namespace volantra::cli
{
namespace
{
// The handler runs on whichever thread the kernel picks, often a worker, while the other workers and
// the main thread read the flag: a volatile sig_atomic_t is only safe within one thread.
std::atomic<int> receivedSignal{0};

// A slot is claimed (free -> writing), its path copied, then published (-> set); the handler only
// reads slots that are set, so it never sees a path half copied. Lock-free atomics are safe to use
// in a signal handler.
enum SlotState : int
{
    slotFree = 0,
    slotWriting = 1,
    slotSet = 2
};
struct PartialSlot
{
    std::atomic<int> state{slotFree};
    char path[PATH_MAX];
};
PartialSlot partialFiles[maxPartialFiles];
static_assert (std::atomic<int>::is_always_lock_free);

void onInterrupt (int signalNumber)
{
    // Two signals on two threads at once: one of them is the first.
    int first = 0;
    if (receivedSignal.compare_exchange_strong (first, signalNumber))
        return;
    // Asked twice: the main flow may be stuck in a slow call; leave nothing half written behind.
    for (auto& slot : partialFiles)
        if (slot.state.load() == slotSet)
            ::unlink (slot.path);
    ::_exit (interruptExitCode (first));
}
} // namespace

void installInterruptHandlers()
{
    struct sigaction action
    {
    };
    action.sa_handler = onInterrupt;
    sigemptyset (&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a blocking call returns instead of waiting on
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaction (signalNumber, &action, nullptr);

#ifdef SIGXFSZ
    // A file-size limit then shows up as a failed write that we report, not as a killed process.
    std::signal (SIGXFSZ, SIG_IGN);
#endif
}

int interruptSignal() noexcept
{
    return receivedSignal.load();
}

int registerPartialFile (const char* path) noexcept
{
    for (int i = 0; i < maxPartialFiles; ++i)
    {
        auto& slot = partialFiles[i];
        int expected = slotFree;
        if (slot.state.compare_exchange_strong (expected, slotWriting))
        {
            std::strncpy (slot.path, path, sizeof (slot.path) - 1);
            slot.path[sizeof (slot.path) - 1] = '\0';
            slot.state.store (slotSet);
            return i;
        }
    }
    return -1;
}

void releasePartialFile (int slot) noexcept
{
    if (slot >= 0 && slot < maxPartialFiles)
        partialFiles[slot].state.store (slotFree);
}
} // namespace volantra::cli
