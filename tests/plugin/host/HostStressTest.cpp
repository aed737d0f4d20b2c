// A busy session: 32 instances of the built VST3 in one host process, processing on several audio
// threads at once while every parameter moves every block, and on the message thread editors open
// and close and saved states (analyze and render mode) are restored in a loop. Nothing crashes, every
// output stays finite, and the plug-in's processBlock never touches the heap. The suite runs a few
// seconds; VOLANTRA_STRESS_SECONDS=60 runs a minute by hand.
#include "HostedPlugins.h"
#include "support/AllocationCounter.h"
#include "support/VirtualDisplay.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace juce
{
// JUCE's message dispatch step (juce_events); the public loops that wrap it need modal loops.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

using hosted::Format;

namespace
{
constexpr Format stressedFormat = Format::vst2;
constexpr int instanceCount = 32;
constexpr int audioThreadCount = 4;
constexpr double rateHz = 48000.0;
constexpr int blockSize = 256;

double stressSeconds()
{
    const char* seconds = std::getenv ("VOLANTRA_STRESS_SECONDS");
    return seconds != nullptr && std::atof (seconds) > 0.0 ? std::atof (seconds) : 4.0;
}

void deliverPendingMessages()
{
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

// The saved state with its processing mode set: 0 analyze, 1 render.
juce::MemoryBlock withMode (const juce::MemoryBlock& state, char mode)
{
    return hosted::editSettingsBlob (stressedFormat, state,
                                     [mode] (juce::MemoryBlock& blob)
                                     {
                                         auto* text = static_cast<char*> (blob.getData());
                                         const juce::String key ("ProcessingMode=\"");
                                         const auto at = juce::String (text + 8).indexOf (key);
                                         ASSERT_GE (at, 0) << "no mode in the saved settings";
                                         text[8 + at + key.length()] = mode;
                                     });
}

// The processing mode a saved state holds ('0' analyze, '1' render), 0 when none.
char modeIn (const juce::MemoryBlock& state)
{
    char mode = 0;
    hosted::editSettingsBlob (stressedFormat, state,
                              [&mode] (juce::MemoryBlock& blob)
                              {
                                  const auto settings =
                                      juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int)blob.getSize());
                                  if (settings != nullptr && settings->hasAttribute ("ProcessingMode"))
                                      mode = (char)('0' + settings->getIntAttribute ("ProcessingMode"));
                              });
    return mode;
}

struct Counters
{
    std::atomic<long long> blocks{0}, heapCalls{0}, nonFiniteBlocks{0};
};

// One audio thread: its instances in turn, every parameter moved before every block.
void processUntilStopped (const std::vector<juce::AudioPluginInstance*>& instances,
                          const std::vector<std::vector<juce::AudioProcessorParameter*>>& parameters,
                          std::atomic<bool>& stop, Counters& counters, int seed)
{
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    juce::Random random (seed);
    double phase = 0.0;
    while (!stop.load())
    {
        for (size_t k = 0; k < instances.size(); ++k)
        {
            for (auto* parameter : parameters[k])
                parameter->setValue (random.nextFloat());
            for (int i = 0; i < blockSize; ++i, phase += 0.0573)
                for (int c = 0; c < 2; ++c)
                    block.setSample (c, i, (float)(0.5 * std::sin (phase + c)));

            long long calls = 0;
            {
                testsupport::ScopedAllocationCounter counter;
                instances[k]->processBlock (block, midi);
                calls = counter.count();
            }
            counters.heapCalls += calls;
            bool finite = true;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    finite = finite && std::isfinite (block.getSample (c, i));
            counters.nonFiniteBlocks += finite ? 0 : 1;
            ++counters.blocks;
        }
    }
}
} // namespace

TEST (HostStress, ThirtyTwoInstancesProcessWhileParametersModesEditorsAndStatesChange)
{
    std::unique_ptr<juce::ChildProcess> display;
    ASSERT_TRUE (testsupport::startVirtualDisplay (display)) << "no virtual display could be started";

    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
    std::vector<std::vector<juce::AudioProcessorParameter*>> parameters;
    for (int i = 0; i < instanceCount; ++i)
    {
        auto instance = hosted::load (stressedFormat, rateHz, blockSize);
        ASSERT_NE (instance, nullptr);
        ASSERT_TRUE (hosted::setMainLayout (*instance, juce::AudioChannelSet::stereo()));
        instance->prepareToPlay (rateHz, blockSize);
        parameters.push_back (hosted::productParameters (*instance));
        ASSERT_EQ (parameters.back().size(), 6u);
        instances.push_back (std::move (instance));
    }

    juce::MemoryBlock saved;
    {
        // The hook sees the plug-in's own heap calls: saving its state allocates inside the plug-in.
        testsupport::ScopedAllocationCounter counter;
        instances[0]->getStateInformation (saved);
        ASSERT_GT (counter.count(), 0) << "the allocation hook does not reach the plug-in";
    }
    const juce::MemoryBlock states[] = {withMode (saved, '0'), withMode (saved, '1')};

    Counters counters;
    std::atomic<bool> stop{false};
    std::vector<std::thread> audioThreads;
    for (int t = 0; t < audioThreadCount; ++t)
    {
        std::vector<juce::AudioPluginInstance*> own;
        std::vector<std::vector<juce::AudioProcessorParameter*>> ownParameters;
        for (int i = t; i < instanceCount; i += audioThreadCount)
        {
            own.push_back (instances[(size_t)i].get());
            ownParameters.push_back (parameters[(size_t)i]);
        }
        audioThreads.emplace_back ([own, ownParameters, &stop, &counters, t]
                                   { processUntilStopped (own, ownParameters, stop, counters, 100 + t); });
    }

    // The message thread: an editor opened on the display and closed again, a state saved and the
    // other mode's state restored, one instance after the other, until the time is up.
    const auto end = juce::Time::getMillisecondCounterHiRes() + 1000.0 * stressSeconds();
    long long rounds = 0, editorsShown = 0, modeMismatches = 0;
    static_assert (instanceCount % 2 == 0);
    // A host's window that holds the editor of one instance at a time, as a plug-in window does.
    juce::Component window;
    window.setSize (800, 600);
    window.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    window.setVisible (true);
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    while (juce::Time::getMillisecondCounterHiRes() < end)
    {
        auto& instance = *instances[(size_t)(rounds % instanceCount)];
        editor.reset(); // the previous instance's
        editor.reset (instance.createEditorIfNeeded());
        if (editor != nullptr)
        {
            window.addAndMakeVisible (*editor);
            editorsShown += editor->isShowing() ? 1 : 0;
        }
        deliverPendingMessages();

        // Each instance comes round again after an even number of rounds: in the mode it is given now.
        juce::MemoryBlock current;
        instance.getStateInformation (current);
        if (rounds >= instanceCount)
            modeMismatches += modeIn (current) == modeIn (states[rounds % 2]) ? 0 : 1;
        instance.setStateInformation (states[rounds % 2].getData(), (int)states[rounds % 2].getSize());
        deliverPendingMessages();
        ++rounds;
    }
    editor.reset();
    window.removeFromDesktop();
    stop.store (true);
    for (auto& thread : audioThreads)
        thread.join();
    deliverPendingMessages();

    std::printf ("%.0f s: %lld blocks on %d audio threads, %lld rounds of editor and state on the message thread\n",
                 stressSeconds(), counters.blocks.load(), audioThreadCount, rounds);
    EXPECT_GT (rounds, instanceCount) << "every instance had its editor opened and its state restored";
    EXPECT_EQ (editorsShown, rounds);
    EXPECT_EQ (modeMismatches, 0) << "a restored state's mode did not hold";
    EXPECT_EQ (modeIn (states[0]), '0');
    EXPECT_EQ (modeIn (states[1]), '1');
    EXPECT_GT (counters.blocks.load(), (long long)instanceCount * 10);
    EXPECT_EQ (counters.nonFiniteBlocks.load(), 0);
    // (Sanitizer builds keep their own allocator: there only operator new and delete are counted.)
    EXPECT_EQ (counters.heapCalls.load(), 0) << "heap calls on the audio threads inside processBlock";

    for (auto& instance : instances)
        instance->releaseResources();
    instances.clear();
}
