/*
 * Tests the audio paths of the processor in its headless form, fed through the harness. They cover
 * analysis pass-through with a fixed latency, results that do not change with the host block size,
 * and how the play head decides which blocks count as programme. They also cover gain-only and
 * limited render passes, and the switch between processing and bypass. Each test builds a fresh
 * processor and calls prepare before feeding it blocks; render tests call beginAnalysis or store
 * results first, then beginRender after a fresh prepare.
 */
#include "support/ProcessorHarness.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace testsignals;

namespace
{
// Every output check below expects the input shifted by exactly this many samples, whichever path
// produced it.
constexpr int latency = AnalizeAudioProcessor::latencySamples;

// Builds a stereo test signal of three equal 440 Hz tone segments at -18, -30 and -12 dBFS with
// noise added, so the loudness and range measurements have level changes to track.
juce::AudioBuffer<float> variedStereo (double rate, double seconds)
{
    auto tone = toneSegments ({{-18.0, seconds / 3}, {-30.0, seconds / 3}, {-12.0, seconds / 3}}, rate, 2, 440.0);
    auto hiss = noise (0.02, seconds, rate, 2, 7);
    // Takes the shorter of the two lengths so neither buffer is read past its end if their sample
    // counts disagree.
    juce::AudioBuffer<float> out (2, std::min (tone.getNumSamples(), hiss.getNumSamples()));
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < out.getNumSamples(); ++i)
            out.setSample (c, i, tone.getSample (c, i) + hiss.getSample (c, i));
    return out;
}

// Largest per-sample magnitude difference over every channel of a; b must have at least as many
// channels and samples.
double maxAbsDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    double worst = 0.0;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            worst = std::max (worst, (double)std::abs (a.getSample (c, i) - b.getSample (c, i)));
    return worst;
}
} // namespace

TEST (AnalyzeMode, OutputIsTheInputDelayedByTheReportedLatency)
{
    // Block sizes of 1 and 7 exercise the delay line across many tiny and uneven blocks; 8192 is
    // far larger than the latency.
    for (int blockSize : {1, 7, 480, 8192})
    {
        SCOPED_TRACE (blockSize);
        AnalizeAudioProcessor p (ProcessorForm::headless);
        harness::prepare (p, 48000.0, 2, blockSize);
        auto input = variedStereo (48000.0, 1.0);
        const auto output = harness::run (p, input, blockSize);
        ASSERT_EQ (p.getLatencySamples(), latency);
        for (int c = 0; c < 2; ++c)
        {
            // Exact float equality: the first latency samples must be silence and the rest a
            // bit-exact copy, so analysis may not touch the audio.
            for (int i = 0; i < latency; ++i)
                ASSERT_EQ (output.getSample (c, i), 0.0f);
            for (int i = latency; i < input.getNumSamples(); ++i)
                ASSERT_EQ (output.getSample (c, i), input.getSample (c, i - latency)) << "sample " << i;
        }
    }
}

TEST (AnalyzeMode, ResultsDoNotDependOnTheHostBlockSize)
{
    // Every block size must see every sample: long blocks at a low rate once lost samples.
    for (double rate : {16000.0, 48000.0})
    {
        // Twelve seconds gives the programme and range measurements enough material; 20000-sample
        // blocks exceed one second at 16 kHz.
        auto input = variedStereo (rate, 12.0);
        LoudnessResults reference;
        bool first = true;
        for (int blockSize : {32, 480, 2048, 8192, 20000})
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, blocks of " + juce::String (blockSize));
            AnalizeAudioProcessor p (ProcessorForm::headless);
            harness::prepare (p, rate, 2, blockSize);
            harness::run (p, input, blockSize, true);
            // The first block size's results become the reference for every later size at the same
            // rate.
            const auto r = p.results.load();
            EXPECT_GT (r.programLoudness, -70.0f);
            if (first)
                reference = r;
            else
            {
                // Maxima and true peak must match exactly, while programme loudness and range may
                // differ by at most 1e-4.
                EXPECT_EQ (r.maxMomentaryLoudness, reference.maxMomentaryLoudness);
                EXPECT_EQ (r.maxShortTermLoudness, reference.maxShortTermLoudness);
                EXPECT_NEAR (r.programLoudness, reference.programLoudness, 1e-4);
                EXPECT_NEAR (r.loudnessRange, reference.loudnessRange, 1e-4);
                EXPECT_EQ (r.maxTruePeak, reference.maxTruePeak);
            }
            first = false;
        }
    }
}

TEST (AnalyzeMode, MaximaNeverDecrease)
{
    AnalizeAudioProcessor p (ProcessorForm::headless);
    harness::prepare (p, 48000.0, 2, 512);
    // Four seconds at -10 dBFS, then six at -40: the maxima must hold the loud section's values
    // while the level drops.
    auto input = toneSegments ({{-10.0, 4.0}, {-40.0, 6.0}}, 48000.0, 2);
    LoudnessResults previous;
    // The callback runs between blocks and checks that no maximum fell since the previous call.
    harness::run (p, input, 512, false,
                  [&] (int)
                  {
                      const auto r = p.results.load();
                      EXPECT_GE (r.maxMomentaryLoudness, previous.maxMomentaryLoudness);
                      EXPECT_GE (r.maxShortTermLoudness, previous.maxShortTermLoudness);
                      EXPECT_GE (r.maxTruePeak, previous.maxTruePeak);
                      previous = r;
                  });
    EXPECT_NEAR (previous.maxMomentaryLoudness, -10.0f, 0.11f); // a -10 dBFS sine on L and R reads -10 LUFS
}

TEST (AnalyzeMode, FiveChannelBusWeightsSurroundsByRole)
{
    // L R C Ls Rs at -28, -28, -24, -30, -30 dBFS reads -23 LUFS only if Ls (index 3) is weighted
    // as a surround, not dropped as the LFE of a 5.1 layout would be.
    AnalizeAudioProcessor p (ProcessorForm::headless);
    // Five input channels in the order L R C Ls Rs, each a 1 kHz tone for 20 s at its own level.
    harness::prepare (p, 48000.0, 5, 1024);
    auto input = toneSegments ({{0.0, 20.0}}, 48000.0, 5, 1000.0, {-28.0, -28.0, -24.0, -30.0, -30.0});
    harness::run (p, input, 1024, true);
    EXPECT_NEAR (p.results.load().programLoudness, -23.0f, 0.1f);
}

TEST (AnalyzeMode, ExtraOutputChannelsAreSilentAndUnmeasured)
{
    AnalizeAudioProcessor p (ProcessorForm::headless);
    // One input and two outputs: channel 1 of the buffer exists only on the output side.
    p.setPlayConfigDetails (1, 2, 48000.0, 256);
    p.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> block (2, 256);
    juce::MidiBuffer midi;
    // 400 blocks of 256 samples, about 2.1 s, long enough for momentary and true-peak readings to
    // appear if channel 1 were measured.
    for (int i = 0; i < 400; ++i)
    {
        // Clearing makes channel 0, the only input, silent, so any reading above -70 could only
        // come from channel 1.
        block.clear();
        for (int s = 0; s < 256; ++s)
            block.setSample (1, s, 0.9f); // garbage in the output-only channel
        p.processBlock (block, midi);
        EXPECT_EQ (block.getMagnitude (1, 0, 256), 0.0f);
    }
    // Both maxima staying at -70 shows the garbage in channel 1 was neither measured nor passed
    // through.
    EXPECT_EQ (p.results.load().maxMomentaryLoudness, -70.0f);
    EXPECT_EQ (p.results.load().maxTruePeak, -70.0f);
}

TEST (Transport, PlayHeadDecidesWhatCountsAsProgramme)
{
    // A known host; "no position" is a block for which the play head gives none (JUCE's LV2 wrapper
    // between two time:Position events).
    struct Step
    {
        // Label passed to SCOPED_TRACE so a failing step names the case it was meant to catch.
        const char* catches;
        // False makes the scripted play head return no position for that block, and playing and
        // timeInSamples are then ignored.
        bool available;
        bool playing;
        juce::int64 timeInSamples;
        // 1 if the block is expected to count as programme, which adds its 480 samples to
        // countedSamples.
        int expectedActive;
    };
    struct Sequence
    {
        const char* name;
        std::vector<Step> steps;
    };
    const Sequence sequences[] = {
        {"positions every block",
         {
             {"first position differs from the defaults", true, false, 1000, 1},
             {"stopped, same position: not programme", true, false, 1000, 0},
             {"stopped, same position again", true, false, 1000, 0},
             {"locating while stopped counts", true, false, 5000, 1},
             {"playing counts", true, true, 5000, 1},
             {"playing at the same position still counts", true, true, 5000, 1},
         }},
        {"positions only when the transport changes",
         {
             {"before any position the host counts as playing", false, false, 0, 1},
             {"still no position: still counted", false, false, 0, 1},
             {"stopped at a new position: counts once", true, false, 48000, 1},
             {"no position after a stop: stays stopped", false, false, 0, 0},
             {"no position after a stop, again", false, false, 0, 0},
             {"start of playback", true, true, 48000, 1},
             {"no position while playing: still playing", false, false, 0, 1},
             {"no position while playing, again", false, false, 0, 1},
             {"stop at a later position: counts once", true, false, 96000, 1},
             {"no position after the stop: stays stopped", false, false, 0, 0},
             {"locate while stopped: counts once", true, false, 0, 1},
             {"no position after the locate: still stopped", false, false, 0, 0},
         }},
        {"a host that never gives a position",
         {
             {"counted", false, false, 0, 1},
             {"counted again", false, false, 0, 1},
         }},
    };

    for (const auto& sequence : sequences)
    {
        SCOPED_TRACE (sequence.name);
        AnalizeAudioProcessor p (ProcessorForm::headless);
        // Passing false here, unlike the unrecognised-host test below that passes true and counts
        // everything.
        p.overrideHostDetection (false);
        harness::ScriptedPlayHead head;
        p.setPlayHead (&head);
        harness::prepare (p, 48000.0, 2, 480);
        // 0.01 s at 48 kHz is 480 samples, exactly one block of the prepared size.
        auto input = sine (1000.0, 0.1, 0.01, 48000.0, 2);
        juce::MidiBuffer midi;

        double counted = 0.0;
        for (const auto& s : sequence.steps)
        {
            SCOPED_TRACE (s.catches);
            head.available = s.available;
            head.position.setIsPlaying (s.playing);
            head.position.setTimeInSamples (s.timeInSamples);
            // Fresh copy for each step because processBlock overwrites the buffer in place.
            auto block = input;
            p.processBlock (block, midi);
            EXPECT_EQ (p.transportActive.load(), s.expectedActive);
            // Running total of samples that should have counted: 480 for each active step,
            // compared after every block.
            counted += s.expectedActive ? 480.0 : 0.0;
            EXPECT_EQ (p.countedSamples.load(), counted);
        }
    }
}

TEST (Transport, RepreparingKeepsTheLastPositionsState)
{
    // Hosts re-prepare a plug-in (sample rate, block size, export) without sending a new position:
    // a stopped transport stays stopped.
    AnalizeAudioProcessor p (ProcessorForm::headless);
    p.overrideHostDetection (false);
    harness::ScriptedPlayHead head;
    // Position 0 while stopped; the first step of the next test shows that a position different
    // from the defaults would count once.
    head.position.setTimeInSamples (0);
    p.setPlayHead (&head);
    harness::prepare (p, 48000.0, 2, 480);
    auto input = sine (1000.0, 0.1, 0.01, 48000.0, 2);
    juce::MidiBuffer midi;
    auto block = input;
    p.processBlock (block, midi);

    // The re-prepare below arrives with no position, at a new sample rate.
    head.available = false;
    harness::prepare (p, 44100.0, 2, 480);
    block = input;
    p.processBlock (block, midi);
    // Neither flag nor count may change: the stopped state from before the prepare still decides.
    EXPECT_EQ (p.transportActive.load(), 0);
    EXPECT_EQ (p.countedSamples.load(), 0.0);
}

TEST (Transport, StoppedHostStillMovesTheMaximaButNotTheProgramme)
{
    AnalizeAudioProcessor p (ProcessorForm::headless);
    p.overrideHostDetection (false);
    harness::ScriptedPlayHead head;
    head.position.setTimeInSamples (0);
    p.setPlayHead (&head);
    harness::prepare (p, 48000.0, 2, 480);
    // 2 s of a 0.5-amplitude sine while the transport stays stopped at position 0.
    harness::run (p, sine (1000.0, 0.5, 2.0, 48000.0, 2), 480);
    const auto r = p.results.load();
    EXPECT_GT (r.maxMomentaryLoudness, -70.0f);
    EXPECT_GT (r.maxTruePeak, -70.0f);
    // Programme loudness stays at -70 because no block counted, even though the maxima moved above
    // it.
    EXPECT_EQ (r.programLoudness, -70.0f);
    EXPECT_EQ (p.countedSamples.load(), 0.0);
}

TEST (Transport, UnrecognisedHostAlwaysCounts)
{
    AnalizeAudioProcessor p (ProcessorForm::headless);
    p.overrideHostDetection (true);
    harness::ScriptedPlayHead head; // stopped and never moving
    p.setPlayHead (&head);
    harness::prepare (p, 48000.0, 2, 480);
    harness::run (p, sine (1000.0, 0.5, 1.0, 48000.0, 2), 480);
    // One second at 48 kHz counts all 48000 samples even though the play head never moves.
    EXPECT_EQ (p.countedSamples.load(), 48000.0);
}

TEST (RenderMode, GainOnlyOutputIsTheAlignedInputTimesTheGain)
{
    const double rate = 44100.0;
    auto input = variedStereo (rate, 9.0);
    AnalizeAudioProcessor p (ProcessorForm::headless);
    harness::prepare (p, rate, 2, 1000);
    p.beginAnalysis();
    harness::run (p, input, 1000, true);
    const auto source = p.results.load();
    // Parameter 2 at 1.0 sets the ceiling to 0 dBTP, per the comment.
    p.setParameterValue (2, 1.0f); // ceiling 0 dBTP so that a 5 dB cut cannot engage the limiter
    // Parameter 0 maps a target in LUFS as (target + 30) / 18, so -30 to -12 spans 0 to 1; a
    // source of -20 gives a target of -25 and a value of about 0.278.
    p.setParameterValue (0, (float)((source.programLoudness - 5.0 + 30.0) / 18.0));

    // Re-prepare before the render so it starts from a prepared state, as the analysis pass did.
    harness::prepare (p, rate, 2, 1000);
    p.beginRender();
    const auto settings = p.getPublishedRenderSettings();
    ASSERT_FALSE (settings.limiterEngaged);
    EXPECT_NEAR (20.0 * std::log10 (settings.gain), -5.0, 1e-3);
    // With the fourth argument true, the returned output lines up with the input sample for
    // sample, as the comparison below with no latency offset requires.
    const auto output = harness::run (p, input, 1000, true);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_EQ (output.getSample (c, i), input.getSample (c, i) * settings.gain) << i;

    const auto rendered = p.results.load();
    // Measuring the rendered output puts results 5 dB below the source, within 0.1.
    EXPECT_NEAR (rendered.programLoudness, source.programLoudness - 5.0f, 0.1f);
}

TEST (RenderMode, EachPassStartsClean)
{
    // A second render must not begin with the first pass's last samples in the delay line, its held
    // gain reduction, or old samples in the output meter.
    AnalizeAudioProcessor p (ProcessorForm::headless);
    harness::prepare (p, 48000.0, 2, 512);
    // Fields run momentary, short-term, programme, range, true peak, so the programme value here
    // is -12.
    p.results.store ({-10.0f, -10.0f, -12.0f, 3.0f, -0.5f});
    p.beginRender(); // +-0 dB to -23 gives -11 dB gain; the limiter is not needed
    // A near-full-scale 3 kHz tone, loud enough to leave clear traces in the delay line, limiter
    // and meter.
    auto loud = sine (3000.0, 0.99, 1.0, 48000.0, 2);
    harness::run (p, loud, 512);

    p.results.store ({-10.0f, -10.0f, -12.0f, 3.0f, -0.5f});
    p.beginRender();
    juce::AudioBuffer<float> silence (2, 4096);
    silence.clear();
    const auto out = harness::run (p, silence, 512);
    // The magnitude covers all 4096 samples, including the first latency samples where any
    // leftover from the first pass would appear.
    EXPECT_EQ (out.getMagnitude (0, 0, 4096), 0.0f);
    EXPECT_EQ (out.getMagnitude (1, 0, 4096), 0.0f);
    EXPECT_EQ (p.results.load().maxTruePeak, -70.0f);
}

TEST (RenderMode, NothingMeasuredMeansUnityGain)
{
    AnalizeAudioProcessor p (ProcessorForm::headless);
    harness::prepare (p, 48000.0, 2, 256);
    p.beginRender();
    // With no measurement stored, beginRender publishes unity gain and leaves the limiter off.
    EXPECT_EQ (p.getPublishedRenderSettings().gain, 1.0f);
    EXPECT_FALSE (p.getPublishedRenderSettings().limiterEngaged);
    auto input = sine (500.0, 0.5, 0.2, 48000.0, 2);
    const auto out = harness::run (p, input, 256, true);
    // Zero difference shows that unity gain with no limiting is a bit-exact pass-through after
    // alignment.
    EXPECT_EQ (maxAbsDifference (out, input), 0.0);
}

TEST (RenderMode, LimiterHoldsTheCeilingOnTheRenderedOutput)
{
    // Plucked tones and clicks pushed 12 dB over a -1 dBTP ceiling by the normalisation gain.
    const double rate = 48000.0;
    juce::AudioBuffer<float> input (2, (int)(rate * 6));
    input.clear();
    for (int note = 0; note < 12; ++note)
    {
        // Twelve notes start 0.5 s apart and each lasts at most 0.45 s, clipped at the 6 s buffer
        // end.
        const int start = (int)(note * 0.5 * rate);
        // Pitches rise in fifths of an octave: 110 Hz for note 0, about 505 Hz for note 11.
        const double f = 110.0 * std::pow (2.0, note / 5.0);
        for (int i = 0; start + i < input.getNumSamples() && i < (int)(0.45 * rate); ++i)
        {
            const double t = i / rate;
            double v = 0.0;
            for (int h = 1; h <= 6; ++h)
                v += std::sin (2.0 * juce::MathConstants<double>::pi * f * h * t) * std::exp (-t * (3.0 + h)) / h;
            v *= 0.2;
            input.setSample (0, start + i, (float)v);
            input.setSample (1, start + i, (float)(v * 0.8));
        }
        // Overwrites the note's sample 2400 samples (50 ms) in, a sharp peak for the limiter to
        // catch.
        input.setSample (0, start + 2400, 0.25f); // a click on top
    }

    AnalizeAudioProcessor p (ProcessorForm::headless);
    harness::prepare (p, rate, 2, 1024);
    p.beginAnalysis();
    harness::run (p, input, 1024, true);
    const auto source = p.results.load();
    // Gain that puts the true peak 12 dB over the ceiling.
    const float gainDb = -1.0f + 12.0f - source.maxTruePeak;
    // Same target mapping as above: the gain is reached by raising the target by gainDb.
    p.setParameterValue (0, (float)((source.programLoudness + gainDb + 30.0) / 18.0));

    for (float releaseSeconds : {0.025f, 0.5f})
        for (float kneeDb : {0.0f, 10.0f})
        {
            SCOPED_TRACE (juce::String (releaseSeconds) + " s, knee " + juce::String (kneeDb));
            // Parameter 3 maps release times 0.025 to 2.0 s onto 0 to 1; parameter 4 maps knees 0
            // to 10 dB onto 0 to 1.
            p.setParameterValue (3, (releaseSeconds - 0.025f) / 1.975f);
            p.setParameterValue (4, kneeDb / 10.0f);
            harness::prepare (p, rate, 2, 1024);
            // Each render replaces results with its own output measurement, so the source analysis
            // is restored before every pass.
            p.results.store (source);
            p.beginRender();
            ASSERT_TRUE (p.getPublishedRenderSettings().limiterEngaged);
            const auto output = harness::run (p, input, 1024, true);
            const auto rendered = p.results.load();
            // The rendered true peak may exceed -1 dBTP by 1% of the 12 dB overshoot plus 0.05 dB,
            // giving a limit of -0.83 dBTP.
            EXPECT_LE (rendered.maxTruePeak, -1.0f + 12.0f / 100.0f + 0.05f);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < output.getNumSamples(); ++i)
                {
                    ASSERT_TRUE (std::isfinite (output.getSample (c, i)));
                    ASSERT_LE (std::abs (output.getSample (c, i)), 1.0f);
                }
        }
}

TEST (Bypass, DelaysLikeEveryOtherPathAndMeasuresNothing)
{
    AnalizeAudioProcessor p (ProcessorForm::headless);
    harness::prepare (p, 48000.0, 2, 64);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> ramp (2, 64 * 40);
    // The ramp (i + 1) / 10000 makes every sample distinct and non-zero, so any dropped, repeated
    // or misplaced sample changes a comparison.
    for (int i = 0; i < ramp.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            ramp.setSample (c, i, (float)(i + 1) / 10000.0f);

    // Alternate processing and bypass every few blocks: no sample may be dropped or repeated.
    for (int b = 0; b < 40; ++b)
    {
        juce::AudioBuffer<float> block (2, 64);
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, ramp, c, b * 64, 64);
        // Three processed blocks, then three bypassed, and so on, with every switch landing on a
        // block boundary.
        if ((b / 3) % 2 == 1)
            p.processBlockBypassed (block, midi);
        else
            p.processBlock (block, midi);
        for (int s = 0; s < 64; ++s)
        {
            const int i = b * 64 + s;
            // Output must be the ramp delayed by latency whichever method handled the block, so
            // both share one delay.
            const float expected = i < latency ? 0.0f : ramp.getSample (0, i - latency);
            ASSERT_EQ (block.getSample (0, s), expected) << "sample " << i;
        }
    }

    AnalizeAudioProcessor q (ProcessorForm::headless);
    harness::prepare (q, 48000.0, 2, 64);
    for (int b = 0; b < 40; ++b)
    {
        juce::AudioBuffer<float> block (2, 64);
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, ramp, c, b * 64, 64);
        q.processBlockBypassed (block, midi);
    }
    // A processor that saw only bypassed blocks must still hold default results.
    EXPECT_EQ (q.results.load(), LoudnessResults{});
}
