#pragma once

// Interrupts of the command-line tool (SIGINT, SIGTERM, SIGHUP, SIGQUIT). The first one only sets a
// flag: the passes notice it between blocks, discard what they wrote and the tool exits with
// 128 + the signal's number. The handlers are installed without SA_RESTART, so a blocking call
// returns EINTR instead of waiting on. A second interrupt while the first is still being handled
// removes the partial output at once and ends the process with the same code.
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

// The file that a forced exit removes (a partial output), or none. The path is copied.
void setPartialFile (const char* path) noexcept;
void clearPartialFile() noexcept;
} // namespace volantra::cli
