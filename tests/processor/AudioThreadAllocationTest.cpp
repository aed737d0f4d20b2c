// The audio thread never touches the heap: processBlock neither allocates nor frees, in analyze
// mode and in render mode with the limiter working, from the first block after prepareToPlay on.
#include "support/AllocationCounter.h"
#include "support/ProcessorHarness.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>

TEST (AllocationCounter, SeesMallocFreeAndTheBuffersBuiltOnThem)
{
    {
        testsupport::ScopedAllocationCounter counter;
        int* volatile p = new int (1);
        delete p;
        EXPECT_EQ (counter.count(), 2);
    }
    // A sanitizer keeps malloc for itself: there only operator new and delete are counted. Every
    // other build counts malloc and free too.
    const bool sanitized =
        dlsym (RTLD_DEFAULT, "__asan_init") != nullptr || dlsym (RTLD_DEFAULT, "__tsan_init") != nullptr;
    ASSERT_EQ (testsupport::countsMallocAndFree(), !sanitized);
    if (sanitized)
        return;
    // Called through volatile pointers so that the compiler cannot drop the pair.
    void* (*volatile allocate) (std::size_t) = std::malloc;
    void (*volatile release) (void*) = std::free;
    {
        testsupport::ScopedAllocationCounter counter;
        release (allocate (32));
        EXPECT_EQ (counter.count(), 2);
    }
    {
        testsupport::ScopedAllocationCounter counter;
        juce::AudioBuffer<float> buffer (2, 256); // JUCE's HeapBlock: malloc, not operator new
        EXPECT_GE (counter.count(), 1);
    }
}

TEST (AudioThread, ProcessBlockNeitherAllocatesNorFrees)
{
    const double rate = 48000.0;
    const int blockSize = 512;
    // A quiet tone under sharp clicks: a gain that brings the tone to a target in range carries the
    // clicks far over the ceiling, so the limiter works hard. Twelve seconds cross several short-term
    // windows and many momentary blocks.
    auto input = testsignals::toneSegments ({{-30.0, 12.0}}, rate, 2, 220.0);
    for (int i = 1000; i < input.getNumSamples(); i += 4800)
        for (int c = 0; c < 2; ++c)
            input.setSample (c, i, 0.7f);
    const int blocks = input.getNumSamples() / blockSize;

    for (const bool render : {false, true})
    {
        SCOPED_TRACE (render ? "render mode, limiter engaged" : "analyze mode");
        AnalizeAudioProcessor p (ProcessorForm::headless);
        harness::prepare (p, rate, 2, blockSize);
        p.beginAnalysis();
        if (render)
        {
            harness::run (p, input, blockSize, true);
            const auto source = p.results.load();
            // A target that carries the true peak 12 dB over the -1 dBTP ceiling.
            const double targetLufs = source.programLoudness + 12.0 + (-1.0 - source.maxTruePeak);
            ASSERT_TRUE (targetLufs >= -30.0 && targetLufs <= -12.0) << targetLufs;
            p.setParameterValue (0, (float)((targetLufs + 30.0) / 18.0));
            p.setParameterValue (2, (-1.0f + 12.0f) / 12.0f);
            harness::prepare (p, rate, 2, blockSize);
            p.beginRender();
        }

        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        long long heapCalls = 0;
        {
            testsupport::ScopedAllocationCounter counter;
            for (int b = 0; b < blocks; ++b)
            {
                for (int c = 0; c < 2; ++c)
                    block.copyFrom (c, 0, input, c, b * blockSize, blockSize);
                p.processBlock (block, midi);
            }
            heapCalls = counter.count();
        }
        EXPECT_EQ (heapCalls, 0);
        if (render)
            EXPECT_TRUE (p.getPublishedRenderSettings().limiterEngaged);
        else
            EXPECT_GT (p.results.load().programLoudness, -30.0f) << "nothing was measured";
    }
}
