#pragma once

// Interrupts of the command-line tool (SIGINT, SIGTERM, SIGHUP, SIGQUIT). The first one only sets a
// flag: the passes notice it between blocks, discard what they wrote and the tool exits with
// 128 + the signal's number. The handlers are installed without SA_RESTART, so a blocking call
// returns EINTR instead of waiting on. A second interrupt while the first is still being handled
// removes the partial outputs at once and ends the process with the same code.
namespace volantra::cli
{
void installInterruptHandlers();

// The number of the first interrupt received, 0 while none has come.
int interruptSignal() noexcept;

// The exit code for an interrupt: 128 + its signal number.
inline int interruptExitCode (int signalNumber) noexcept
{
    return 128 + signalNumber;
}

// Files that a forced exit removes (partial outputs, one per worker at most). registerPartialFile
// copies the path and returns its slot, or -1 when every slot is taken (the file is then only removed
// by its owner); releasePartialFile forgets it. Any thread.
constexpr int maxPartialFiles = 64;
int registerPartialFile (const char* path) noexcept;
void releasePartialFile (int slot) noexcept;
} // namespace volantra::cli
