#pragma once

#include "LoudnessConstants.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

// Inter-sample peaks read on a grid of 16 points per sample by windowed-sinc interpolation: the
// measure that delivered files are checked against and that the limiter's side chain detects
// with. It is independent of TruePeakMeter (the BS.1770 Annex 2 estimate the window displays),
// which oversamples only 4x with a short filter and under-reads broadband material.
//
// The interpolation runs in two windowed-sinc stages: a Kaiser half-band filter doubles the rate,
// then a 12-tap polyphase windowed sinc puts eight points into every half-sample step, where the
// doubled signal leaves a wide transition band. Together they give the 16 points of every sample
// interval for a fraction of what one 16-phase filter of the same accuracy costs. Silence is
// assumed before the first sample and after the last, as a player reproduces a file.
//
// Two lengths of the half-band filter. The reference (256 taps) is flat to about 0.49 of the
// sample rate, so broadband material, which carries peaks right up to the Nyquist frequency, reads
// close to the exact reconstruction. The limiter's side chain cannot wait for it: its 128 taps delay
// the estimate by 67 samples, and their short window reads near-Nyquist peaks a little high rather
// than low.
//
// Works in fractions of the sample rate, so it needs no rate. Up to six channels; every value is
// linear (not dB) unless named Dbtp. Nothing allocates: one meter may run on the audio thread.
class OversampledPeakMeter
{
public:
    static constexpr int oversampling = 16;
    static constexpr int maxChannels = bs1770::maxChannels;
    // Taps of the two stages: the half-band filter at the sample rate, the polyphase one at twice it.
    static constexpr int referenceHalfBandTaps = 256;
    static constexpr int sideChainHalfBandTaps = 128;
    static constexpr int polyphaseTaps = 12;

    // The estimate returned with sample n describes the interval from sample n - latency up to (not
    // including) the next sample.
    static constexpr int latencyFor (int halfBandTaps) { return halfBandTaps / 2 + polyphaseTaps / 4; }

    // halfBandTaps: referenceHalfBandTaps or sideChainHalfBandTaps.
    explicit OversampledPeakMeter (int halfBandTaps = referenceHalfBandTaps);

    int getLatencySamples() const noexcept { return latencyFor (halfBandTaps); }
    // Silent samples that let out the last interval a sample reaches: the interpolation kernels reach
    // as far after a sample as before it, latency - 1 intervals, each reported latency samples late.
    int getFlushSamples() const noexcept { return 2 * getLatencySamples() - 1; }

    // Forgets the signal (silence before the next sample) and the peaks.
    void reset() noexcept;

    // Feeds sample x of channel 0..5; returns the largest magnitude of the 16 points in the interval
    // that starts getLatencySamples() earlier (the first of them is that sample itself).
    float estimateSample (float x, int channel) noexcept;

    // Feeds numSamples of one channel and writes each sample's estimate (as estimateSample would).
    void estimateBlock (const float* samples, float* estimates, int numSamples, int channel) noexcept;

    // Feeds numSamples of each channel and raises the channels' running peaks.
    void process (const float* const* channels, int numChannels, int numSamples) noexcept;
    void process (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples) noexcept;

    // Feeds the silence that follows the signal, so the last samples' intervals and the ringing
    // after the end are counted.
    void flush (int numChannels) noexcept;

    // Largest magnitude seen on channel since reset; 0 for silence.
    float getPeak (int channel) const noexcept { return peaks[(size_t)channel]; }
    // Largest over all channels in dB; negative infinity for silence.
    float getPeakDbtp() const noexcept;

    // Peak of a whole signal with silence on both sides, in dB.
    static float measureDbtp (const juce::AudioBuffer<float>& signal);

private:
    // What each channel carries from one call to the next: the latest inputs and doubled-rate
    // values that the next ones are interpolated with, oldest first.
    struct ChannelHistory
    {
        std::array<float, referenceHalfBandTaps - 1> input{};
        std::array<float, polyphaseTaps - 1> doubled{};
    };

    int halfBandTaps;
    std::array<ChannelHistory, maxChannels> histories;
    std::array<float, maxChannels> peaks{};
};
