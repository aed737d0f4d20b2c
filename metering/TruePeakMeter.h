#pragma once

#include "LoudnessConstants.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

// True-peak estimator of BS.1770 Annex 2: polyphase interpolation with the standard's 48-tap filter.
// Below 88.2 kHz it oversamples 4x, below 176.4 kHz 2x (the phases at a quarter and three quarters
// of a sample), above that it reads the sample peak. An estimate never reads below the magnitude of
// the samples it interpolates between, so a true peak is never lower than the sample peak.
class TruePeakMeter
{
public:
    static constexpr int historyLength = 12;

    // Chooses the oversampling from the rate; keeps the histories (filtering stays continuous).
    void prepare (double sampleRateHz, int blockSize);

    // Linear true-peak estimate for the newest sample x of channel 0..5; advances that channel.
    // The estimate lags the input by about six samples (the interpolator's centre).
    float estimateSample (float x, int channel) noexcept;

    // Peak of each of the buffer's first six channels over the block, in dBTP (a silent channel
    // gives negative infinity). Advances the histories.
    void process (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples) noexcept;
    void process (const juce::AudioBuffer<float>& buffer) noexcept { process (buffer, 0, buffer.getNumSamples()); }

    void reset() noexcept; // clears the histories

    int phaseCount = 0;
    std::array<float, bs1770::maxChannels> channelPeaks;

    TruePeakMeter();

private:
    static constexpr int maxPhases = 4;

    // Loads the phase set for rateHz (4x below 88.2 kHz, 2x below 176.4 kHz, sample peak above).
    void configureFor (double rateHz) noexcept;

    double sampleRate = 0.0;
    // Interpolator taps transposed, taps[k][row] = row's coefficient for the sample k steps back, so
    // that every phase advances through the same history value at once (one SIMD lane per phase)
    // while each phase still sums its twelve products in order. Unused rows hold zeros.
    alignas (16) std::array<std::array<double, maxPhases>, historyLength> taps{};
    // Each channel's history is stored twice in a row so that the newest twelve samples are always
    // one contiguous run (no wrap inside the dot products): they start at heads[c], newest first.
    std::array<std::array<double, 2 * historyLength>, bs1770::maxChannels> histories{};
    std::array<int, bs1770::maxChannels> heads{};
};
