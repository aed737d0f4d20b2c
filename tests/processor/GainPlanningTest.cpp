// The gain is planned from the source's measurement, by the audio thread, whenever one of its inputs
// changes: a render never plans from its own output, and every route that changes a parameter moves
// the gain.
#include "support/ProcessorHarness.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace testsignals;

namespace
{
constexpr double rateHz = 48000.0;
constexpr int blockSize = 512;

juce::AudioBuffer<float> programmeMaterial (double seconds)
{
    auto tone = toneSegments ({{-14.0, seconds / 2}, {-26.0, seconds / 2}}, rateHz, 2, 440.0);
    auto hiss = noise (0.01, seconds, rateHz, 2, 5);
    for (int c = 0; c < 2; ++c)
        tone.addFrom (c, 0, hiss, c, 0, std::min (tone.getNumSamples(), hiss.getNumSamples()));
    return tone;
}

float normalisedTarget (double lufs)
{
    return (float)((lufs + 30.0) / 18.0);
}

// The gain a gain-only render applied: output / aligned input at the loudest input sample.
double appliedGainDb (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output)
{
    int loudest = 0;
    for (int i = 0; i < input.getNumSamples(); ++i)
        if (std::abs (input.getSample (0, i)) > std::abs (input.getSample (0, loudest)))
            loudest = i;
    return 20.0 * std::log10 ((double)output.getSample (0, loudest) / (double)input.getSample (0, loudest));
}

// Analyses the material in a fresh processor (ceiling 0 dBTP so a cut never engages the limiter).
struct Analysed
{
    Analysed()
        : input (programmeMaterial (8.0))
    {
        p.setParameterValue (2, 1.0f);
        harness::prepare (p, rateHz, 2, blockSize);
        p.beginAnalysis();
        harness::run (p, input, blockSize, true);
        source = p.results.load();
    }

    AnalizeAudioProcessor p{ProcessorForm::headless};
    juce::AudioBuffer<float> input;
    LoudnessResults source;
};
} // namespace

TEST (GainPlanning, RenderPassesAndReprepareKeepPlanningFromTheSource)
{
    // Hosts prepare again before an offline export: that must not plan from the previous render's
    // output (which reads about at the target, so the plan would be about 0 dB).
    Analysed a;
    const double expectedDb = -23.0 - a.source.programLoudness;
    ASSERT_GT (std::abs (expectedDb), 3.0) << "the material must need a real gain";

    a.p.beginRender();
    for (int pass = 0; pass < 3; ++pass)
    {
        SCOPED_TRACE (pass);
        harness::prepare (a.p, rateHz, 2, blockSize);
        const auto output = harness::run (a.p, a.input, blockSize, true);
        EXPECT_NEAR (appliedGainDb (a.input, output), expectedDb, 1e-3);
        // The window shows the output's measurement during a render; the source stays.
        EXPECT_NEAR (a.p.results.load().programLoudness, -23.0f, 0.15f);
        EXPECT_EQ (a.p.getSourceMeasurement(), a.source);
    }
}

TEST (GainPlanning, EveryRouteThatChangesATargetReplans)
{
    struct Route
    {
        const char* name;
        std::function<void (AnalizeAudioProcessor&, float)> setTarget;
    };
    const Route routes[] = {
        {"host automation", [] (AnalizeAudioProcessor& p, float v) { p.getParameters()[0]->setValue (v); }},
        {"host generic control",
         [] (AnalizeAudioProcessor& p, float v) { p.getParameters()[0]->setValueNotifyingHost (v); }},
        {"state restore",
         [] (AnalizeAudioProcessor& p, float v)
         {
             // The instance's own state (its mode and measurement included) with another target.
             juce::MemoryBlock blob;
             p.getStateInformation (blob);
             auto settings = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int)blob.getSize());
             settings->setAttribute ("ProgramLoudnessTarget", (double)v);
             juce::AudioProcessor::copyXmlToBinary (*settings, blob);
             p.setStateInformation (blob.getData(), (int)blob.getSize());
         }},
    };
    for (const auto& route : routes)
    {
        SCOPED_TRACE (route.name);
        Analysed a;
        a.p.beginRender();
        for (double target : {-16.0, -27.0})
        {
            route.setTarget (a.p, normalisedTarget (target));
            harness::prepare (a.p, rateHz, 2, blockSize);
            const auto output = harness::run (a.p, a.input, blockSize, true);
            EXPECT_NEAR (appliedGainDb (a.input, output), target - a.source.programLoudness, 1e-3) << target;
        }
    }
}

TEST (GainPlanning, TargetMovedWhilePlayingTakesEffectAtTheNextBlock)
{
    Analysed a;
    a.p.beginRender();
    harness::prepare (a.p, rateHz, 2, blockSize);
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    int position = (int)rateHz; // one second in: loud material
    const auto runBlock = [&]
    {
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, a.input, c, position, blockSize);
        a.p.processBlock (block, midi);
        position += blockSize;
    };
    runBlock();
    a.p.getParameters()[0]->setValue (normalisedTarget (-29.0)); // no prepareToPlay, no window
    runBlock();
    runBlock(); // the delay line now holds only samples gained after the change
    juce::AudioBuffer<float> expected (2, blockSize);
    for (int c = 0; c < 2; ++c)
        expected.copyFrom (c, 0, a.input, c, position - blockSize - AnalizeAudioProcessor::latencySamples, blockSize);
    EXPECT_NEAR (appliedGainDb (expected, block), -29.0 - a.source.programLoudness, 1e-3);
}

TEST (GainPlanning, ShortClipReachesItsTargetInProgrammeMode)
{
    // 2.9 s: no 3 s short-term window, but plenty of 400 ms blocks for the programme loudness.
    const auto clip = toneSegments ({{-42.5, 2.9}}, rateHz, 2, 1000.0);
    AnalizeAudioProcessor p (ProcessorForm::headless);
    p.setParameterValue (0, normalisedTarget (-14.0));
    harness::prepare (p, rateHz, 2, blockSize);
    p.beginAnalysis();
    harness::run (p, clip, blockSize, true);
    ASSERT_EQ (p.results.load().maxShortTermLoudness, LoudnessResults::notMeasured);
    ASSERT_NEAR (p.results.load().programLoudness, -42.5f, 0.1f);

    p.beginRender();
    harness::prepare (p, rateHz, 2, blockSize);
    const auto output = harness::run (p, clip, blockSize, true);
    EXPECT_NEAR (appliedGainDb (clip, output), 28.5, 0.1);
    EXPECT_NEAR (p.results.load().programLoudness, -14.0f, 0.1f);

    // The same clip normalised by its max short-term loudness has nothing to go on.
    p.setParameterValue (5, 1.0f);
    EXPECT_FALSE (p.plannedNormalization().normalizable);
    EXPECT_EQ (p.plannedNormalization().gain, 1.0f);
}

TEST (GainPlanning, AnalysisThatMeasuredNothingPlansUnity)
{
    // Back to Analyze and straight to Render without playing: the new analysis measured nothing.
    Analysed a;
    a.p.beginRender();
    a.p.beginAnalysis();
    a.p.beginRender();
    EXPECT_EQ (a.p.getSourceMeasurement(), LoudnessResults{});
    EXPECT_EQ (a.p.getPublishedRenderSettings().gain, 1.0f);
}

TEST (GainPlanning, HostThreadAndMessageThreadShareNoUnprotectedState)
{
    // A host-like audio thread processes while the message thread moves every parameter, switches
    // modes, sets a source and reads what the window reads. Run under ThreadSanitizer by the test
    // script; here it also checks that everything stays finite.
    AnalizeAudioProcessor p (ProcessorForm::headless);
    p.overrideHostDetection (true);
    harness::prepare (p, rateHz, 2, 256);
    const auto material = programmeMaterial (2.0);
    std::atomic<bool> stop{false};
    std::atomic<bool> outputFinite{true};

    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> block (2, 256);
            juce::MidiBuffer midi;
            int pos = 0;
            while (!stop.load())
            {
                for (int c = 0; c < 2; ++c)
                    block.copyFrom (c, 0, material, c, pos, 256);
                pos = (pos + 256) % (material.getNumSamples() - 256);
                p.processBlock (block, midi);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 256; ++i)
                        if (!std::isfinite (block.getSample (c, i)))
                            outputFinite.store (false);
            }
        });

    juce::Random random (7);
    const auto end = juce::Time::getMillisecondCounter() + 1500;
    float sink = 0.0f;
    for (int step = 0; juce::Time::getMillisecondCounter() < end; ++step)
    {
        p.getParameters()[step % 6]->setValueNotifyingHost (random.nextFloat());
        if (step % 50 == 0)
            p.beginRender();
        if (step % 50 == 25)
            p.beginAnalysis();
        if (step % 70 == 0)
            p.setSourceMeasurement ({-20.0f, -21.0f, -22.0f, 5.0f, -3.0f});
        if (step % 90 == 0)
            p.setRenderCorrection ({0.2f, -0.1f});
        const auto r = p.results.load();
        sink += r.programLoudness + (float)p.countedSamples.load() + p.getPublishedRenderSettings().gain;
        juce::Thread::sleep (1);
    }
    stop.store (true);
    audio.join();
    EXPECT_TRUE (outputFinite.load());
    EXPECT_TRUE (std::isfinite (sink));
}
