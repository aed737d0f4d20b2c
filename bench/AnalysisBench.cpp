// Analysis throughput of the processor's analyze path against libebur128 on the same samples, in the
// same run. Prints the ratios (ours / reference) as counters and in a summary line.
#include "BenchSignal.h"
#include "processor/AnalizeAudioProcessor.h"

#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

namespace
{
// The processor's block length and the module's declared block size; the module is still fed in
// steps of its own hop length, and libebur128 in 4800-frame steps.
constexpr int blockSize = 2048;

const juce::AudioBuffer<float>& signal()
{
    // Built once on first call and shared by every benchmark, so all of them measure the same
    // samples and generating them stays out of every timed span.
    static const auto s = benchProgramme();
    return s;
}

const std::vector<float>& interleaved()
{
    // Channels 0 and 1 of the shared programme are laid out as frames, left then right, which is
    // the layout ebur128_add_frames_float reads; sample i of channel 1 lands at index 2i+1.
    static const auto v = []
    {
        const auto& s = signal();
        std::vector<float> out ((size_t)s.getNumSamples() * 2);
        for (int i = 0; i < s.getNumSamples(); ++i)
        {
            out[(size_t)i * 2] = s.getSample (0, i);
            out[(size_t)i * 2 + 1] = s.getSample (1, i);
        }
        return out;
    }();
    return v;
}

std::map<std::string, double>& secondsPerRun()
{
    // The best time per benchmark name is kept in a function-local static so main can compare runs
    // after RunSpecifiedBenchmarks returns. A second report under the same name replaces the
    // first.
    static std::map<std::string, double> m;
    return m;
}

void report (benchmark::State& state, const std::string& name, double seconds)
{
    secondsPerRun()[name] = seconds;
    // This assumes the shared programme's 48 kHz rate: its 28,800,000 samples are 600 s of audio,
    // so a best time of 0.5 s gives x_realtime 1200.
    const double audioSeconds = signal().getNumSamples() / 48000.0;
    state.counters["x_realtime"] = audioSeconds / seconds;
}

// The processor in analyze mode, as the file chain drives it: loudness, gating, range and true peak.
void BM_ProcessorAnalyze (benchmark::State& state)
{
    const auto& s = signal();
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    // Only the fastest iteration feeds report, while each iteration's own time still goes to the
    // framework.
    double best = 1e9;
    for (auto _ : state)
    {
        // A fresh processor each iteration makes every run start from empty meters; its
        // construction and preparation come before the timer starts.
        AnalizeAudioProcessor p (ProcessorForm::headless);
        p.setPlayConfigDetails (2, 2, 48000.0, blockSize);
        p.prepareToPlay (48000.0, blockSize);
        const auto start = std::chrono::steady_clock::now();
        for (int pos = 0; pos < s.getNumSamples(); pos += blockSize)
        {
            const int n = std::min (blockSize, s.getNumSamples() - pos);
            // The last block is shorter: 28,800,000 samples make 14,062 full blocks and one of
            // 1,024. avoidReallocating keeps the shrink from allocating inside the timed loop.
            block.setSize (2, n, false, false, true);
            block.copyFrom (0, 0, s, 0, pos, n);
            block.copyFrom (1, 0, s, 1, pos, n);
            p.processBlock (block, midi);
        }
        const double elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        best = std::min (best, elapsed);
        state.SetIterationTime (elapsed);
        // Reading the results keeps the processing from being optimised away.
        benchmark::DoNotOptimize (p.results.load());
    }
    report (state, "processor", best);
}

// The loudness module alone (no true peak), fed as the processor feeds it.
void BM_LoudnessModuleOnly (benchmark::State& state)
{
    const auto& s = signal();
    double best = 1e9;
    for (auto _ : state)
    {
        DravoLoudnessModule m;
        m.setSampleRate (48000.0);
        m.setBlockSize (blockSize);
        m.setChannelLayout (juce::AudioChannelSet::stereo());
        m.setActive (true);
        const auto start = std::chrono::steady_clock::now();
        // The module is stepped by its own hop length, read from it after configuration, and reads
        // straight from the whole buffer without a copy.
        const int hop = m.getHopLength();
        for (int pos = 0; pos < s.getNumSamples(); pos += hop)
            m.measure (s, pos, std::min (hop, s.getNumSamples() - pos));
        const double elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        best = std::min (best, elapsed);
        state.SetIterationTime (elapsed);
        benchmark::DoNotOptimize (m.programLoudness);
    }
    report (state, "module", best);
}

void runEbur128 (benchmark::State& state, int mode, const std::string& name)
{
    const auto& v = interleaved();
    const size_t frames = v.size() / 2;
    double best = 1e9;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        // Unlike the two benchmarks above, creating and destroying the libebur128 state falls
        // inside the timed span.
        ebur128_state* st = ebur128_init (2, 48000, mode);
        double momentaryMax = -HUGE_VAL, shortTermMax = -HUGE_VAL;
        // Polled every 100 ms, as a meter that reports momentary and short-term maxima must be.
        const size_t hop = 4800;
        for (size_t pos = 0; pos < frames; pos += hop)
        {
            // 4800 divides the 28,800,000 frames exactly, giving 6000 polls and no short tail; n
            // still guards a programme of another length.
            const size_t n = std::min (hop, frames - pos);
            ebur128_add_frames_float (st, v.data() + pos * 2, n);
            double m = 0.0, sh = 0.0;
            ebur128_loudness_momentary (st, &m);
            ebur128_loudness_shortterm (st, &sh);
            momentaryMax = std::max (momentaryMax, m);
            shortTermMax = std::max (shortTermMax, sh);
        }
        double integrated = 0.0, range = 0.0, peak = 0.0;
        ebur128_loudness_global (st, &integrated);
        ebur128_loudness_range (st, &range);
        // The true-peak queries are made only when the mode asked for true peak.
        if ((mode & EBUR128_MODE_TRUE_PEAK) == EBUR128_MODE_TRUE_PEAK)
        {
            ebur128_true_peak (st, 0, &peak);
            ebur128_true_peak (st, 1, &peak);
        }
        ebur128_destroy (&st);
        const double elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        best = std::min (best, elapsed);
        state.SetIterationTime (elapsed);
        // Summing every result keeps the library calls from being optimised away.
        benchmark::DoNotOptimize (integrated + range + peak + momentaryMax + shortTermMax);
    }
    report (state, name, best);
}

void BM_Ebur128_Loudness (benchmark::State& state)
{
    runEbur128 (state, EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA, "ebur128");
}

void BM_Ebur128_LoudnessAndTruePeak (benchmark::State& state)
{
    runEbur128 (state, EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK,
                "ebur128_tp");
}
} // namespace

// Manual time makes the framework report the SetIterationTime values; the three iterations give
// the best-of used in the summary.
BENCHMARK (BM_ProcessorAnalyze)->UseManualTime()->Iterations (3)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_LoudnessModuleOnly)->UseManualTime()->Iterations (3)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_Ebur128_Loudness)->UseManualTime()->Iterations (3)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_Ebur128_LoudnessAndTruePeak)->UseManualTime()->Iterations (3)->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    auto& t = secondsPerRun();
    // Ratios are reference over ours, so a value above 1 means ours is faster: 1.2 s against 0.4 s
    // prints 3.00x. The count checks skip a benchmark filtered out on the command line, where
    // operator[] would insert a zero and divide by it.
    if (t.count ("processor") && t.count ("ebur128_tp"))
        std::printf ("\nfull analysis (loudness + true peak): %.2fx libebur128 with true peak\n",
                     t["ebur128_tp"] / t["processor"]);
    if (t.count ("module") && t.count ("ebur128"))
        std::printf ("loudness analysis (no true peak):     %.2fx libebur128 without true peak\n",
                     t["ebur128"] / t["module"]);
    // This line sets the processor's time, true peak included, against libebur128's time without
    // true peak.
    if (t.count ("processor") && t.count ("ebur128"))
        std::printf ("processor analyze path (with true peak) vs libebur128 without true peak: %.2fx\n",
                     t["ebur128"] / t["processor"]);
    return 0;
}
