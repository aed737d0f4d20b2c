#include "LoudnessTimeline.h"

#include <algorithm>
#include <cmath>

void LoudnessTimeline::prepare (double sampleRateHz, const juce::AudioChannelSet& layout)
{
    sampleRate = sampleRateHz;
    meter.setSampleRate (sampleRateHz);
    meter.setChannelLayout (layout);
    reset();
}

void LoudnessTimeline::reset()
{
    meter.reset();
    rows.clear();
    samplesSeen = 0;
    nextStep = 1;
    nextStepSample = sampleOfStep (nextStep);
}

long long LoudnessTimeline::sampleOfStep (long long step) const noexcept
{
    // From the step number each time, so that no rounding accumulates over hours of audio.
    return std::max (1LL, std::llround ((double)step * stepSeconds * sampleRate));
}

void LoudnessTimeline::process (const juce::AudioBuffer<float>& audio, int startSample, int numSamples)
{
    while (numSamples > 0)
    {
        // Up to the next step exactly, so that the windows read there end on its sample.
        const int n = (int)std::min<long long> (numSamples, nextStepSample - samplesSeen);
        meter.measure (audio, startSample, n);
        samplesSeen += n;
        startSample += n;
        numSamples -= n;
        if (samplesSeen == nextStepSample)
        {
            rows.push_back (
                {(double)nextStep * stepSeconds, meter.momentaryLoudnessNow(), meter.shortTermLoudnessNow()});
            nextStepSample = sampleOfStep (++nextStep);
        }
    }
}
