#pragma once

// Helpers shared by the desktop program's tests: a message loop the test thread turns, the wrapper
// with its worker thread and private temporary folder, and file readers.

#include "standalone/desktop/AnalizeProcessorWrapper.h"
#include "support/Workspace.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <memory>
#include <sys/wait.h>

namespace juce
{
// JUCE's message dispatch step (juce_events); the public loops that wrap it exist only with modal
// loops enabled, which the build does not enable.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace desktoptest
{
inline void deliverPendingMessages()
{
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

// Turns the message loop until the condition holds; false after the timeout.
template <typename Condition> bool runMessageLoopUntil (Condition&& condition, int timeoutMs = 60000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;
    for (;;)
    {
        deliverPendingMessages();
        if (condition())
            return true;
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep (1);
    }
}

// The wrapper as the program holds it: a started worker thread, the command state and a private
// temporary folder, all inside the test's workspace (the exchange file too).
struct WrapperRig
{
    explicit WrapperRig (const Workspace& w)
        : renderFolder (w.folder)
    {
        worker.startThread();
        wrapper = std::make_unique<AnalizeProcessorWrapper> (worker, commands, renderFolder, w.file ("exchange.xml"));
    }
    ~WrapperRig()
    {
        wrapper.reset();
        worker.stopThread (2000);
    }

    // Waits for the running pass to end and its end to be handed over.
    bool finishPass (int timeoutMs = 60000)
    {
        return runMessageLoopUntil ([this] { return !wrapper->isPassRunning(); }, timeoutMs);
    }

    bool openAndAnalyse (const juce::File& f) { return wrapper->openFile (f) && finishPass(); }
    bool render() { return wrapper->startRender() && finishPass(); }

    juce::TimeSliceThread worker{"Volantra worker thread"};
    CommandState commands;
    RenderFolder renderFolder;
    std::unique_ptr<AnalizeProcessorWrapper> wrapper;
};

inline std::unique_ptr<juce::AudioFormatReader> openReader (const juce::File& f)
{
    juce::AudioFormatManager m;
    m.registerBasicFormats();
    return std::unique_ptr<juce::AudioFormatReader> (m.createReaderFor (f));
}

inline juce::AudioBuffer<float> readAll (const juce::File& f)
{
    auto reader = openReader (f);
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> b ((int)reader->numChannels, (int)reader->lengthInSamples);
    reader->read (&b, 0, b.getNumSamples(), 0, true, true);
    return b;
}

inline juce::MemoryBlock bytesOf (const juce::File& f)
{
    juce::MemoryBlock m;
    f.loadFileAsData (m);
    return m;
}

inline int runShell (const juce::String& commandLine)
{
    const int status = std::system (commandLine.toRawUTF8());
    return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}
} // namespace desktoptest
