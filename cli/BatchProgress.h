#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <mutex>
#include <vector>

// The live progress line of a batch on stderr: files done of the total, the file being worked on,
// the percentage of the whole, the time elapsed and an estimate of the time remaining. Only on a
// terminal (a pipe or a log gets results only) and not with --quiet. Workers report, the thread that
// prints results draws the line and clears it before printing anything else.
namespace volantra::cli
{
class BatchProgress
{
public:
    BatchProgress (int totalFiles, bool wanted);

    // From the workers.
    void started (int worker, const juce::String& file);
    void advanced (int worker, double fraction);
    void finished (int worker);

    // From the printing thread.
    void show();
    void clear();

    // "m:ss" or "h:mm:ss".
    static juce::String clock (double seconds);

private:
    struct Slot
    {
        juce::String file;
        double fraction = 0.0;
        bool busy = false;
    };
    const int total;
    const bool enabled;
    const std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
    std::mutex mutex;
    std::vector<Slot> slots;
    int done = 0;
    bool shown = false;
};
} // namespace volantra::cli
