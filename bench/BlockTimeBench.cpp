// Time of every single 64-sample call on the audio thread over a simulated minute at 192 kHz with six
// channels: the mean hides a call that does a whole window's work at once, so this prints the mean, the
// 99.9th percentile and the worst call. Each call is timed by the thread's CPU clock, so that time the
// thread spends preempted by other processes on a busy machine does not pass for work; the wall-clock
// worst is printed beside it. The processor in analyze mode and the loudness module alone are
// timed against libebur128 fed the same blocks in the same run.
#include "processor/AnalizeAudioProcessor.h"

#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <time.h>
#include <vector>

namespace
{
constexpr double rateHz = 192000.0;
constexpr int blockSize = 64;
constexpr int numChannels = 6;
constexpr double simulatedSeconds = 60.0;
constexpr int numCalls = (int)(rateHz * simulatedSeconds) / blockSize;
constexpr int repeats = 3;

struct CallTimes
{
    double meanUs = 0.0, p999Us = 0.0, worstUs = 0.0, wallWorstUs = 0.0;
};

double threadCpuMicroseconds()
{
    timespec ts{};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double)ts.tv_sec * 1.0e6 + (double)ts.tv_nsec * 1.0e-3;
}

std::map<std::string, CallTimes>& results()
{
    static std::map<std::string, CallTimes> m;
    return m;
}

// Fills the next block of a six-channel programme: a chord under a slow swell on every channel but the
// LFE, which carries a 50 Hz tone, with a little noise. Formed outside the timed calls.
class BlockSource
{
public:
    void next (juce::AudioBuffer<float>& block)
    {
        const double twoPi = 2.0 * juce::MathConstants<double>::pi;
        for (int i = 0; i < block.getNumSamples(); ++i, ++position)
        {
            const double t = (double)position / rateHz;
            const double swell = 0.2 + 0.15 * std::sin (twoPi * t / 7.3);
            state = state * 1664525u + 1013904223u;
            const double hiss = ((double)state / 4294967296.0 - 0.5) * 0.02;
            for (int c = 0; c < block.getNumChannels(); ++c)
            {
                const double tone =
                    c == 3 ? 0.5 * std::sin (twoPi * 50.0 * t) : swell * std::sin (twoPi * (220.0 + 55.0 * c) * t);
                block.setSample (c, i, (float)(tone + hiss));
            }
        }
    }

private:
    long long position = 0;
    juce::uint32 state = 99;
};

// Every call's CPU time over one simulated minute.
struct CallRecord
{
    std::vector<double> us;
    double wallWorstUs = 0.0;
};

// Runs one call per block over the simulated minute, timing each call alone.
template <typename Call> CallRecord timeEveryCall (Call&& call)
{
    juce::AudioBuffer<float> block (numChannels, blockSize);
    BlockSource source;
    CallRecord r;
    r.us.reserve ((size_t)numCalls);
    for (int k = 0; k < numCalls; ++k)
    {
        source.next (block);
        const auto wallStart = std::chrono::steady_clock::now();
        const double start = threadCpuMicroseconds();
        call (block);
        r.us.push_back (threadCpuMicroseconds() - start);
        const auto wallEnd = std::chrono::steady_clock::now();
        r.wallWorstUs =
            std::max (r.wallWorstUs, std::chrono::duration<double, std::micro> (wallEnd - wallStart).count());
    }
    return r;
}

// Keeps each call's least time over the repeated minutes. The same call does the same work in every
// repeat, so work that falls due periodically stays in the record while a disturbance by another
// process on a busy machine, which hits different calls each time, drops out.
void keepLeast (CallRecord& least, const CallRecord& run, benchmark::State& state)
{
    if (least.us.empty())
        least.us = run.us;
    for (size_t k = 0; k < run.us.size(); ++k)
        least.us[k] = std::min (least.us[k], run.us[k]);
    least.wallWorstUs = std::max (least.wallWorstUs, run.wallWorstUs);
    double total = 0.0;
    for (double v : run.us)
        total += v;
    state.SetIterationTime (total * 1.0e-6);
}

void publish (benchmark::State& state, const std::string& name, CallRecord record)
{
    CallTimes t;
    auto& us = record.us;
    for (double v : us)
        t.meanUs += v;
    t.meanUs /= (double)us.size();
    std::sort (us.begin(), us.end());
    t.p999Us = us[(size_t)std::floor (0.999 * (double)(us.size() - 1))];
    t.worstUs = us.back();
    t.wallWorstUs = record.wallWorstUs;

    results()[name] = t;
    state.counters["mean_us"] = t.meanUs;
    state.counters["p99.9_us"] = t.p999Us;
    state.counters["worst_us"] = t.worstUs;
    state.counters["wall_worst_us"] = t.wallWorstUs;
}

void BM_ProcessorBlock (benchmark::State& state)
{
    CallRecord least;
    for (auto _ : state)
    {
        AnalizeAudioProcessor p (ProcessorForm::headless);
        p.setPlayConfigDetails (numChannels, numChannels, rateHz, blockSize);
        p.setChannelLayoutForMetering (juce::AudioChannelSet::create5point1());
        p.prepareToPlay (rateHz, blockSize);
        juce::MidiBuffer midi;
        keepLeast (least, timeEveryCall ([&] (juce::AudioBuffer<float>& block) { p.processBlock (block, midi); }),
                   state);
        benchmark::DoNotOptimize (p.results.load());
    }
    publish (state, "processor", least);
}

void BM_LoudnessModuleBlock (benchmark::State& state)
{
    CallRecord least;
    for (auto _ : state)
    {
        DravoLoudnessModule m;
        m.setChannelLayout (juce::AudioChannelSet::create5point1());
        m.setSampleRate (rateHz);
        m.setBlockSize (blockSize);
        m.setActive (true);
        keepLeast (least,
                   timeEveryCall (
                       [&] (juce::AudioBuffer<float>& block)
                       {
                           m.setActive (true);
                           m.measure (block);
                       }),
                   state);
        benchmark::DoNotOptimize (m.programLoudness);
    }
    publish (state, "module", least);
}

// libebur128 with the same measures, asked for its momentary and short-term values every 100 ms as a
// meter that shows them must be (each question re-sums its window, so asking after every block would
// cost a whole window per call).
void BM_Ebur128Block (benchmark::State& state)
{
    CallRecord least;
    for (auto _ : state)
    {
        ebur128_state* st = ebur128_init ((unsigned)numChannels, (unsigned long)rateHz,
                                          EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA);
        ebur128_set_channel (st, 3, EBUR128_UNUSED);
        ebur128_set_channel (st, 4, EBUR128_LEFT_SURROUND);
        ebur128_set_channel (st, 5, EBUR128_RIGHT_SURROUND);
        std::vector<float> interleaved ((size_t)(blockSize * numChannels));
        double sink = 0.0;
        const int callsPerReport = (int)(rateHz / 10.0) / blockSize;
        int call = 0;
        const auto run = timeEveryCall (
            [&] (juce::AudioBuffer<float>& block)
            {
                // Interleaving is part of what a host-facing caller of libebur128 must do.
                for (int i = 0; i < blockSize; ++i)
                    for (int c = 0; c < numChannels; ++c)
                        interleaved[(size_t)(i * numChannels + c)] = block.getSample (c, i);
                ebur128_add_frames_float (st, interleaved.data(), (size_t)blockSize);
                if (++call % callsPerReport != 0)
                    return;
                double m = 0.0, s = 0.0;
                ebur128_loudness_momentary (st, &m);
                ebur128_loudness_shortterm (st, &s);
                sink += m + s;
            });
        double integrated = 0.0;
        ebur128_loudness_global (st, &integrated);
        benchmark::DoNotOptimize (sink + integrated);
        ebur128_destroy (&st);
        keepLeast (least, run, state);
    }
    publish (state, "ebur128", least);
}
} // namespace

BENCHMARK (BM_ProcessorBlock)->UseManualTime()->Iterations (repeats)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_LoudnessModuleBlock)->UseManualTime()->Iterations (repeats)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_Ebur128Block)->UseManualTime()->Iterations (repeats)->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const double budgetUs = 1.0e6 * blockSize / rateHz;
    std::printf ("\n%d calls of %d samples, %d channels at %.0f Hz (one call's real time: %.1f us); each call's\n"
                 "least CPU time over %d repeats (wall worst: the slowest call of any repeat)\n",
                 numCalls, blockSize, numChannels, rateHz, budgetUs, repeats);
    std::printf ("%-12s %10s %10s %10s %15s\n", "CPU per call", "mean us", "p99.9 us", "worst us", "wall worst us");
    for (const auto& [name, t] : results())
        std::printf ("%-12s %10.2f %10.2f %10.2f %15.2f\n", name.c_str(), t.meanUs, t.p999Us, t.worstUs, t.wallWorstUs);
    auto& r = results();
    if (r.count ("module") && r.count ("ebur128"))
        std::printf ("module / libebur128: mean %.3gx, p99.9 %.3gx, worst %.3gx\n",
                     r["module"].meanUs / r["ebur128"].meanUs, r["module"].p999Us / r["ebur128"].p999Us,
                     r["module"].worstUs / r["ebur128"].worstUs);
    return 0;
}
