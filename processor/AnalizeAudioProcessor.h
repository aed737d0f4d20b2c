#pragma once

#include "LoudnessResults.h"
#include "Normalization.h"
#include "PeakLimiter.h"
#include "TripleBuffer.h"
#include "metering/DravoLoudnessModule.h"
#include "metering/TruePeakMeter.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <optional>

// Which front end the processor serves. The plug-ins read the results exchange file at construction;
// the desktop program carries pass status for its window; the CLI touches no exchange file at all.
enum class ProcessorForm
{
    plugin,
    standalone,
    headless
};

// Status of the desktop program's offline pass, handed to the window as a code (never a string
// written on one thread and read on another).
enum class PassStatus : int
{
    idle = 0,
    analyzing = 1,
    rendering = 2
};

class VolantraParameter;

// The loudness normaliser and true-peak limiter, shared by every front end.
// Audio thread: prepareToPlay, processBlock. Message thread: the editor and the desktop program call
// beginAnalysis, beginRender, updateNormalization and parameter setters. Everything shared between
// the two is an atomic or goes through a hand-over that the audio thread performs.
class AnalizeAudioProcessor : public juce::AudioProcessor
{
public:
    static constexpr int numParameters = 6;
    static constexpr int latencySamples = PeakLimiter::latencySamples;
    static constexpr int maxChannels = 6;

    // resultsFile: the exchange file (read at construction in the plug-in form, written at
    // destruction except in the headless form); defaultResultsFile() when empty.
    explicit AnalizeAudioProcessor (ProcessorForm form = ProcessorForm::plugin, juce::File resultsFile = {});
    ~AnalizeAudioProcessor() override;

    static juce::File defaultResultsFile();
    ProcessorForm getForm() const noexcept { return form; }

    // --- juce::AudioProcessor ---
    const juce::String getName() const override { return "Volantra"; }
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    int getNumPrograms() override { return 0; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // --- operations of the editor and the desktop program ---
    void beginAnalysis();
    void beginRender();
    void updateNormalization();

    // Parameter access by index: 0..4 normalised floats (stored unclamped), 5 the PL/MSTL switch.
    float getParameterValue (int index) const noexcept;
    void setParameterValue (int index, float value) noexcept; // no host notification
    void setParameterNotifyingHost (int index, float value);  // as the editor does
    static juce::String parameterName (int index);

    NormalizationParameters getNormalizationParameters() const noexcept;
    void setNormalizationParameters (const NormalizationParameters& p) noexcept; // stored directly, host not told

    // JUCE recognises hosts by their executable's name and every block of an unrecognised host
    // counts as playing. This fixes the answer instead (embedding front ends, tests of the play-head
    // logic); prepareToPlay then no longer asks JUCE.
    void overrideHostDetection (bool hostIsUnknownToUse) noexcept { hostUnknownOverride = hostIsUnknownToUse; }

    // Channel roles for the loudness weights when the processor runs outside a host (file chain).
    void setChannelLayoutForMetering (const juce::AudioChannelSet& layout);

    // --- shared state (atomics) ---
    SharedLoudnessResults results;
    std::atomic<int> processingMode{(int)ProcessingMode::analyze};
    std::atomic<int> transportActive{0};
    std::atomic<double> countedSamples{0.0};

    std::atomic<float> programLoudnessTarget{0.388889f};
    std::atomic<float> maxShortTermLoudnessTarget{0.555556f};
    std::atomic<float> maxTruePeakTarget{0.916667f};
    std::atomic<float> limiterReleaseTime{0.0126582f};
    std::atomic<float> limiterKneeWidth{0.6f};
    std::atomic<int> programLoudnessOrMaxShortTermNormalization{0};

    // Desktop program only: progress of the running pass (0..1) and its status.
    std::atomic<double> passProgress{0.0};
    std::atomic<int> passStatus{(int)PassStatus::idle};

    // Audio-thread view of what updateNormalization last published (for tests and the CLI report).
    struct RenderSettings
    {
        float gain = 1.0f;
        bool limiterEngaged = false;
        float thresholdDb = -1.0f;
        float kneeDb = 2.0f;
        float releaseSeconds = 0.015f;
    };
    RenderSettings getPublishedRenderSettings() const noexcept { return renderSettingsWriterCopy; }

    // Members owned by the audio thread (read them only while no block is processed).
    DravoLoudnessModule loudnessModule;
    TruePeakMeter outputTruePeakMeter;
    TruePeakMeter limiterTruePeakMeter;
    PeakLimiter limiter;
    double currentSampleRate = 0.0;
    int currentBlockSize = 0;

protected:
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

private:
    void writeResultsFile() const;
    void readResultsFile();
    void clearPassState() noexcept;
    bool updateTransport() noexcept;
    void adoptRenderSettings() noexcept;
    void delayBlock (juce::AudioBuffer<float>& buffer, int numChannels) noexcept;
    void applyGain (juce::AudioBuffer<float>& buffer, int numChannels, float gain) noexcept;
    void limitBlock (juce::AudioBuffer<float>& buffer, int numChannels) noexcept;
    void measureBlock (const juce::AudioBuffer<float>& buffer, int numChannels, bool active) noexcept;

    const ProcessorForm form;
    const juce::File resultsFile;
    std::array<VolantraParameter*, numParameters> parameterObjects{};

    bool hostIsUnknown = true;
    std::optional<bool> hostUnknownOverride;
    juce::AudioPlayHead::CurrentPositionInfo lastPositionInfo;
    std::atomic<bool> analysisRestartRequested{false};
    std::atomic<bool> renderRestartRequested{false};
    juce::AudioChannelSet meteringLayoutOverride;

    TripleBuffer<RenderSettings> renderSettings;
    RenderSettings renderSettingsWriterCopy; // what the message side last published
    RenderSettings activeRenderSettings;     // audio thread's copy

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AnalizeAudioProcessor)
};
