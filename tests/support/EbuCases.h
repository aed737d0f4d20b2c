#pragma once

#include "Signals.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>
#include <vector>

// The conformance signals of EBU Tech 3341 (loudness metering) and Tech 3342 (loudness range) that are
// made from a formula, generated at any rate with the tone lengths in seconds kept. Levels are the peak
// level of a 1 kHz sine on each channel in dBFS; the expected readings are the documents' own.
namespace ebucases
{
// A programme of tone segments with its expected readings (unset: the case does not specify it).
struct LevelCase
{
    const char* name;
    std::vector<testsignals::Segment> segments;
    int numChannels;
    std::vector<double> channelGainDb; // per channel, added to the segment level; empty: 0 dB on all
    std::optional<float> integratedLufs, maxMomentaryLufs, maxShortTermLufs, rangeLu;
    // The channels' roles, for the meter's channel weights; disabled: a buffer in 5.1 index order.
    juce::AudioChannelSet layout = juce::AudioChannelSet::disabled();
};

// Tech 3341 cases 1-6 (case 6 both as five channels L R C Ls Rs and as 5.1 with a silent LFE at
// index 3) and Tech 3342 cases 1-4.
std::vector<LevelCase> levelCases();

// A programme that alternates between two levels with a period equal to the window it is meant for,
// so that every full window holds the same energy: Tech 3341 case 9 (short-term) and case 12
// (momentary). Every value whose window ends after settleSeconds must read expectedLufs.
struct SteadyCase
{
    const char* name;
    std::vector<testsignals::Segment> segments;
    bool momentary; // which measure the case is about
    double settleSeconds;
    float expectedLufs;
};

std::vector<SteadyCase> steadyCases();

// One burst of tone with the maximum it must produce.
struct Burst
{
    juce::AudioBuffer<float> audio;
    float expectedMaxLufs;
};

// Tech 3341 cases 10 (toneSeconds 3, stepSeconds 0.15) and 13 (0.4, 0.02): twenty separate files,
// file k being k x stepSeconds of silence, a -23 dBFS stereo tone of toneSeconds, then 1 s of silence.
std::vector<Burst> burstFiles (double sampleRateHz, double toneSeconds, double stepSeconds);

// Tech 3341 cases 11 (toneSeconds 3, stepSeconds 0.15) and 14 (0.4, 0.02): twenty consecutive
// segments of one file, segment k being k x stepSeconds of silence, a stereo tone at (-38 + k) dBFS
// of toneSeconds, then silence up to 2 x toneSeconds.
std::vector<Burst> burstSegments (double sampleRateHz, double toneSeconds, double stepSeconds);

// A 1 kHz sine through the segments (phase continuous across them), each channel offset by its gain
// in dB (testsignals::silenceDb silences it): testsignals::toneSegments with the EBU cases' argument
// order and 1 kHz default.
juce::AudioBuffer<float> render (const std::vector<testsignals::Segment>& segments, double sampleRateHz,
                                 int numChannels, const std::vector<double>& channelGainDb = {},
                                 double frequencyHz = 1000.0);
} // namespace ebucases
