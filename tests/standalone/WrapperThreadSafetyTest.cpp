// Passes on the worker thread while the message thread does what the program's window does at the
// same time: the editor's refresh reads the status, the progress and the results, the menus read the
// command state, and the user issues commands (refused ones, Cancel, Undo, Redo). Run under
// ThreadSanitizer by scripts/tsan-check, where any unsynchronised access fails the run; in an
// ordinary build it checks that the history stays consistent through it all.

#include "DesktopTestSupport.h"
#include "editor/AnalizeAudioProcessorEditor.h"
#include "support/Signals.h"

using namespace desktoptest;

namespace
{
// While a pass runs: everything the message thread may touch, again and again.
void pokeDuringPass (WrapperRig& rig, const juce::File& other, const juce::File& saveTarget)
{
    auto& wrapper = *rig.wrapper;
    auto& processor = wrapper.getProcessor();
    const auto status = processor.passStatus.load();
    const auto progress = processor.passProgress.load();
    const auto results = processor.results.load();
    juce::ignoreUnused (status, results);
    EXPECT_GE (progress, 0.0);
    EXPECT_TRUE (rig.commands.cancelEnabled || !wrapper.isPassRunning());

    // Refused while the pass runs: they must not touch what it uses.
    if (wrapper.isPassRunning())
    {
        EXPECT_FALSE (wrapper.openFile (other));
        EXPECT_FALSE (wrapper.startRender());
        EXPECT_FALSE (wrapper.saveCurrentState (saveTarget));
        wrapper.undoRender();
        wrapper.redoRender();
        wrapper.closeFile();
    }
    (void)wrapper.getTitle();
    (void)wrapper.currentLoudnessText();
    deliverPendingMessages(); // the editor's refresh and the pass's hand-over
}

template <typename Condition>
void pokeUntil (WrapperRig& rig, const juce::File& other, const juce::File& saveTarget, Condition&& done)
{
    const auto end = juce::Time::getMillisecondCounter() + 120000;
    while (!done() && juce::Time::getMillisecondCounter() < end)
        pokeDuringPass (rig, other, saveTarget);
}
} // namespace

TEST (WrapperThreadSafety, PassesRunWhileTheMessageThreadReadsAndCommands)
{
    Workspace w;
    const auto song = w.writeAudio ("song.wav", testsignals::sine (1000.0, 0.1, 3.0, 48000.0, 2), 48000.0, 16,
                                    juce::WavAudioFormat());
    const auto other = w.writeAudio ("other.wav", testsignals::sine (500.0, 0.2, 2.0, 44100.0, 1), 44100.0, 24,
                                     juce::WavAudioFormat());
    const auto saveTarget = w.file ("saved.wav");
    WrapperRig rig (w);
    auto& wrapper = *rig.wrapper;
    ASSERT_NE (wrapper.getEditor(), nullptr);

    int expectedStates = 0;
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE (round);
        const auto& file = round % 2 == 0 ? song : other;
        ASSERT_TRUE (wrapper.openFile (file));
        pokeUntil (rig, song, saveTarget, [&] { return !wrapper.isPassRunning(); });
        ASSERT_FALSE (wrapper.isPassRunning());
        expectedStates = 1;

        for (int render = 0; render < 3; ++render)
        {
            ASSERT_TRUE (wrapper.startRender());
            if (render == 1)
            {
                // Cancel part way, wherever the pass happens to be.
                pokeUntil (rig, song, saveTarget,
                           [&]
                           { return wrapper.getProcessor().passProgress.load() > 0.3 || !wrapper.isPassRunning(); });
                const bool wasRunning = wrapper.isPassRunning();
                wrapper.cancelPass();
                if (!wasRunning)
                    ++expectedStates; // it had finished before the cancel
                deliverPendingMessages();
            }
            else
            {
                pokeUntil (rig, song, saveTarget, [&] { return !wrapper.isPassRunning(); });
                ++expectedStates;
            }
            ASSERT_FALSE (wrapper.isPassRunning());
            EXPECT_EQ (wrapper.getHistory()->size(), expectedStates);
            EXPECT_FALSE (rig.commands.cancelEnabled);
        }
        wrapper.undoRender();
        wrapper.redoRender();
        EXPECT_TRUE (wrapper.saveCurrentState (saveTarget));
    }
}
