#pragma once

// Helpers shared by the editor tests: an editor over its own processor, real button clicks, and a
// listener that records what reaches the host.

#include "editor/AnalizeAudioProcessorEditor.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace juce
{
// JUCE's message dispatch step (juce_events); the public loops that wrap it exist only with modal
// loops enabled, which the build does not enable.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace editortest
{
// Delivers every message already queued on the message thread (the test thread).
inline void deliverPendingMessages()
{
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

// Runs the message loop for a while, so that timers fire as they do in a host.
inline void runMessageLoopFor (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32)milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
    {
        deliverPendingMessages();
        juce::Thread::sleep (2);
    }
}

// A click as the user makes it: JUCE posts it and then handles it as a mouse click, so that
// clicking-toggles-state, the radio group and a disabled button's deafness all take part.
inline void click (juce::Button& button)
{
    button.triggerClick();
    deliverPendingMessages();
}

// Records the parameter changes and gestures that the processor reports to the host.
struct HostRecorder : juce::AudioProcessorListener
{
    struct Change
    {
        int index;
        float value;
    };
    std::vector<Change> changes;
    int gestures = 0;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        changes.push_back ({index, value});
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++gestures; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++gestures; }
};

// A processor of the given form and its editor. The results file is a temporary one, so that no
// test reads or writes the machine-wide exchange file. The refresh timer is stopped: the tests run
// the tick themselves, except where they test the timer.
struct EditorUnderTest
{
    explicit EditorUnderTest (ProcessorForm form, bool startInRender = false)
        : processor (form, resultsFile.getFile())
    {
        if (startInRender)
            processor.beginRender();
        editor = std::make_unique<AnalizeAudioProcessorEditor> (processor);
        editor->stopTimer();
        processor.addListener (&host);
    }

    ~EditorUnderTest()
    {
        processor.removeListener (&host);
        editor.reset();
    }

    juce::Component& panel() { return *editor->getChildComponent (0); }

    // The named child of the editor's panel; a missing or mistyped one fails the test that asks.
    template <typename ComponentType> ComponentType& find (const juce::String& componentId)
    {
        auto* component = dynamic_cast<ComponentType*> (panel().findChildWithID (componentId));
        if (component == nullptr)
            throw std::runtime_error (("no component \"" + componentId + "\" of the expected kind").toStdString());
        return *component;
    }

    juce::Slider& slider (const juce::String& componentId) { return find<juce::Slider> (componentId); }
    juce::Label& label (const juce::String& componentId) { return find<juce::Label> (componentId); }
    juce::DrawableButton& button (const juce::String& componentId) { return find<juce::DrawableButton> (componentId); }

    void tick() { editor->timerCallback(); }

    // One short block through the processor, as a host's audio thread would run it (results, counters
    // and meters belong to that thread: it acts on the window's requests at its next block).
    void processSilentBlock()
    {
        if (processor.getSampleRate() <= 0.0)
        {
            processor.setPlayConfigDetails (2, 2, 48000.0, 64);
            processor.prepareToPlay (48000.0, 64);
        }
        juce::AudioBuffer<float> block (2, 64);
        block.clear();
        juce::MidiBuffer midi;
        processor.processBlock (block, midi);
    }

    juce::TemporaryFile resultsFile{".xml"};
    AnalizeAudioProcessor processor;
    std::unique_ptr<AnalizeAudioProcessorEditor> editor;
    HostRecorder host;
};

inline LoudnessResults makeResults (float momentary, float shortTerm, float program, float range, float truePeak)
{
    LoudnessResults r;
    r.maxMomentaryLoudness = momentary;
    r.maxShortTermLoudness = shortTerm;
    r.programLoudness = program;
    r.loudnessRange = range;
    r.maxTruePeak = truePeak;
    return r;
}
} // namespace editortest
