#include "AnalizeAudioProcessor.h"

#include "ResultsFile.h"
#include "VolantraParameter.h"

#include <cmath>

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
                                         parameterInfos[i].defaultValue, *floatMembers[i]);
        parameterObjects[(size_t)i] = p;
        addParameter (p);
    }
    auto* selector = new VolantraParameter (parameterInfos[5].stateAttribute, parameterInfos[5].name,
                                            programLoudnessOrMaxShortTermNormalization);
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

    renderSettingsWriterCopy = RenderSettings{};
    renderSettings.write (renderSettingsWriterCopy);
}

AnalizeAudioProcessor::~AnalizeAudioProcessor()
{
    if (form != ProcessorForm::headless)
        writeResultsFile();
}

juce::File AnalizeAudioProcessor::defaultResultsFile()
{
    return volantra::defaultResultsFile();
}

void AnalizeAudioProcessor::writeResultsFile() const
{
    volantra::writeResultsFile (resultsFile, results.load());
}

void AnalizeAudioProcessor::readResultsFile()
{
    results.store (volantra::readResultsFile (resultsFile));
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
    const auto xml = getXmlFromBinary (data, sizeInBytes);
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
    results.clear();
    processingMode.store ((int)ProcessingMode::analyze);
    countedSamples.store (0.0);
    // The loudness module, the meters and the delay lines belong to the audio thread: it restarts
    // them at its next block.
    analysisRestartRequested.store (true);
}

void AnalizeAudioProcessor::beginRender()
{
    processingMode.store ((int)ProcessingMode::render);
    updateNormalization();
    countedSamples.store (0.0);
    renderRestartRequested.store (true);
}

void AnalizeAudioProcessor::updateNormalization()
{
    const auto mode = (ProcessingMode)processingMode.load();
    const auto plan = planNormalization (results.load(), getNormalizationParameters(), mode);

    auto s = renderSettingsWriterCopy;
    s.gain = plan.gain;
    s.limiterEngaged = plan.limiterEngaged;
    if (plan.limiterSettingsChanged)
    {
        s.releaseSeconds = plan.releaseSeconds;
        s.kneeDb = plan.kneeDb;
    }
    if (plan.thresholdChanged)
        s.thresholdDb = plan.thresholdDb;

    // The audio thread takes the gain, the limiter switch and its settings as one snapshot.
    renderSettingsWriterCopy = s;
    renderSettings.write (s);
}

void AnalizeAudioProcessor::adoptRenderSettings() noexcept
{
    if (!renderSettings.read (activeRenderSettings))
        return;
    limiter.threshold = activeRenderSettings.thresholdDb;
    limiter.kneeWidth = activeRenderSettings.kneeDb;
    limiter.setReleaseTime (activeRenderSettings.releaseSeconds);
}

//==============================================================================
void AnalizeAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    hostIsUnknown = hostUnknownOverride.has_value() ? *hostUnknownOverride
                                                    : juce::PluginHostType().type == juce::PluginHostType::UnknownHost;
    if ((ProcessingMode)processingMode.load() == ProcessingMode::render)
        updateNormalization();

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
    limiterTruePeakMeter.prepare (sampleRate, samplesPerBlock);

    // The release coefficient depends on the rate just set: derive it again now rather than leave
    // the one computed for the previous rate (or for none).
    adoptRenderSettings();
    limiter.setReleaseTime (activeRenderSettings.releaseSeconds);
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
    }
    else
    {
        lastPositionInfo.resetToDefault();
    }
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
        clearPassState();
    if (renderRestartRequested.exchange (false))
        countedSamples.store (0.0);
    adoptRenderSettings();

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
            delayBlock (buffer, numChannels);
        }
    }
    else
    {
        delayBlock (buffer, numChannels);
    }

    // Output channels without an input are silent, and must be so before they are measured.
    for (int c = numIn; c < std::min (numOut, buffer.getNumChannels()); ++c)
        buffer.clear (c, 0, numSamples);

    measureBlock (buffer, numChannels, active);

    if (active)
        countedSamples.store (countedSamples.load() + numSamples);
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
    const float gain = activeRenderSettings.gain;
    float* channels[maxChannels]{};
    for (int c = 0; c < numChannels; ++c)
        channels[c] = buffer.getWritePointer (c);

    for (int s = 0; s < buffer.getNumSamples(); ++s)
    {
        float delayed[maxChannels];
        float sideChainPeak = 0.0f;
        for (int c = 0; c < numChannels; ++c)
        {
            const float x = channels[c][s] * gain;
            sideChainPeak = std::max (sideChainPeak, limiterTruePeakMeter.estimateSample (x, c));
            delayed[c] = limiter.pushAndPop (c, x);
        }
        const float g = limiter.computeGain (sideChainPeak);
        for (int c = 0; c < numChannels; ++c)
            channels[c][s] = delayed[c] * g;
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
