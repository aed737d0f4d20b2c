#pragma once

// Runs the command-line tool as a user does: real files in a folder, exit codes, stdout and stderr.
// Include only from tests that define VOLANTRA_CLI_PATH (the tests under tests/cli).
#include <juce_core/juce_core.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace clirunner
{
struct RunResult
{
    int exitCode;          // the code the process exited with; -1 when it did not exit by itself
    int killedBySignal;    // the signal that ended it, 0 when it exited
    juce::String out, err; // what it wrote to stdout and stderr
};

inline juce::String cliPath()
{
    return VOLANTRA_CLI_PATH;
}

// Runs a shell command line in folder and captures stdout and stderr separately.
inline RunResult runShell (const juce::String& commandLine, const juce::File& folder)
{
    const auto outFile = folder.getChildFile (".stdout"), errFile = folder.getChildFile (".stderr");
    const auto full = "cd " + folder.getFullPathName().quoted ('\'') + " && " + commandLine + " > " +
                      outFile.getFullPathName().quoted ('\'') + " 2> " + errFile.getFullPathName().quoted ('\'');
    const int status = std::system (full.toRawUTF8());
    RunResult r{WIFEXITED (status) ? WEXITSTATUS (status) : -1, 0, outFile.loadFileAsString(),
                errFile.loadFileAsString()};
    outFile.deleteFile();
    errFile.deleteFile();
    return r;
}

// Runs the tool with the given arguments (shell syntax) in folder.
inline RunResult runCli (const juce::String& arguments, const juce::File& folder)
{
    return runShell (cliPath().quoted ('\'') + " " + arguments, folder);
}

// The tool as a child process of the test, so that the test can stop it at a chosen stage, act while
// it is stopped (send a signal, change a file) and let it go on: the order of events is then fixed
// by the test, not by how fast the machine is.
class CliProcess
{
public:
    // Starts the tool in folder; its stdout and stderr go to files in captureFolder.
    CliProcess (const juce::StringArray& arguments, const juce::File& folder, const juce::File& captureFolder)
        : outFile (captureFolder.getChildFile ("stdout"))
        , errFile (captureFolder.getChildFile ("stderr"))
    {
        std::vector<std::string> storage{cliPath().toStdString()};
        for (const auto& a : arguments)
            storage.push_back (a.toStdString());
        std::vector<char*> argv;
        for (auto& s : storage)
            argv.push_back (s.data());
        argv.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addchdir_np (&actions, folder.getFullPathName().toRawUTF8());
        posix_spawn_file_actions_addopen (&actions, 1, outFile.getFullPathName().toRawUTF8(),
                                          O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen (&actions, 2, errFile.getFullPathName().toRawUTF8(),
                                          O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Default dispositions and no blocked signals, whatever the test runner set for itself.
        posix_spawnattr_t attributes;
        posix_spawnattr_init (&attributes);
        sigset_t all, none;
        sigfillset (&all);
        sigemptyset (&none);
        posix_spawnattr_setsigdefault (&attributes, &all);
        posix_spawnattr_setsigmask (&attributes, &none);
        posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        if (posix_spawn (&pid, argv[0], &actions, &attributes, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy (&actions);
        posix_spawnattr_destroy (&attributes);
    }

    ~CliProcess()
    {
        if (running())
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
    }

    bool started() const { return pid > 0; }

    // Stops the process each few milliseconds until reached() holds while it is stopped; it then
    // stays stopped and this returns true. False when it ended first or the time ran out.
    bool stopWhen (const std::function<bool()>& reached, double timeoutSeconds = 60.0)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double> (timeoutSeconds);
        while (running() && std::chrono::steady_clock::now() < deadline)
        {
            ::kill (pid, SIGSTOP);
            int status = 0;
            if (::waitpid (pid, &status, WUNTRACED) == pid && !WIFSTOPPED (status))
            {
                finalStatus = status;
                pid = -1;
                return false;
            }
            if (reached())
                return true;
            ::kill (pid, SIGCONT);
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        return false;
    }

    // True once the process catches signalNumber (its handler is installed), read from /proc.
    bool catches (int signalNumber) const
    {
        juce::StringArray lines;
        lines.addLines (juce::File ("/proc/" + juce::String (pid) + "/status").loadFileAsString());
        for (const auto& line : lines)
            if (line.startsWith ("SigCgt:"))
                return (line.fromFirstOccurrenceOf (":", false, false).trim().getHexValue64() >> (signalNumber - 1)) &
                       1;
        return false;
    }

    void sendSignal (int signalNumber) { ::kill (pid, signalNumber); }
    void resume() { ::kill (pid, SIGCONT); }

    // Lets the process run to its end and returns what it did.
    RunResult wait()
    {
        if (running())
        {
            ::kill (pid, SIGCONT);
            int status = 0;
            while (::waitpid (pid, &status, 0) < 0 && errno == EINTR)
            {
            }
            finalStatus = status;
            pid = -1;
        }
        return {WIFEXITED (finalStatus) ? WEXITSTATUS (finalStatus) : -1,
                WIFSIGNALED (finalStatus) ? WTERMSIG (finalStatus) : 0, outFile.loadFileAsString(),
                errFile.loadFileAsString()};
    }

private:
    bool running() const { return pid > 0; }

    juce::File outFile, errFile;
    pid_t pid = -1;
    int finalStatus = 0;
};
} // namespace clirunner
