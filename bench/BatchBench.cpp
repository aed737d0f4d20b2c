// A library normalised by volantra-cli render with two workers against ffmpeg's two-pass loudnorm
// run over the same files two at a time, timed in the same run: 20 stereo 48 kHz files of three
// minutes at levels 20 dB apart, to -16 LUFS under a -1 dBTP ceiling, so that the louder files need
// the limiter and the checked render's correcting passes are part of the time.
#include "BenchCommands.h"
#include "BenchSignal.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
constexpr int fileCount = 20;
constexpr double fileSeconds = 180.0;
constexpr double targetLufs = -16.0, ceilingDbtp = -1.0;

juce::File workFolder()
{
    // The folder is built once per process, and files left from an earlier run are reused as they
    // are, so changing fileSeconds or the gains needs the old in files deleted first.
    static const auto folder = []
    {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("volantra-batch-bench");
        f.getChildFile ("in").createDirectory();
        const auto programme = benchProgramme (48000.0, fileSeconds);
        for (int i = 0; i < fileCount; ++i)
        {
            const auto input = f.getChildFile ("in/take" + juce::String (i).paddedLeft ('0', 2) + ".wav");
            if (input.existsAsFile())
                continue;
            auto audio = programme;
            audio.applyGain ((float)std::pow (10.0, (i - 14) / 20.0)); // -14 .. +5 dB
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> w (
                wav.createWriterFor (input.createOutputStream().release(), 48000.0, 2, 24, {}, 0));
            w->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        }
        return f;
    }();
    return folder;
}

// Written by the benchmarks and read by main after all have run; with a single iteration each
// holds that iteration's time.
double volantraSeconds = 0.0, ffmpegSeconds = 0.0;
int volantraPasses = 0;

void BM_VolantraBatchTwoWorkers (benchmark::State& state)
{
    const auto dir = workFolder();
    const auto report = dir.getChildFile ("volantra.json");
    for (auto _ : state)
    {
        // The output folder is emptied each iteration so the render never meets files from a
        // previous run.
        dir.getChildFile ("volantra").deleteRecursively();
        dir.getChildFile ("volantra").createDirectory();
        // The shell first changes into the work folder, so in, volantra and volantra.json resolve
        // there; the JSON report sent to stdout is what the pass count is read from after the
        // loop.
        const double t = timeCommand ("cd '" + dir.getFullPathName() + "' && " + juce::String (VOLANTRA_CLI_PATH) +
                                      " render in --output-dir volantra -j 2 --target " + juce::String (targetLufs) +
                                      " --ceiling " + juce::String (ceilingDbtp) + " --json --quiet > volantra.json");
        state.SetIterationTime (t);
        volantraSeconds = t;
    }
    volantraPasses = 0;
    // Passes are counted as the length of each record's passes array, summed over all records; a
    // report that is not a JSON array leaves the count at 0.
    const auto parsed = juce::JSON::parse (report.loadFileAsString());
    if (auto* records = parsed.getArray())
        for (const auto& r : *records)
            volantraPasses += r["passes"].size();
}

void BM_FfmpegLoudnormTwoAtATime (benchmark::State& state)
{
    const auto dir = workFolder();
    for (auto _ : state)
    {
        dir.getChildFile ("ffmpeg").deleteRecursively();
        dir.getChildFile ("ffmpeg").createDirectory();
        const auto start = std::chrono::steady_clock::now();
        // Each worker claims the next index with next++, so every file is taken once: worker a
        // takes 0, b takes 1, and whichever finishes first takes 2.
        std::atomic<int> next{0};
        auto worker = [&]
        {
            for (int i = next++; i < fileCount; i = next++)
            {
                const auto name = "take" + juce::String (i).paddedLeft ('0', 2) + ".wav";
                // The per-file time is discarded; only the whole span from before the threads
                // start until both join is measured, and a failing file shows up only on stderr.
                timeCommand (ffmpegTwoPassCommand (dir.getFullPathName(), "in/" + name, "ffmpeg/" + name, targetLufs,
                                                   ceilingDbtp));
            }
        };
        std::thread a (worker), b (worker);
        a.join();
        b.join();
        const double t = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime (t);
        ffmpegSeconds = t;
    }
}
} // namespace

BENCHMARK (BM_VolantraBatchTwoWorkers)->UseManualTime()->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_FfmpegLoudnormTwoAtATime)->UseManualTime()->Iterations (1)->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The ratio is ffmpeg over volantra: 300 s against 100 s prints 3.00x faster.
    if (volantraSeconds > 0.0 && ffmpegSeconds > 0.0)
        std::printf ("\n%d files of %.0f s, stereo 48 kHz, to %.0f LUFS / %.0f dBTP, two at a time:\n"
                     "volantra-cli -j 2 %.1f s (%d render passes in all, correcting passes included), "
                     "ffmpeg loudnorm two-pass %.1f s: %.2fx faster\n",
                     fileCount, fileSeconds, targetLufs, ceilingDbtp, volantraSeconds, volantraPasses, ffmpegSeconds,
                     ffmpegSeconds / volantraSeconds);
    return 0;
}
