/*
 * Locates this build's plug-in files, scans them with JUCE's VST2, VST3 and LV2 format objects and
 * loads instances from them. It also offers helpers that drive an instance as a host would: bus
 * layouts, block-wise processing, finding parameters by name, test signals and editing the
 * settings blob inside each format's saved state. describe, load and the LV2 search share one
 * lazily created Formats object, reached through a function-local static. The LV2 search result is
 * cached in that object. releaseFormats destroys the object, and a later call creates a fresh one
 * whose LV2 search has not yet run. Failures are reported through gtest's ADD_FAILURE together
 * with an empty or null result, never by throwing.
 */
#include "HostedPlugins.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace hosted
{
namespace
{
// The format objects live as long as the test run: LV2 instances keep using the format's world.
struct Formats
{
    juce::VSTPluginFormat vst2;
    juce::VST3PluginFormat vst3;
    juce::LV2PluginFormat lv2;
    // lv2Identifiers fills this on its first call. lv2Searched keeps an empty search result from
    // causing a second search.
    juce::StringArray lv2Identifiers;
    bool lv2Searched = false;
};

std::unique_ptr<Formats>& formatsStorage()
{
    // A pointer rather than a static Formats, so releaseFormats can destroy the format objects at
    // a chosen moment instead of at static destruction.
    static std::unique_ptr<Formats> storage;
    return storage;
}

Formats& formats()
{
    auto& storage = formatsStorage();
    if (storage == nullptr)
        storage = std::make_unique<Formats>();
    return *storage;
}

juce::AudioPluginFormat& formatObject (Format format)
{
    // Each surround variant shares the object of its plain format. lv2, and any value outside the
    // listed cases, falls through to the LV2 object.
    switch (format)
    {
        case Format::vst2:
        case Format::vst2Surround:
            return formats().vst2;
        case Format::vst3:
        case Format::vst3Surround:
            return formats().vst3;
        case Format::lv2:
            break;
    }
    return formats().lv2;
}

// JUCE's LV2 host does not read LV2_PATH: it finds bundles only in the folders it is asked to search.
juce::StringArray lv2Identifiers()
{
    auto& f = formats();
    if (!f.lv2Searched)
    {
        // Searches only the built bundle's parent folder, non-recursively and without plug-ins
        // that need asynchronous instantiation. The result is kept until releaseFormats.
        f.lv2Identifiers = f.lv2.searchPathsForPlugins (
            juce::FileSearchPath (lv2Bundle().getParentDirectory().getFullPathName()), false, false);
        f.lv2Searched = true;
    }
    return f.lv2Identifiers;
}

juce::String identifierToScan (Format format)
{
    // VST2 is scanned by its shared object file and VST3 by its bundle folder. LV2 is scanned by
    // URI, and the result is the empty string when the search did not report that URI; describe
    // turns that into a test failure.
    switch (format)
    {
        case Format::vst2:
            return vst2File().getFullPathName();
        case Format::vst3:
            return vst3Bundle().getFullPathName();
        case Format::vst2Surround:
            return vst2SurroundFile().getFullPathName();
        case Format::vst3Surround:
            return vst3SurroundBundle().getFullPathName();
        case Format::lv2:
            break;
    }
    // The search also reports the LV2s installed on the machine; ours is known by its URI.
    const juce::String uri ("https://kavri.com/plugins/volantra");
    return lv2Identifiers().contains (uri) ? uri : juce::String();
}
} // namespace

void releaseFormats()
{
    formatsStorage().reset();
}

const std::vector<Format>& allFormats()
{
    // The surround variants are not in this list, so tests that loop over it never reach them.
    static const std::vector<Format> all{Format::vst2, Format::vst3, Format::lv2};
    return all;
}

const char* formatName (Format format)
{
    switch (format)
    {
        case Format::vst2:
            return "VST2";
        case Format::vst3:
            return "VST3";
        case Format::vst2Surround:
            return "VST2 5.1";
        case Format::vst3Surround:
            return "VST3 5.1";
        case Format::lv2:
            break;
    }
    return "LV2";
}

juce::File vst2File()
{
    return juce::File (VOLANTRA_VST2_FILE);
}

// <bundle>.vst3/Contents/<architecture>-linux/<name>.so
juce::File vst3Bundle()
{
    // Three parents up from the binary: the architecture folder, Contents, then the bundle itself.
    return juce::File (VOLANTRA_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
}

juce::File vst2SurroundFile()
{
    return juce::File (VOLANTRA_VST2_SURROUND_FILE);
}

juce::File vst3SurroundBundle()
{
    return juce::File (VOLANTRA_VST3_SURROUND_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
}

juce::File lv2Bundle()
{
    // The LV2 bundle is the folder that holds its binary.
    return juce::File (VOLANTRA_LV2_BINARY).getParentDirectory();
}

juce::PluginDescription describe (Format format)
{
    const auto identifier = identifierToScan (format);
    // Every failure path returns an empty description, which load recognises by its empty name.
    if (identifier.isEmpty())
    {
        // Calling lv2Identifiers here runs the LV2 search if it has not run yet, even when a VST
        // format failed.
        ADD_FAILURE() << formatName (format) << ": the plug-in was not found (LV2 search found "
                      << lv2Identifiers().joinIntoString (", ") << ")";
        return {};
    }

    juce::OwnedArray<juce::PluginDescription> found;
    formatObject (format).findAllTypesForFile (found, identifier);
    if (found.size() != 1)
    {
        ADD_FAILURE() << formatName (format) << ": expected one plug-in in " << identifier << ", found "
                      << found.size();
        return {};
    }
    // An installed copy of the LV2 has the same URI; the bundle's time stamp tells which one lilv took.
    if (format == Format::lv2 && found[0]->lastFileModTime != lv2Bundle().getLastModificationTime())
    {
        ADD_FAILURE() << "LV2: an installed Volantra.lv2 shadows the one just built; uninstall it to test this build";
        return {};
    }
    return *found[0];
}

std::unique_ptr<juce::AudioPluginInstance> load (Format format, double sampleRateHz, int blockSize)
{
    const auto description = describe (format);
    if (description.name.isEmpty())
        return nullptr;

    juce::String error;
    // error receives the format's reason when the returned instance is null.
    auto instance = formatObject (format).createInstanceFromDescription (description, sampleRateHz, blockSize, error);
    if (instance == nullptr)
        ADD_FAILURE() << formatName (format) << ": loading failed: " << error;
    return instance;
}

bool setMainLayout (juce::AudioPluginInstance& instance, const juce::AudioChannelSet& layout)
{
    auto buses = instance.getBusesLayout();
    // Returns false without touching the instance when either side has no bus.
    if (buses.inputBuses.isEmpty() || buses.outputBuses.isEmpty())
        return false;
    buses.inputBuses.getReference (0) = layout;
    buses.outputBuses.getReference (0) = layout;
    // Besides acceptance, both main buses must report the layout's channel count. A wrapper that
    // accepts the call but keeps another width therefore still fails.
    return instance.setBusesLayout (buses) && instance.getMainBusNumInputChannels() == layout.size() &&
           instance.getMainBusNumOutputChannels() == layout.size();
}

juce::AudioBuffer<float> processInBlocks (juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& input,
                                          int blockSize, const std::function<void (int)>& beforeBlock)
{
    const int numSamples = input.getNumSamples();
    // One buffer serves as both input and output for processBlock, so it must be as wide as the
    // larger side. Input channels beyond the instance's inputs are dropped.
    const int bufferChannels = std::max (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
    const int inputChannels = std::min (input.getNumChannels(), instance.getTotalNumInputChannels());

    juce::AudioBuffer<float> output (instance.getTotalNumOutputChannels(), numSamples);
    juce::AudioBuffer<float> block (bufferChannels, blockSize);
    juce::MidiBuffer midi;
    // For example, 10000 samples in blocks of 512 give 19 full blocks and a last block of 272
    // samples, with indices 0 to 19.
    for (int start = 0, index = 0; start < numSamples; start += blockSize, ++index)
    {
        const int n = std::min (blockSize, numSamples - start);
        // avoidReallocating keeps the allocation when the last block is shorter. Existing content
        // is not kept, and clear() then zeroes any channels the input does not fill.
        block.setSize (bufferChannels, n, false, false, true);
        block.clear();
        for (int c = 0; c < inputChannels; ++c)
            block.copyFrom (c, 0, input, c, start, n);
        if (beforeBlock)
            beforeBlock (index);
        // Cleared on every block, so events the instance leaves in the buffer are not fed back to
        // it on the next call.
        midi.clear();
        instance.processBlock (block, midi);
        for (int c = 0; c < output.getNumChannels(); ++c)
            output.copyFrom (c, start, block, c, 0, n);
    }
    return output;
}

// productParameters returns the parameters in this order. Each string must equal the name the
// plug-in reports, or its VST2-shortened form.
const char* const parameterNames[6] = {"Target Program Loudness", "Target Max Short-term Loudness",
                                       "Target Max True Peak",    "Limiter Release Time",
                                       "Limiter Knee Width",      "Normalization parameter (PL/MSTL)"};

std::vector<juce::AudioProcessorParameter*> parametersInHostOrder (juce::AudioPluginInstance& instance)
{
    std::vector<juce::AudioProcessorParameter*> result;
    for (auto* parameter : instance.getParameters())
        if (parameter != instance.getBypassParameter())
            result.push_back (parameter);
    return result;
}

bool isShownNameOf (const juce::String& shown, const juce::String& productName)
{
    constexpr int longestVst2Name = 32;
    // For example, "Normalization parameter (PL/MSTL)" has 33 characters, so a shown name equal to
    // its first 32 is accepted. Names of 32 characters or fewer must match whole.
    return shown == productName ||
           (productName.length() > longestVst2Name && shown == productName.substring (0, longestVst2Name));
}

std::vector<juce::AudioProcessorParameter*> productParameters (juce::AudioPluginInstance& instance)
{
    const auto inHostOrder = parametersInHostOrder (instance);
    std::vector<juce::AudioProcessorParameter*> result;
    for (const auto* name : parameterNames)
    {
        const auto found =
            std::find_if (inHostOrder.begin(), inHostOrder.end(),
                          [name] (auto* parameter) { return isShownNameOf (parameter->getName (1024), name); });
        if (found == inHostOrder.end())
        {
            ADD_FAILURE() << "no parameter named " << name;
            // Callers get either all six parameters or an empty list, never a partial one.
            return {};
        }
        result.push_back (*found);
    }
    return result;
}

juce::AudioBuffer<float> programme (double seconds, double sampleRateHz)
{
    // Level per two-second section in dBFS: quiet, loud, medium, near full scale, very quiet.
    const double sectionLevelsDb[] = {-30.0, -12.0, -24.0, -3.0, -45.0};
    const double sectionSeconds = 2.0;
    const double frequenciesHz[] = {440.0, 1234.5};

    juce::AudioBuffer<float> signal (2, (int)std::lround (seconds * sampleRateHz));
    // The fixed seed makes the noise identical on every call.
    juce::Random random (20020);
    for (int n = 0; n < signal.getNumSamples(); ++n)
    {
        // At 48000 Hz, sample 100000 gives 100000 / 96000 = 1.04, truncated to section 1 (-12 dB).
        // Sample 480000 gives 5, which wraps to section 0, so the levels cycle every ten seconds.
        const auto section = (size_t)((double)n / (sectionSeconds * sampleRateHz)) % std::size (sectionLevelsDb);
        // For example, -12 dB gives 10^(-0.6) ≈ 0.251, which the 0.9 factor below brings to a peak
        // near 0.226, before up to ±0.01 of noise.
        const double level = std::pow (10.0, sectionLevelsDb[section] / 20.0);
        for (int c = 0; c < 2; ++c)
        {
            // The second channel uses another frequency and a 0.3 rad phase offset, so the two
            // channels differ.
            const double phase = juce::MathConstants<double>::twoPi * frequenciesHz[c] * n / sampleRateHz + 0.3 * c;
            const double noise = 0.01 * (2.0 * random.nextDouble() - 1.0);
            signal.setSample (c, n, (float)(level * 0.9 * std::sin (phase) + noise));
        }
    }
    return signal;
}

juce::AudioBuffer<float> toneOnOneChannel (int numChannels, int toneChannel, double seconds, double sampleRateHz)
{
    juce::AudioBuffer<float> tone (numChannels, (int)std::lround (seconds * sampleRateHz));
    tone.clear();
    for (int n = 0; n < tone.getNumSamples(); ++n)
        tone.setSample (toneChannel, n,
                        (float)(0.1 * std::sin (juce::MathConstants<double>::twoPi * 997.0 * n / sampleRateHz)));
    return tone;
}

juce::MemoryBlock editSettingsBlob (Format format, const juce::MemoryBlock& state,
                                    const std::function<void (juce::MemoryBlock&)>& edit)
{
    const auto editInPlace = [&edit] (juce::MemoryBlock& blob)
    {
        // Each format path below extracts the blob, passes it through this wrapper, which fails
        // the test if edit changed the size, and puts the bytes back.
        const auto size = blob.getSize();
        edit (blob);
        EXPECT_EQ (blob.getSize(), size);
    };

    switch (format)
    {
        case Format::vst2:
        case Format::vst2Surround:
        {
            // A bank whose chunk, the blob, fills its end; the bank's own header holds no "VC2!".
            const auto* bytes = static_cast<const char*> (state.getData());
            const char magic[] = {'V', 'C', '2', '!'};
            const auto* found = std::search (bytes, bytes + state.getSize(), magic, magic + 4);
            if (found == bytes + state.getSize())
            {
                ADD_FAILURE() << "no settings blob in the VST2 bank";
                return state;
            }
            const auto offset = (size_t)(found - bytes);
            // Everything from the magic to the end of the bank is taken as the blob, so edit sees
            // the blob's header first.
            juce::MemoryBlock blob (found, state.getSize() - offset);
            editInPlace (blob);
            auto edited = state;
            // Writes at the blob's own offset without resizing, so a blob of unchanged size
            // replaces exactly the bytes it came from.
            edited.copyFrom (blob.getData(), (int)offset, blob.getSize());
            return edited;
        }
        case Format::vst3:
        case Format::vst3Surround:
        {
            // JUCE's VST3 host keeps the component's state in base64 inside its own XML blob.
            auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int)state.getSize());
            auto* component = xml != nullptr ? xml->getChildByName ("IComponent") : nullptr;
            if (component == nullptr)
            {
                ADD_FAILURE() << "no component state in the VST3 host's state";
                return state;
            }
            juce::MemoryBlock blob;
            blob.fromBase64Encoding (component->getAllSubText());
            editInPlace (blob);
            // The old text nodes go before the new base64 is added, so the component holds only
            // the edited text.
            component->deleteAllTextElements();
            component->addTextElement (blob.toBase64Encoding());
            juce::MemoryBlock edited;
            juce::AudioProcessor::copyXmlToBinary (*xml, edited);
            return edited;
        }
        case Format::lv2:
            break;
    }
    // An LV2 state in Turtle: the blob is the one state string, in JUCE's base64 form.
    const auto text = state.toString();
    const juce::String key ("StateString> \"");
    // When the key is absent, indexOf returns -1 and start becomes 14 - 1 = 13, below
    // key.length(). That is how the check below detects it.
    const auto start = text.indexOf (key) + key.length();
    // Searched from start, so an unterminated string gives -1, which the check rejects.
    const auto end = text.indexOf (start, "\"");
    if (start < key.length() || end < start)
    {
        ADD_FAILURE() << "no state string in the LV2 state:\n" << text;
        return state;
    }
    juce::MemoryBlock blob;
    blob.fromBase64Encoding (text.substring (start, end));
    editInPlace (blob);
    // substring (end) keeps the closing quote and the rest of the Turtle text unchanged.
    const auto editedText = text.substring (0, start) + blob.toBase64Encoding() + text.substring (end);
    // The returned block holds the UTF-8 bytes without a terminating null.
    return juce::MemoryBlock (editedText.toRawUTF8(), editedText.getNumBytesAsUTF8());
}

juce::File resultsExchangeFile()
{
    // The child folder and file names are fixed, so every instance and test shares this one file;
    // the tests delete it before each measured run.
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Kavri")
        .getChildFile ("VolantraTempResults.xml");
}
} // namespace hosted
