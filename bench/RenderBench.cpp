// End-to-end render of a ten-minute stereo 48 kHz file with volantra-cli against ffmpeg's two-pass
// loudnorm normalisation of the same file to the same targets, timed in the same run; and the 16x
// inter-sample peak measure that checks every rendered file, over the same programme.
#include "BenchCommands.h"
#include "BenchSignal.h"
#include "metering/OversampledPeakMeter.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace
{
juce::File workFolder()
{
    // Made once per process and reused across runs when input.wav already exists, so a changed
    // programme needs the file removed first.
    static const auto folder = []
    {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("volantra-render-bench");
        f.createDirectory();
        const auto input = f.getChildFile ("input.wav");
        if (!input.existsAsFile())
        {
            const auto audio = benchProgramme();
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> w (
                wav.createWriterFor (input.createOutputStream().release(), 48000.0, 2, 24, {}, 0));
            w->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        }
        return f;
    }();
    return folder;
}

// Best times, set after each benchmark's loop and compared by main.
double volantraSeconds = 0.0, ffmpegSeconds = 0.0, peakCheckSeconds = 0.0;

void BM_VolantraRender (benchmark::State& state)
{
    const auto dir = workFolder().getFullPathName();
    double best = 1e9;
    for (auto _ : state)
    {
        // Targets -23 LUFS and -1 dBTP, the same as the ffmpeg command below; --overwrite lets
        // each iteration replace the previous output.
        const double t = timeCommand (juce::String (VOLANTRA_CLI_PATH) + " render '" + dir + "/input.wav' -o '" + dir +
                                      "/volantra.wav' --target -23 --ceiling -1 --overwrite > /dev/null");
        best = std::min (best, t);
        state.SetIterationTime (t);
    }
    volantraSeconds = best;
}

void BM_FfmpegLoudnormTwoPass (benchmark::State& state)
{
    const auto dir = workFolder().getFullPathName();
    double best = 1e9;
    for (auto _ : state)
    {
        // Each iteration runs both ffmpeg passes, measure and apply, inside the one timed command.
        const double t = timeCommand (ffmpegTwoPassCommand (dir, "input.wav", "ffmpeg.wav", -23.0, -1.0));
        best = std::min (best, t);
        state.SetIterationTime (t);
    }
    ffmpegSeconds = best;
}

// The delivered-file check's peak measure alone, in memory (the file's decoding not counted).
void BM_OversampledPeakCheck (benchmark::State& state)
{
    // Built once outside the timed span, so only the measure itself is counted.
    static const auto programme = benchProgramme();
    double best = 1e9;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize (OversampledPeakMeter::measureDbtp (programme));
        const double t = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        best = std::min (best, t);
        state.SetIterationTime (t);
    }
    peakCheckSeconds = best;
}
} // namespace

// Registered first, so the peak measure runs before the renders; ffmpeg gets two iterations, the
// others three.
BENCHMARK (BM_OversampledPeakCheck)->UseManualTime()->Iterations (3)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_VolantraRender)->UseManualTime()->Iterations (3)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_FfmpegLoudnormTwoPass)->UseManualTime()->Iterations (2)->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (volantraSeconds > 0.0 && ffmpegSeconds > 0.0)
        std::printf (
            "\nrender of 10 min stereo 48 kHz: volantra-cli %.2f s, ffmpeg loudnorm two-pass %.2f s: %.2fx faster\n",
            volantraSeconds, ffmpegSeconds, ffmpegSeconds / volantraSeconds);
    // The peak measure as a share of the render's best time: 0.8 s against 4 s prints 20%.
    if (peakCheckSeconds > 0.0 && volantraSeconds > 0.0)
        std::printf ("16x peak measure of the same programme: %.2f s, %.0f%% of the whole render\n", peakCheckSeconds,
                     100.0 * peakCheckSeconds / volantraSeconds);
    return 0;
}
