/*
 * Draws a one-line batch progress display on stderr from per-worker slots kept under a mutex.
 * Workers call started, advanced and finished with their worker number; the printing thread calls
 * show to redraw the line and clear to erase it. Whether anything is drawn is fixed at
 * construction, and show and clear do nothing otherwise. The percentage counts finished files plus
 * the fractions of the files in flight.
 */
#include "BatchProgress.h"

#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

namespace volantra::cli
{
// enabled is fixed here; a terminal attached or detached later changes nothing.
BatchProgress::BatchProgress (int totalFiles, bool wanted)
    : total (totalFiles)
    , enabled (wanted && isatty (fileno (stderr)) != 0)
{
}

void BatchProgress::started (int worker, const juce::String& file)
{
    std::lock_guard<std::mutex> lock (mutex);
    // Slots grow on demand, indexed by worker number.
    if ((int)slots.size() <= worker)
        slots.resize ((size_t)worker + 1);
    slots[(size_t)worker] = {file, 0.0, true};
}

void BatchProgress::advanced (int worker, double fraction)
{
    std::lock_guard<std::mutex> lock (mutex);
    // Reports from a worker that never called started are ignored, but finished still counts the
    // file.
    if ((int)slots.size() > worker)
        slots[(size_t)worker].fraction = juce::jlimit (0.0, 1.0, fraction);
}

void BatchProgress::finished (int worker)
{
    std::lock_guard<std::mutex> lock (mutex);
    if ((int)slots.size() > worker)
        slots[(size_t)worker].busy = false;
    ++done;
}

juce::String BatchProgress::clock (double seconds)
{
    // Rounds to the nearest second and clamps negatives to 0: 59.6 s gives "1:00", and 3725 s
    // gives "1:02:05".
    const auto whole = (long long)std::max (0.0, seconds + 0.5);
    const auto h = whole / 3600, m = (whole / 60) % 60, s = whole % 60;
    const auto two = [] (long long v) { return juce::String (v).paddedLeft ('0', 2); };
    return h > 0 ? juce::String (h) + ":" + two (m) + ":" + two (s) : juce::String (m) + ":" + two (s);
}

void BatchProgress::show()
{
    if (!enabled)
        return;
    juce::String line;
    {
        std::lock_guard<std::mutex> lock (mutex);
        double inFlight = 0.0;
        juce::String current;
        for (const auto& slot : slots)
            if (slot.busy)
            {
                inFlight += slot.fraction;
                // The file named is the first busy slot in worker order.
                if (current.isEmpty())
                    current = slot.file;
            }
        // With total 4, done 1 and two files in flight at 0.5 and 0.25, whole is (1 + 0.75) / 4 =
        // 0.4375. A total of 0 counts as complete.
        const double whole = total > 0 ? ((double)done + inFlight) / (double)total : 1.0;
        const double elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - began).count();
        // The remaining time scales elapsed time by the share still to go: 70 s elapsed at 0.4375
        // gives 70 × 0.5625 / 0.4375 = 90 s, "1:30". Below 1% no estimate is shown.
        const auto remaining = whole > 0.01 ? clock (elapsed * (1.0 - whole) / whole) : juce::String ("--:--");
        line << done << "/" << total << "  " << juce::String ((int)(whole * 100.0)) << "%  elapsed " << clock (elapsed)
             << "  remaining " << remaining << "  " << current;
    }
    // One line, never wrapped, so that the next one overwrites it.
    struct winsize size
    {
    };
    // Falls back to 80 columns when the terminal size cannot be read.
    const int columns = ioctl (fileno (stderr), TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
    if (line.length() >= columns)
        line = line.substring (0, columns - 1);
    // "\r" returns to the start of the line and "\033[K" erases what an earlier, longer line left
    // behind.
    std::fprintf (stderr, "\r\033[K%s", line.toRawUTF8());
    std::fflush (stderr);
    // shown is touched only by show and clear, both on the printing thread, so it is kept outside
    // the mutex.
    shown = true;
}

void BatchProgress::clear()
{
    // Nothing is written unless a line was drawn, so output that never showed progress gets no
    // stray escape codes.
    if (enabled && shown)
    {
        std::fputs ("\r\033[K", stderr);
        std::fflush (stderr);
        shown = false;
    }
}
} // namespace volantra::cli
