// The window and the audio thread side by side, as in a host: a second thread renders audio through the
// processor (render mode, limiter engaged) while this thread, the message thread, runs the refresh and
// moves every control. Run under ThreadSanitizer by scripts/tsan-check, where any unsynchronised access
// between the two fails the run; in an ordinary build it checks that the rendering stays sound.

#include "EditorTestSupport.h"

#include "support/Signals.h"

#include <atomic>
#include <cmath>
#include <thread>

using editortest::click;
using editortest::EditorUnderTest;
using editortest::makeResults;

namespace
{
constexpr double sampleRateHz = 48000.0;
constexpr int blockSize = 480;
constexpr int runMilliseconds = 1500;

// A quiet programme (-30 LUFS, true peak -3 dBTP): normalising it to -23 LUFS adds 7 dB and would put
// the true peak at +4 dBTP, so the limiter engages under the -1 dBTP ceiling.
LoudnessResults quietProgramme()
{
    return makeResults (-27.0f, -28.0f, -30.0f, 4.0f, -3.0f);
}
} // namespace

TEST (EditorThreadSafety, RefreshAndControlsRunBesideTheAudioThread)
{
    EditorUnderTest t (ProcessorForm::plugin);
    t.editor->startTimer (AnalizeAudioProcessorEditor::refreshPeriodMs);
    t.processor.setPlayConfigDetails (2, 2, sampleRateHz, blockSize);
    t.processor.prepareToPlay (sampleRateHz, blockSize);

    // A 997 Hz sine at -3 dBFS peak, played in a loop.
    const auto material = testsignals::sine (997.0, testsignals::dbToGain (-3.0), 1.0, sampleRateHz, 2);

    t.processor.setSourceMeasurement (quietProgramme());
    click (t.button ("modeToggle")); // to Render
    ASSERT_EQ (t.processor.processingMode.load(), (int)ProcessingMode::render);
    ASSERT_TRUE (t.processor.getPublishedRenderSettings().limiterEngaged);

    std::atomic<bool> stop{false};
    std::atomic<int> blocksProcessed{0};
    std::atomic<bool> outputFinite{true};

    std::thread audioThread (
        [&]
        {
            juce::AudioBuffer<float> block (2, blockSize);
            juce::MidiBuffer midi;
            int position = 0;
            while (!stop.load())
            {
                for (int c = 0; c < 2; ++c)
                    block.copyFrom (c, 0, material, c, position, blockSize);
                position = (position + blockSize) % (material.getNumSamples() - blockSize);

                t.processor.processBlock (block, midi);

                for (int c = 0; c < 2; ++c)
                    for (int s = 0; s < blockSize; ++s)
                        if (!std::isfinite (block.getSample (c, s)))
                            outputFinite.store (false);
                blocksProcessed.fetch_add (1);
            }
        });

    const char* sliders[] = {"programLoudnessSlider", "shortTermSlider", "truePeakSlider", "releaseTimeSlider",
                             "kneeWidthSlider"};
    auto& toggle = t.button ("modeToggle");
    auto& pl = t.button ("plButton");
    auto& mstl = t.button ("mstlButton");

    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32)runMilliseconds;
    for (int step = 0; juce::Time::getMillisecondCounter() < end; ++step)
    {
        t.tick();
        editortest::deliverPendingMessages(); // the refresh timer as well

        auto& slider = t.slider (sliders[step % 5]);
        const double fraction = (step % 7) / 6.0;
        slider.setValue (slider.getMinimum() + fraction * (slider.getMaximum() - slider.getMinimum()),
                         juce::sendNotificationSync);

        // The radio pair is locked while the render plays; set it as its click would.
        if (step % 3 == 0)
            ((step / 3) % 2 == 0 ? mstl : pl).setToggleState (true, juce::sendNotificationSync);

        // Now and then back to Analyze and into Render again, from the same analysis as a host
        // replaying the material would.
        if (step % 50 == 25)
        {
            click (toggle);
            juce::Thread::sleep (5);
            t.processor.setSourceMeasurement (quietProgramme());
            click (toggle);
        }
        juce::Thread::sleep (1);
    }

    stop.store (true);
    audioThread.join();

    EXPECT_GT (blocksProcessed.load(), 50);
    EXPECT_TRUE (outputFinite.load());
    t.tick();
    EXPECT_NE (t.label ("truePeakValue").getText(), "-") << "the render's output was measured and shown";
}
