#pragma once

#include "DravoLoudnessModule.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// Momentary and short-term loudness of a programme over time, for a table or a plot: fed the
// programme's samples in order (blocks of any size), it records a row at every 100 ms of the
// programme's own time (the sample nearest to k x 100 ms, k = 1, 2, ...), holding what the meter
// computes for the 400 ms and 3 s windows ending at that sample. Rows cover whole steps only: a
// programme of 1.25 s has rows at 0.1 ... 1.2 s.
//
// Values are LUFS rounded to 0.1 as the meter reports them; -70 means not measured: the window is
// not yet full (before 0.4 s and 3 s), or it holds silence (at or under the meter's floor).
// Nothing is counted into gated results. Not for the audio thread: rows are appended as they come.
class LoudnessTimeline
{
public:
    static constexpr double stepSeconds = 0.1;

    struct Row
    {
        double seconds = 0.0; // end of both windows, from the programme's first sample
        float momentaryLufs = bs1770::floorLufs;
        float shortTermLufs = bs1770::floorLufs;
    };

    // Sets the rate and the channel roles (the loudness weights) and starts again with no rows. At
    // a rate the meter does not support, every row reads not measured.
    void prepare (double sampleRateHz, const juce::AudioChannelSet& layout);
    void reset();

    void process (const juce::AudioBuffer<float>& audio, int startSample, int numSamples);

    const std::vector<Row>& getRows() const noexcept { return rows; }
    double getSampleRate() const noexcept { return sampleRate; }

private:
    long long sampleOfStep (long long step) const noexcept;

    DravoLoudnessModule meter; // never active: only its windows are read
    double sampleRate = 0.0;
    std::vector<Row> rows;
    long long samplesSeen = 0;
    long long nextStep = 1;
    long long nextStepSample = 0;
};
