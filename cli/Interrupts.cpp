#include "Interrupts.h"

#include <csignal>
#include <cstring>
#include <initializer_list>
#include <limits.h>
#include <unistd.h>

namespace volantra::cli
{
namespace
{
volatile std::sig_atomic_t receivedSignal = 0;

// Written by the main thread only while partialFileSet is 0, so the handler never reads a path
// that is half copied.
char partialFile[PATH_MAX];
volatile std::sig_atomic_t partialFileSet = 0;

void onInterrupt (int signalNumber)
{
    if (receivedSignal == 0)
    {
        receivedSignal = signalNumber;
        return;
    }
    // Asked twice: the main flow may be stuck in a slow call; leave nothing half written behind.
    if (partialFileSet != 0)
        ::unlink (partialFile);
    ::_exit (interruptExitCode (receivedSignal));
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
    return receivedSignal;
}

void setPartialFile (const char* path) noexcept
{
    partialFileSet = 0;
    std::strncpy (partialFile, path, sizeof (partialFile) - 1);
    partialFile[sizeof (partialFile) - 1] = '\0';
    partialFileSet = 1;
}

void clearPartialFile() noexcept
{
    partialFileSet = 0;
}
} // namespace volantra::cli
