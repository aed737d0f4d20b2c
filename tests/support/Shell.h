#pragma once

#include <juce_core/juce_core.h>

namespace testshell
{
// Runs a bash command line (for reference tools: ffmpeg, sox) and returns what it wrote to stdout.
inline juce::String output (const juce::String& command)
{
    juce::ChildProcess p;
    if (!p.start (juce::StringArray{"bash", "-c", command}))
        return {};
    auto out = p.readAllProcessOutput();
    p.waitForProcessToFinish (600000);
    return out;
}
} // namespace testshell
