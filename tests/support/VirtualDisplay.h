#pragma once

// A virtual display (Xvfb) of a test program's own, so that no window ever lands on a user's screen.
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <memory>

namespace testsupport
{
// Starts Xvfb on a free display and points DISPLAY at it; false when it cannot. Call before anything
// opens a window: JUCE connects to the display when the first one is made.
inline bool startVirtualDisplay (std::unique_ptr<juce::ChildProcess>& server)
{
    // Run as a program runs: JUCE then sets X up for a standalone application (threads, its own X
    // error handlers) instead of as a plug-in inside a host.
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
    // Xvfb chooses a free display itself and writes its number once it accepts clients.
    // -terminate: the server ends when its last client, this program, disconnects at exit; killing it
    // earlier would break JUCE's connection, which Xlib answers by exiting.
    server = std::make_unique<juce::ChildProcess>();
    if (!server->start (juce::StringArray{"Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                                          "-terminate"},
                        juce::ChildProcess::wantStdOut))
        return false;
    char text[16]{};
    const int got = server->readProcessOutput (text, (int)sizeof (text) - 1);
    const auto number = juce::String (text, (size_t)std::max (0, got)).trim();
    if (number.isEmpty() || !number.containsOnly ("0123456789"))
        return false;
    ::setenv ("DISPLAY", (":" + number).toRawUTF8(), 1);
    return true;
}
} // namespace testsupport
