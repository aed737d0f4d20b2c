#pragma once

#include "LoudnessResults.h"
#include "Normalization.h"
#include "PeakLimiter.h"
#include "metering/DravoLoudnessModule.h"
#include "metering/OversampledPeakMeter.h"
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
    // Analysis passes the audio through untouched (delayed by latencySamples), NaN and infinities
    // included. Render mode never outputs them: a sample that is not finite, as it arrives or once the
    // gain is applied, becomes silence (0) and leaves its neighbours alone.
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
    // beginAnalysis starts a new measurement: the audio thread clears the results, the meters and the
    // delay lines at its next block. beginRender switches to render mode; when this instance has just
    // analysed, that analysis becomes the source measurement that renders are planned from.
    void beginAnalysis();
    void beginRender();
    // Asks for the gain to be planned again. Planning belongs to the audio thread, which re-plans at
    // the start of its next block whenever a parameter (by any route), the mode, the source
    // measurement or the render correction changed; this call is only needed by code that changed
    // nothing of these and still wants a fresh plan.
    void updateNormalization() noexcept;

    // The measurement renders are planned from. It is never the output of a render: analysis in this
    // instance sets it (taken at beginRender), a front end sets it from an analysis of its own, and a
    // plug-in starts with the one in the exchange file. Any thread but the audio thread.
    void setSourceMeasurement (const LoudnessResults& source) noexcept;
    LoudnessResults getSourceMeasurement() const noexcept;
    // True when the source measurement is this instance's own (measured here or set by a front end),
    // not one read from the exchange file, and holds something measured.
    bool hasOwnMeasurement() const noexcept;
    // True from a settings restore that brought a measurement (a session, a preset, a copied plug-in)
    // until the next analysis begins: the source measurement then is the saved one, not one taken here.
    bool isSourceMeasurementRestored() const noexcept { return sourceRestored.load(); }

    // Corrections of the next render's gain and threshold (checked renders); zero for none.
    void setRenderCorrection (const RenderCorrection& correction) noexcept;
    RenderCorrection getRenderCorrection() const noexcept;

    // The plan that the audio thread uses from its next block on: a pure function of the source
    // measurement, the parameters, the mode and the correction. Any thread.
    NormalizationPlan plannedNormalization() const noexcept;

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

    // The render settings in use from the audio thread's next block on (for the window, tests and the
    // CLI's report). Limiter settings that a plan leaves alone (nothing measured) are the ones the audio
    // thread holds.
    struct RenderSettings
    {
        float gain = 1.0f;
        bool limiterEngaged = false;
        float thresholdDb = -1.0f;
        float kneeDb = 2.0f;
        float releaseSeconds = 0.015f;
    };
    RenderSettings getPublishedRenderSettings() const noexcept;

    // Members owned by the audio thread (read them only while no block is processed).
    DravoLoudnessModule loudnessModule;
    TruePeakMeter outputTruePeakMeter; // the displayed maximum true peak (BS.1770)
    // The limiter's side chain (16 points per sample, the short interpolator).
    OversampledPeakMeter limiterTruePeakMeter{OversampledPeakMeter::sideChainHalfBandTaps};
    PeakLimiter limiter;
    double currentSampleRate = 0.0;
    int currentBlockSize = 0;

protected:
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

private:
    void writeResultsFile() const;
    void readResultsFile();
    void restoreMeasurementAndMode (const juce::XmlElement& settings);
    void clearPassState() noexcept;
    bool updateTransport() noexcept;
    void replanIfNeeded (bool force) noexcept;
    LoudnessResults currentSourceMeasurement (bool& own) const noexcept;
    void delayBlock (juce::AudioBuffer<float>& buffer, int numChannels) noexcept;
    void applyGain (juce::AudioBuffer<float>& buffer, int numChannels, float gain) noexcept;
    void limitBlock (juce::AudioBuffer<float>& buffer, int numChannels) noexcept;
    void measureBlock (const juce::AudioBuffer<float>& buffer, int numChannels, bool active) noexcept;

    const ProcessorForm form;
    const juce::File resultsFile;
    std::array<VolantraParameter*, numParameters> parameterObjects{};

    // Moves whenever an input of the gain planning changes; the audio thread re-plans when it moved.
    std::atomic<unsigned> planningInputsVersion{0};
    unsigned plannedVersion = 0; // audio thread

    // Written by the front end's thread only (constructor, beginRender, setSourceMeasurement); the
    // audio thread only reads it.
    SharedLoudnessResults sourceResults;
    std::atomic<bool> sourceIsOwn{false};
    std::atomic<bool> sourceRestored{false};
    std::atomic<bool> measurementRestartRequested{false};
    std::atomic<float> correctionGainDb{0.0f};
    std::atomic<float> correctionThresholdDb{0.0f};
    // Written by the audio thread only: an analyze-mode block was counted since the last restart.
    std::atomic<bool> analysisMeasured{false};

    bool hostIsUnknown = true;
    std::optional<bool> hostUnknownOverride;
    juce::AudioPlayHead::CurrentPositionInfo lastPositionInfo;
    bool hostHasGivenPosition = false; // audio thread; kept across prepareToPlay, hosts do not resend
    std::atomic<bool> analysisRestartRequested{false};
    std::atomic<bool> renderRestartRequested{false};
    juce::AudioChannelSet meteringLayoutOverride;

    RenderSettings activeRenderSettings; // audio thread's copy
    // The limiter settings the audio thread holds, published for getPublishedRenderSettings.
    std::atomic<float> heldThresholdDb{-1.0f};
    std::atomic<float> heldKneeDb{2.0f};
    std::atomic<float> heldReleaseSeconds{0.015f};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AnalizeAudioProcessor)
};
