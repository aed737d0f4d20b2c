#include "AnalizeAudioProcessor.h"

#include "ResultsFile.h"
#include "UntrustedText.h"
#include "VolantraParameter.h"

#include <cmath>
#include <cstring>

// Provided by the editor library: the processor never depends on GUI headers itself.
juce::AudioProcessorEditor* createVolantraEditor (AnalizeAudioProcessor& processor);

namespace
{
struct ParameterInfo
{
    const char* name;
    const char* stateAttribute;
    float defaultValue;
};

constexpr ParameterInfo parameterInfos[AnalizeAudioProcessor::numParameters] = {
    {"Target Program Loudness", "ProgramLoudnessTarget", 0.388889f},
    {"Target Max Short-term Loudness", "MaxShortTermLoudnessTarget", 0.555556f},
    {"Target Max True Peak", "MaxTruePeakTarget", 0.916667f},
    {"Limiter Release Time", "LimiterReleaseTime", 0.0126582f},
    {"Limiter Knee Width", "LimiterKneeWidth", 0.6f},
    {"Normalization parameter (PL/MSTL)", "ProgramLoudnessOrMaxShortTermNormalization", 0.0f},
};

constexpr const char* settingsTag = "MYPLUGINSETTINGS";
// Saved beside the six parameters, so that each instance of a reloaded session renders from its own
// measurement as it was left; readers that predate them ignore unknown attributes.
constexpr const char* modeAttribute = "ProcessingMode";
constexpr const char* measurementPrefix = "Measured";

// A rendered NaN or infinity would reach the delivered file, and in the limiter's side chain it would
// duck the samples around it: in render mode a sample that is not finite (from the host, or a finite
// one that the gain took past the largest float) becomes silence. Analysis passes audio untouched.
void silenceNonFinite (float* samples, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        if (!std::isfinite (samples[i]))
            samples[i] = 0.0f;
}

// The settings as JUCE's binary framing holds them (magic, length, UTF-8 text), as getXmlFromBinary
// reads them, except that the text is checked before JUCE's parser sees it: damaged text could
// otherwise hang the host loading a session.
std::unique_ptr<juce::XmlElement> xmlFromState (const void* data, int sizeInBytes)
{
    constexpr int headerBytes = 8;
    if (data == nullptr || sizeInBytes <= headerBytes || juce::ByteOrder::littleEndianInt (data) != 0x21324356)
        return nullptr;
    const auto declared = (int)juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    const auto length = std::min (sizeInBytes - headerBytes, declared);
    if (length <= 0)
        return nullptr;
    return volantra::parseUntrustedXml (static_cast<const char*> (data) + headerBytes, (size_t)length);
}

juce::AudioPlayHead::CurrentPositionInfo toPositionRecord (const juce::AudioPlayHead::PositionInfo& pos)
{
    juce::AudioPlayHead::CurrentPositionInfo result;
    result.resetToDefault();
    if (const auto sig = pos.getTimeSignature())
    {
        result.timeSigNumerator = sig->numerator;
        result.timeSigDenominator = sig->denominator;
    }
    if (const auto loop = pos.getLoopPoints())
    {
        result.ppqLoopStart = loop->ppqStart;
        result.ppqLoopEnd = loop->ppqEnd;
    }
    if (const auto frame = pos.getFrameRate())
        result.frameRate = *frame;
    if (const auto seconds = pos.getTimeInSeconds())
        result.timeInSeconds = *seconds;
    if (const auto barStart = pos.getPpqPositionOfLastBarStart())
        result.ppqPositionOfLastBarStart = *barStart;
    if (const auto ppq = pos.getPpqPosition())
        result.ppqPosition = *ppq;
    if (const auto origin = pos.getEditOriginTime())
        result.editOriginTime = *origin;
    if (const auto bpm = pos.getBpm())
        result.bpm = *bpm;
    if (const auto samples = pos.getTimeInSamples())
        result.timeInSamples = *samples;
    result.isPlaying = pos.getIsPlaying();
    result.isRecording = pos.getIsRecording();
    result.isLooping = pos.getIsLooping();
    return result;
}
} // namespace

AnalizeAudioProcessor::AnalizeAudioProcessor (ProcessorForm formToUse, juce::File resultsFileToUse)
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , form (formToUse)
    , resultsFile (resultsFileToUse == juce::File() ? defaultResultsFile() : resultsFileToUse)
{
    std::atomic<float>* floatMembers[] = {&programLoudnessTarget, &maxShortTermLoudnessTarget, &maxTruePeakTarget,
                                          &limiterReleaseTime, &limiterKneeWidth};
    for (int i = 0; i < 5; ++i)
    {
        auto* p = new VolantraParameter (parameterInfos[i].stateAttribute, parameterInfos[i].name,
                                         parameterInfos[i].defaultValue, *floatMembers[i], planningInputsVersion);
        parameterObjects[(size_t)i] = p;
        addParameter (p);
    }
    auto* selector = new VolantraParameter (parameterInfos[5].stateAttribute, parameterInfos[5].name,
                                            programLoudnessOrMaxShortTermNormalization, planningInputsVersion);
    parameterObjects[5] = selector;
    addParameter (selector);

    results.clear();
    if (form == ProcessorForm::plugin)
        readResultsFile();

    processingMode.store ((int)ProcessingMode::analyze);
    setLatencySamples (latencySamples);

    limiter.attackCoefficient = 0.0f;
    limiter.setReleaseTime (0.015f);
    limiter.threshold = -1.0f;
    limiter.ratio = 100.0f;
    limiter.kneeWidth = 2.0f;
    limiter.makeUpGain = 0.0f;
    limiter.setNumChannels();
}

AnalizeAudioProcessor::~AnalizeAudioProcessor()
{
    // Only a measurement of this instance's own goes to the exchange file: never a render's output,
    // never one that was read from the file, never nothing.
    if (form != ProcessorForm::headless && hasOwnMeasurement())
        writeResultsFile();
}

juce::File AnalizeAudioProcessor::defaultResultsFile()
{
    return volantra::defaultResultsFile();
}

void AnalizeAudioProcessor::writeResultsFile() const
{
    volantra::writeResultsFile (resultsFile, getSourceMeasurement());
}

void AnalizeAudioProcessor::readResultsFile()
{
    // Another instance's measurement: this one renders from it until it analyses for itself, and
    // never writes it back.
    const auto fromFile = volantra::readResultsFile (resultsFile);
    results.store (fromFile);
    sourceResults.store (fromFile);
    sourceIsOwn.store (false);
}

//==============================================================================
juce::String AnalizeAudioProcessor::parameterName (int index)
{
    if (index < 0 || index >= numParameters)
        return {};
    return parameterInfos[index].name;
}

float AnalizeAudioProcessor::getParameterValue (int index) const noexcept
{
    if (index < 0 || index >= numParameters)
        return 0.0f;
    return parameterObjects[(size_t)index]->getValue();
}

void AnalizeAudioProcessor::setParameterValue (int index, float value) noexcept
{
    if (index >= 0 && index < numParameters)
        parameterObjects[(size_t)index]->setValue (value);
}

void AnalizeAudioProcessor::setParameterNotifyingHost (int index, float value)
{
    if (index >= 0 && index < numParameters)
        parameterObjects[(size_t)index]->setValueNotifyingHost (value);
}

NormalizationParameters AnalizeAudioProcessor::getNormalizationParameters() const noexcept
{
    return {programLoudnessTarget.load(), maxShortTermLoudnessTarget.load(),
            maxTruePeakTarget.load(),     limiterReleaseTime.load(),
            limiterKneeWidth.load(),      programLoudnessOrMaxShortTermNormalization.load()};
}

void AnalizeAudioProcessor::setNormalizationParameters (const NormalizationParameters& p) noexcept
{
    programLoudnessTarget.store (p.programLoudnessTarget);
    maxShortTermLoudnessTarget.store (p.maxShortTermLoudnessTarget);
    maxTruePeakTarget.store (p.maxTruePeakTarget);
    limiterReleaseTime.store (p.limiterReleaseTime);
    limiterKneeWidth.store (p.limiterKneeWidth);
    programLoudnessOrMaxShortTermNormalization.store (p.programLoudnessOrMaxShortTermNormalization);
}

//==============================================================================
void AnalizeAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::XmlElement xml (settingsTag);
    for (int i = 0; i < 5; ++i)
        xml.setAttribute (parameterInfos[i].stateAttribute, (double)getParameterValue (i));
    xml.setAttribute (parameterInfos[5].stateAttribute, programLoudnessOrMaxShortTermNormalization.load());
    xml.setAttribute (modeAttribute, processingMode.load());
    // Only a measurement of this instance's own: one it only read from the exchange file belongs to
    // another instance (and would otherwise end up in presets and an LV2's default state).
    if (hasOwnMeasurement())
        volantra::setResultAttributes (xml, measurementPrefix, getSourceMeasurement());

    // JUCE's binary XML layout (magic, length, text, terminating zero), with the text on one line and
    // without an XML declaration, as hosts have stored these settings all along.
    const auto text = xml.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
    const auto utf8Bytes = text.getNumBytesAsUTF8();
    juce::MemoryOutputStream out (destData, false);
    out.writeInt (0x21324356);
    out.writeInt ((int)utf8Bytes); // the text without its terminating zero
    out.write (text.toRawUTF8(), utf8Bytes + 1);
}

void AnalizeAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = xmlFromState (data, sizeInBytes);
    if (xml == nullptr)
    {
        for (int i = 0; i < numParameters; ++i)
            setParameterValue (i, parameterInfos[i].defaultValue);
        return;
    }
    if (!xml->getTagName().equalsIgnoreCase (settingsTag))
        return;

    float values[numParameters];
    for (int i = 0; i < 5; ++i)
    {
        const auto v = (float)xml->getDoubleAttribute (parameterInfos[i].stateAttribute, (double)getParameterValue (i));
        // A damaged value (NaN, infinity) leaves that parameter as it was.
        values[i] = std::isfinite (v) ? v : getParameterValue (i);
    }
    values[5] = (float)xml->getIntAttribute (parameterInfos[5].stateAttribute,
                                             programLoudnessOrMaxShortTermNormalization.load());

    bool allZero = true;
    for (auto v : values)
        allZero = allZero && v == 0.0f;

    for (int i = 0; i < numParameters; ++i)
        setParameterValue (i, allZero ? parameterInfos[i].defaultValue : values[i]);

    restoreMeasurementAndMode (*xml);
}

void AnalizeAudioProcessor::restoreMeasurementAndMode (const juce::XmlElement& xml)
{
    // A state without a measurement (older, or saved before anything was measured) leaves the source
    // as it is: the exchange file's, or this instance's own.
    const auto measurement = volantra::getResultAttributes (xml, measurementPrefix);
    if (measurement.has_value() && *measurement != LoudnessResults{})
    {
        sourceResults.store (*measurement);
        sourceIsOwn.store (true);
        sourceRestored.store (true);
        // Whatever this instance was measuring is superseded: the audio thread starts the measurement
        // afresh (the audio keeps flowing through the delay lines untouched).
        measurementRestartRequested.store (true);
    }

    if (xml.hasAttribute (modeAttribute))
    {
        const auto mode = xml.getIntAttribute (modeAttribute);
        if (mode == (int)ProcessingMode::render && (ProcessingMode)processingMode.load() != ProcessingMode::render)
        {
            processingMode.store ((int)ProcessingMode::render);
            renderRestartRequested.store (true);
        }
        else if (mode == (int)ProcessingMode::analyze)
        {
            processingMode.store ((int)ProcessingMode::analyze);
        }
    }
    planningInputsVersion.fetch_add (1, std::memory_order_release);
}

bool AnalizeAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // The file chain takes the file's channels as they come; the plug-ins offer the product's layouts:
    // mono, stereo, 5.0 and 5.1 (or as many numbered channels), the same in and out.
    if (form != ProcessorForm::plugin)
        return true;
    const auto input = layouts.getMainInputChannelSet();
    if (input != layouts.getMainOutputChannelSet())
        return false;
    using Set = juce::AudioChannelSet;
    if (input.isDiscreteLayout())
        return input.size() == 1 || input.size() == 2 || input.size() == 5 || input.size() == 6;
    return input == Set::mono() || input == Set::stereo() || input == Set::create5point0() ||
           input == Set::create5point1();
}

//==============================================================================
juce::AudioProcessorEditor* AnalizeAudioProcessor::createEditor()
{
    return createVolantraEditor (*this);
}

void AnalizeAudioProcessor::setChannelLayoutForMetering (const juce::AudioChannelSet& layout)
{
    meteringLayoutOverride = layout;
}

void AnalizeAudioProcessor::beginAnalysis()
{
    processingMode.store ((int)ProcessingMode::analyze);
    sourceRestored.store (false);
    // The results, the counter, the loudness module, the meters and the delay lines belong to the
    // audio thread: it restarts them at its next block.
    analysisRestartRequested.store (true);
    planningInputsVersion.fetch_add (1, std::memory_order_release);
}

void AnalizeAudioProcessor::beginRender()
{
    if ((ProcessingMode)processingMode.load() == ProcessingMode::analyze && !sourceRestored.load())
    {
        // The analysis that ends here is what renders are planned from. An analysis that has just
        // been asked for and not yet run has measured nothing; one that never counted a block leaves
        // the source as it was (a front end's or the exchange file's).
        if (analysisRestartRequested.load())
            setSourceMeasurement (LoudnessResults{});
        else if (analysisMeasured.load())
            setSourceMeasurement (results.load());
    }
    processingMode.store ((int)ProcessingMode::render);
    renderRestartRequested.store (true);
    planningInputsVersion.fetch_add (1, std::memory_order_release);
}

void AnalizeAudioProcessor::updateNormalization() noexcept
{
    planningInputsVersion.fetch_add (1, std::memory_order_release);
}

void AnalizeAudioProcessor::setSourceMeasurement (const LoudnessResults& source) noexcept
{
    sourceResults.store (source);
    sourceIsOwn.store (source != LoudnessResults{});
    planningInputsVersion.fetch_add (1, std::memory_order_release);
}

LoudnessResults AnalizeAudioProcessor::currentSourceMeasurement (bool& own) const noexcept
{
    // While analysing, the running analysis is the source (as beginRender will take it).
    if ((ProcessingMode)processingMode.load() == ProcessingMode::analyze && !analysisRestartRequested.load() &&
        analysisMeasured.load() && !sourceRestored.load())
    {
        const auto r = results.load();
        own = r != LoudnessResults{};
        return r;
    }
    own = sourceIsOwn.load();
    return sourceResults.load();
}

LoudnessResults AnalizeAudioProcessor::getSourceMeasurement() const noexcept
{
    bool own = false;
    return currentSourceMeasurement (own);
}

bool AnalizeAudioProcessor::hasOwnMeasurement() const noexcept
{
    bool own = false;
    currentSourceMeasurement (own);
    return own;
}

void AnalizeAudioProcessor::setRenderCorrection (const RenderCorrection& correction) noexcept
{
    correctionGainDb.store (correction.gainOffsetDb);
    correctionThresholdDb.store (correction.thresholdOffsetDb);
    planningInputsVersion.fetch_add (1, std::memory_order_release);
}

RenderCorrection AnalizeAudioProcessor::getRenderCorrection() const noexcept
{
    return {correctionGainDb.load(), correctionThresholdDb.load()};
}

NormalizationPlan AnalizeAudioProcessor::plannedNormalization() const noexcept
{
    return planNormalization (getSourceMeasurement(), getNormalizationParameters(),
                              (ProcessingMode)processingMode.load(), getRenderCorrection());
}

AnalizeAudioProcessor::RenderSettings AnalizeAudioProcessor::getPublishedRenderSettings() const noexcept
{
    const auto plan = plannedNormalization();
    RenderSettings s;
    s.gain = plan.gain;
    s.limiterEngaged = plan.limiterEngaged;
    s.thresholdDb = plan.thresholdChanged ? plan.thresholdDb : heldThresholdDb.load();
    s.kneeDb = plan.limiterSettingsChanged ? plan.kneeDb : heldKneeDb.load();
    s.releaseSeconds = plan.limiterSettingsChanged ? plan.releaseSeconds : heldReleaseSeconds.load();
    return s;
}

void AnalizeAudioProcessor::replanIfNeeded (bool force) noexcept
{
    // The counter is read before the inputs: a change that lands after this read moves it again and
    // is planned at the next block.
    const auto version = planningInputsVersion.load (std::memory_order_acquire);
    if (!force && version == plannedVersion)
        return;
    plannedVersion = version;

    const auto plan = plannedNormalization();
    auto& s = activeRenderSettings;
    s.gain = plan.gain;
    s.limiterEngaged = plan.limiterEngaged;
    if (plan.thresholdChanged)
        s.thresholdDb = plan.thresholdDb;
    if (plan.limiterSettingsChanged)
    {
        s.kneeDb = plan.kneeDb;
        s.releaseSeconds = plan.releaseSeconds;
    }
    limiter.threshold = s.thresholdDb;
    limiter.kneeWidth = s.kneeDb;
    limiter.setReleaseTime (s.releaseSeconds);
    heldThresholdDb.store (s.thresholdDb);
    heldKneeDb.store (s.kneeDb);
    heldReleaseSeconds.store (s.releaseSeconds);
}

//==============================================================================
void AnalizeAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    hostIsUnknown = hostUnknownOverride.has_value() ? *hostUnknownOverride
                                                    : juce::PluginHostType().type == juce::PluginHostType::UnknownHost;
    countedSamples.store (0.0);
    transportActive.store (0);
    currentSampleRate = sampleRate;
    currentBlockSize = samplesPerBlock;

    if (sampleRate != loudnessModule.getSampleRate())
        loudnessModule.setSampleRate (sampleRate);
    loudnessModule.setBlockSize (samplesPerBlock);

    const auto busLayout = getChannelLayoutOfBus (true, 0);
    loudnessModule.setChannelLayout (meteringLayoutOverride.size() > 0 ? meteringLayoutOverride : busLayout);

    outputTruePeakMeter.prepare (sampleRate, samplesPerBlock);
    limiter.setSampleRate (sampleRate);

    // The release coefficient depends on the rate just set: plan again now (the host is not
    // processing during this call) rather than keep one computed for the previous rate.
    replanIfNeeded (true);
}

void AnalizeAudioProcessor::releaseResources()
{
    transportActive.store (0);
}

bool AnalizeAudioProcessor::updateTransport() noexcept
{
    bool active = true;
    const auto* hostPlayHead = getPlayHead();
    const auto position =
        hostPlayHead != nullptr ? hostPlayHead->getPosition() : juce::Optional<juce::AudioPlayHead::PositionInfo>();
    if (position.hasValue())
    {
        const auto pos = toPositionRecord (*position);
        active = !(pos == lastPositionInfo) || pos.isPlaying;
        lastPositionInfo = pos;
        hostHasGivenPosition = true;
    }
    else if (hostHasGivenPosition)
    {
        // Some hosts send a position only when the transport changes (an LV2 host sends time:Position
        // events on start, stop and relocation, and JUCE's LV2 wrapper then has none for the blocks in
        // between): the transport is still where the last position left it, playing or stopped.
        active = lastPositionInfo.isPlaying;
    }
    // A host that has never given a position is measured like an unknown one: every block counts.
    return active || hostIsUnknown;
}

void AnalizeAudioProcessor::clearPassState() noexcept
{
    results.clear();
    loudnessModule.reset();
    outputTruePeakMeter.reset();
    limiterTruePeakMeter.reset();
    limiter.clearState();
    countedSamples.store (0.0);
}

void AnalizeAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    const int numSamples = buffer.getNumSamples();
    const int numIn = getTotalNumInputChannels();
    const int numOut = getTotalNumOutputChannels();
    const int numChannels = std::min ({numIn, buffer.getNumChannels(), maxChannels});

    if (analysisRestartRequested.exchange (false))
    {
        clearPassState();
        analysisMeasured.store (false);
    }
    if (measurementRestartRequested.exchange (false))
    {
        // A restored measurement supersedes the running one; unlike a new analysis this leaves the
        // delay lines and a running render pass alone, so a restore while playing drops no audio.
        results.clear();
        loudnessModule.reset();
        outputTruePeakMeter.reset();
        if ((ProcessingMode)processingMode.load() == ProcessingMode::analyze)
            countedSamples.store (0.0);
        analysisMeasured.store (false);
    }
    if (renderRestartRequested.exchange (false))
        countedSamples.store (0.0);
    replanIfNeeded (false);

    const bool active = updateTransport();
    transportActive.store (active ? 1 : 0);

    const bool render = (ProcessingMode)processingMode.load() != ProcessingMode::analyze;
    if (render && active && countedSamples.load() == 0.0)
        clearPassState(); // start of a render pass: measure the output from here on

    if (render)
    {
        if (activeRenderSettings.limiterEngaged)
            limitBlock (buffer, numChannels);
        else
        {
            applyGain (buffer, numChannels, activeRenderSettings.gain);
            for (int c = 0; c < numChannels; ++c)
                silenceNonFinite (buffer.getWritePointer (c), numSamples);
            delayBlock (buffer, numChannels);
        }
        // Also what the delay lines held from before the render began.
        for (int c = 0; c < numChannels; ++c)
            silenceNonFinite (buffer.getWritePointer (c), numSamples);
    }
    else
    {
        delayBlock (buffer, numChannels);
    }

    // Output channels without an input are silent, and must be so before they are measured.
    for (int c = numIn; c < std::min (numOut, buffer.getNumChannels()); ++c)
        buffer.clear (c, 0, numSamples);

    if (active && !render && !analysisMeasured.load())
    {
        // Counting starts on an empty measurement: all five values start afresh. Maxima read from
        // the exchange file, or seen while the transport stood before, belong to other audio.
        results.clear();
        sourceRestored.store (false);
    }
    measureBlock (buffer, numChannels, active);

    if (active)
    {
        countedSamples.store (countedSamples.load() + numSamples);
        if (!render)
            analysisMeasured.store (true);
    }
}

void AnalizeAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // Bypassed audio keeps the reported latency, so a host's compensation still lines it up.
    const int numChannels = std::min ({getTotalNumInputChannels(), buffer.getNumChannels(), maxChannels});
    delayBlock (buffer, numChannels);
    for (int c = getTotalNumInputChannels(); c < std::min (getTotalNumOutputChannels(), buffer.getNumChannels()); ++c)
        buffer.clear (c, 0, buffer.getNumSamples());
}

void AnalizeAudioProcessor::delayBlock (juce::AudioBuffer<float>& buffer, int numChannels) noexcept
{
    for (int c = 0; c < numChannels; ++c)
        limiter.delayBlock (c, buffer.getWritePointer (c), buffer.getNumSamples());
}

void AnalizeAudioProcessor::applyGain (juce::AudioBuffer<float>& buffer, int numChannels, float gain) noexcept
{
    for (int c = 0; c < numChannels; ++c)
        juce::FloatVectorOperations::multiply (buffer.getWritePointer (c), gain, buffer.getNumSamples());
}

void AnalizeAudioProcessor::limitBlock (juce::AudioBuffer<float>& buffer, int numChannels) noexcept
{
    // The side chain runs one channel at a time over a stretch of the block, into fixed storage;
    // then one gain per sample multiplies every channel's delayed sample.
    constexpr int stretch = 256;
    float sideChainPeaks[stretch];
    float estimates[stretch];
    const float gain = activeRenderSettings.gain;

    for (int start = 0; start < buffer.getNumSamples(); start += stretch)
    {
        const int n = std::min (stretch, buffer.getNumSamples() - start);
        float* channels[maxChannels]{};
        std::fill (sideChainPeaks, sideChainPeaks + n, 0.0f);
        for (int c = 0; c < numChannels; ++c)
        {
            channels[c] = buffer.getWritePointer (c, start);
            juce::FloatVectorOperations::multiply (channels[c], gain, n);
            silenceNonFinite (channels[c], n);
            limiterTruePeakMeter.estimateBlock (channels[c], estimates, n, c);
            for (int i = 0; i < n; ++i)
                sideChainPeaks[i] = std::max (sideChainPeaks[i], estimates[i]);
        }

        for (int i = 0; i < n; ++i)
        {
            const float g = limiter.computeGain (sideChainPeaks[i]);
            for (int c = 0; c < numChannels; ++c)
                channels[c][i] = limiter.pushAndPop (c, channels[c][i]) * g;
        }
    }
}

void AnalizeAudioProcessor::measureBlock (const juce::AudioBuffer<float>& buffer, int numChannels, bool active) noexcept
{
    const int numSamples = buffer.getNumSamples();
    auto r = results.load();

    loudnessModule.setActive (active);
    // Feed the meter at most one report hop at a time so that every reported value reaches the
    // maxima and the gated results, whatever the host's block size.
    const int hop = std::max (1, loudnessModule.getHopLength());
    for (int start = 0; start < numSamples; start += hop)
    {
        const int length = std::min (hop, numSamples - start);
        loudnessModule.measure (buffer, start, length);
        r.maxMomentaryLoudness = std::max (r.maxMomentaryLoudness, loudnessModule.momentaryMaxInLastCall);
        r.maxShortTermLoudness = std::max (r.maxShortTermLoudness, loudnessModule.shortTermMaxInLastCall);
        if (loudnessModule.momentaryUpdated)
            r.programLoudness = loudnessModule.programLoudness;
        if (loudnessModule.shortTermUpdated)
            r.loudnessRange = loudnessModule.loudnessRange;
    }

    if (numChannels > 0 && numSamples > 0)
    {
        outputTruePeakMeter.process (buffer, 0, numSamples);
        float peak = -std::numeric_limits<float>::infinity();
        for (int c = 0; c < std::min (numChannels, buffer.getNumChannels()); ++c)
            peak = std::max (peak, outputTruePeakMeter.channelPeaks[(size_t)c]);
        r.maxTruePeak = std::max (r.maxTruePeak, peak);
    }

    results.store (r);
}
