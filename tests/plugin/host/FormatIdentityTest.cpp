// What each built format presents to a host: names, vendor, codes, version, parameters, channel layouts
// and latency, as JUCE's own hosting classes (and, for VST3 and LV2, the raw factory and bundle) see them.

#include "HostedPlugins.h"

#include <gtest/gtest.h>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wconversion", "-Wsign-conversion", "-Wpedantic")
#include <pluginterfaces/base/ipluginbase.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <dlfcn.h>
#include <map>
#include <vector>

using hosted::Format;

namespace
{
constexpr double rateHz = 48000.0;
constexpr int blockSize = 512;

struct ExpectedParameter
{
    float defaultValue;
    const char* defaultText; // two decimals of the default
};

// In the order of hosted::parameterNames.
const ExpectedParameter expectedParameters[] = {
    {0.388889f, "0.39"}, {0.555556f, "0.56"}, {0.916667f, "0.92"}, {0.0126582f, "0.01"}, {0.6f, "0.60"}, {0.0f, "0.00"},
};

// Formats whose host asks the plug-in for a parameter's text (LV2 hosts format the value themselves).
bool pluginWritesParameterText (Format format)
{
    return format != Format::lv2;
}

std::string traceFor (Format format)
{
    return std::string ("format ") + hosted::formatName (format);
}
} // namespace

TEST (FormatIdentity, ScannerDescription)
{
    struct Expected
    {
        Format format;
        const char* name;
        const char* version; // as JUCE's host reports it; LV2 hosts take no version from the plug-in
        const char* category;
        int inputs, outputs; // the layout the plug-in offers before a host chooses one
    };
    // VST2: the wrapper reports the version code 0x20002 unchanged (major 2 lies between 1 and 100), which
    // JUCE's host decodes to 2.0.2.0. VST3: the class version string. "Volantra" starts from stereo in
    // every format and "Volantra 5.1" from six channels, which hosts that never negotiate keep.
    const Expected expected[] = {
        {Format::vst2, "Volantra", "2.0.2.0", "Effect", 2, 2},
        {Format::vst3, "Volantra", "2.0.2", "Fx|Dynamics", 2, 2},
        {Format::lv2, "Volantra", "", "Plugin", 2, 2},
        {Format::vst2Surround, "Volantra 5.1", "2.0.2.0", "Effect", 6, 6},
        {Format::vst3Surround, "Volantra 5.1", "2.0.2", "Fx|Dynamics", 6, 6},
    };

    for (const auto& e : expected)
    {
        SCOPED_TRACE (traceFor (e.format));
        const auto d = hosted::describe (e.format);
        EXPECT_EQ (d.name, e.name);
        EXPECT_EQ (d.manufacturerName, "kavri.com");
        EXPECT_EQ (d.version, e.version);
        EXPECT_EQ (d.category, e.category);
        EXPECT_FALSE (d.isInstrument);
        EXPECT_EQ (d.numInputChannels, e.inputs);
        EXPECT_EQ (d.numOutputChannels, e.outputs);
        if (e.format == Format::vst2)
        {
            EXPECT_EQ (d.uniqueId, 0x564F4C41); // 'VOLA'
        }
        if (e.format == Format::vst2Surround)
        {
            EXPECT_EQ (d.uniqueId, 0x564F4C36); // 'VOL6'
        }
        if (e.format == Format::lv2)
        {
            EXPECT_EQ (d.fileOrIdentifier, "https://kavri.com/plugins/volantra");
        }
    }
}

TEST (FormatIdentity, Vst3FactoryRegistersTheClassIdsDerivedFromTheCodes)
{
    // JUCE's VST3 wrapper builds its class IDs from two fixed words and the manufacturer and plug-in codes;
    // hosts store them in projects, so they must follow from 'KAVR' and the plug-in's code alone: 'VOLA'
    // for "Volantra", 'VOL6' for "Volantra 5.1".
    struct Case
    {
        juce::String binary;
        const char* name;
        juce::uint32 pluginCode;
    };
    const Case cases[] = {
        {VOLANTRA_VST3_BINARY, "Volantra", 0x564F4C41u},
        {VOLANTRA_VST3_SURROUND_BINARY, "Volantra 5.1", 0x564F4C36u},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto* module = dlopen (c.binary.toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (module, nullptr) << dlerror();
        using ModuleEntry = bool (*) (void*);
        using ModuleExit = bool (*)();
        using GetFactory = Steinberg::IPluginFactory* (*)();
        const auto entry = reinterpret_cast<ModuleEntry> (dlsym (module, "ModuleEntry"));
        const auto exit = reinterpret_cast<ModuleExit> (dlsym (module, "ModuleExit"));
        const auto getFactory = reinterpret_cast<GetFactory> (dlsym (module, "GetPluginFactory"));
        ASSERT_TRUE (entry != nullptr && exit != nullptr && getFactory != nullptr);
        ASSERT_TRUE (entry (module));

        auto* factory = getFactory();
        ASSERT_NE (factory, nullptr);
        Steinberg::PFactoryInfo factoryInfo;
        ASSERT_EQ (factory->getFactoryInfo (&factoryInfo), Steinberg::kResultOk);
        EXPECT_STREQ (factoryInfo.vendor, "kavri.com");

        // The four words of a class ID, each stored most significant byte first.
        const auto uid = [&c] (juce::uint32 first, juce::uint32 second)
        {
            const juce::uint32 words[] = {first, second, 0x4B415652u /* KAVR */, c.pluginCode};
            juce::MemoryBlock bytes;
            for (auto word : words)
            {
                const auto bigEndian = juce::ByteOrder::swapIfLittleEndian (word);
                bytes.append (&bigEndian, sizeof (bigEndian));
            }
            return bytes;
        };
        std::map<std::string, juce::MemoryBlock> classesByCategory;
        for (Steinberg::int32 i = 0; i < factory->countClasses(); ++i)
        {
            Steinberg::PClassInfo info;
            ASSERT_EQ (factory->getClassInfo (i, &info), Steinberg::kResultOk);
            EXPECT_STREQ (info.name, c.name);
            classesByCategory[info.category] = juce::MemoryBlock (info.cid, sizeof (info.cid));
        }
        EXPECT_EQ (classesByCategory["Audio Module Class"], uid (0xABCDEF01u, 0x9182FAEBu));
        EXPECT_EQ (classesByCategory["Component Controller Class"], uid (0xABCDEF01u, 0x1234ABCDu));

        factory->release();
        exit();
        dlclose (module);
    }
}

TEST (FormatIdentity, Lv2BundleDescribesTheProduct)
{
    const auto bundle = hosted::lv2Bundle();
    const auto manifest = bundle.getChildFile ("manifest.ttl").loadFileAsString();
    const auto dsp = bundle.getChildFile ("dsp.ttl").loadFileAsString();
    ASSERT_TRUE (manifest.contains ("<https://kavri.com/plugins/volantra>"));
    EXPECT_TRUE (dsp.contains ("doap:name \"Volantra\""));
    EXPECT_TRUE (dsp.contains ("foaf:name \"kavri.com\""));
    // LV2 versions are minor.micro under a URI that stands for the major version.
    EXPECT_TRUE (dsp.contains ("doap:revision \"2.0.2\""));
    EXPECT_TRUE (dsp.contains ("lv2:minorVersion 0 ;"));
    EXPECT_TRUE (dsp.contains ("lv2:microVersion 2 ;"));

    // Two audio ports each way (stereo), and one distinct IRI per parameter: a host addresses parameters by IRI,
    // so two parameters sharing one would be set together.
    EXPECT_EQ (
        juce::StringArray::fromTokens (dsp.replace ("lv2:InputPort , lv2:AudioPort", "\x01"), "\x01", "").size() - 1,
        2);
    EXPECT_EQ (
        juce::StringArray::fromTokens (dsp.replace ("lv2:OutputPort , lv2:AudioPort", "\x01"), "\x01", "").size() - 1,
        2);
    // JUCE writes each parameter as "plug:<IRI>" on the line before "a lv2:Parameter ;".
    const auto lines = juce::StringArray::fromLines (dsp);
    juce::StringArray parameterIris;
    for (int i = 1; i < lines.size(); ++i)
        if (lines[i].trim() == "a lv2:Parameter ;")
            parameterIris.add (lines[i - 1].trim());
    EXPECT_EQ (parameterIris.size(), 6);
    auto distinct = parameterIris;
    distinct.removeDuplicates (false);
    EXPECT_EQ (distinct.size(), parameterIris.size()) << "parameter IRIs: " << parameterIris.joinIntoString (" ");
}

TEST (FormatIdentity, ParametersNamesDefaultsAndTextsInOrder)
{
    for (auto format : hosted::allFormats())
    {
        SCOPED_TRACE (traceFor (format));
        auto instance = hosted::load (format, rateHz, blockSize);
        ASSERT_NE (instance, nullptr);

        // VST2 and VST3 hosts list parameters by index, in the product's order; LV2 parameters have
        // no order of their own, so there only the set of names counts.
        const auto inHostOrder = hosted::parametersInHostOrder (*instance);
        ASSERT_EQ (inHostOrder.size(), std::size (hosted::parameterNames));
        if (format != Format::lv2)
        {
            for (size_t i = 0; i < inHostOrder.size(); ++i)
                EXPECT_TRUE (hosted::isShownNameOf (inHostOrder[i]->getName (1024), hosted::parameterNames[i]))
                    << "position " << i << ": " << inHostOrder[i]->getName (1024);
        }

        const auto parameters = hosted::productParameters (*instance);
        ASSERT_EQ (parameters.size(), std::size (expectedParameters));
        for (size_t i = 0; i < parameters.size(); ++i)
        {
            const auto& e = expectedParameters[i];
            SCOPED_TRACE (hosted::parameterNames[i]);
            EXPECT_FLOAT_EQ (parameters[i]->getValue(), e.defaultValue);
            if (format != Format::vst2) // VST2 has no notion of a default value
            {
                EXPECT_FLOAT_EQ (parameters[i]->getDefaultValue(), e.defaultValue);
            }
            if (pluginWritesParameterText (format))
            {
                EXPECT_EQ (parameters[i]->getCurrentValueAsText(), e.defaultText);
            }
        }

        // Whatever the wrapper adds beyond the six is its bypass switch, off by default.
        const auto& all = instance->getParameters();
        EXPECT_LE (all.size(), (int)parameters.size() + 1);
        ASSERT_NE (instance->getBypassParameter(), nullptr) << "the host needs a way to bypass the plug-in";
        EXPECT_EQ (instance->getBypassParameter()->getValue(), 0.0f);
    }
}

TEST (FormatIdentity, ParameterTextFollowsTheStoredValue)
{
    // The switch stores whole numbers: any value under 1 selects programme loudness and reads 0.00.
    struct Case
    {
        int index;
        float value;
        const char* text;
    };
    const Case cases[] = {{0, 0.5f, "0.50"}, {4, 0.3333f, "0.33"}, {5, 1.0f, "1.00"}, {5, 0.99f, "0.00"}};

    for (auto format : hosted::allFormats())
    {
        if (!pluginWritesParameterText (format))
            continue;
        SCOPED_TRACE (traceFor (format));
        auto instance = hosted::load (format, rateHz, blockSize);
        ASSERT_NE (instance, nullptr);
        const auto parameters = hosted::productParameters (*instance);
        ASSERT_EQ (parameters.size(), std::size (expectedParameters));
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.text);
            parameters[(size_t)c.index]->setValue (c.value);
            EXPECT_EQ (parameters[(size_t)c.index]->getCurrentValueAsText(), c.text);
        }
    }
}

TEST (FormatIdentity, ChannelLayouts)
{
    using S = juce::AudioChannelSet;
    // A VST3 host chooses among the layouts a plug-in offers, the same in and out: "Volantra" offers
    // mono, stereo, 5.0 and 5.1 and starts from stereo, "Volantra 5.1" offers 5.0 and 5.1 and starts
    // from 5.1 (the VST2s' choices are checked on their own interface: JUCE's VST2 host accepts any
    // layout that fits the pins).
    struct Case
    {
        Format format;
        std::vector<S> offered, refused;
        S unasked;
    };
    const Case cases[] = {
        {Format::vst3,
         {S::mono(), S::stereo(), S::create5point0(), S::create5point1()},
         {S::quadraphonic(), S::createLCR(), S::create6point0(), S::create7point1()},
         S::stereo()},
        {Format::vst3Surround,
         {S::create5point0(), S::create5point1()},
         {S::mono(), S::stereo(), S::create6point0(), S::create7point1()},
         S::create5point1()},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (traceFor (c.format));
        auto vst3 = hosted::load (c.format, rateHz, blockSize);
        ASSERT_NE (vst3, nullptr);
        EXPECT_EQ (vst3->getBusesLayout().getMainInputChannelSet(), c.unasked);
        EXPECT_EQ (vst3->getBusesLayout().getMainOutputChannelSet(), c.unasked);
        for (const auto& layout : c.offered)
        {
            SCOPED_TRACE (layout.getDescription().toStdString());
            EXPECT_TRUE (hosted::setMainLayout (*vst3, layout));
        }
        for (const auto& layout : c.refused)
        {
            SCOPED_TRACE (layout.getDescription().toStdString() + " is not offered");
            EXPECT_FALSE (hosted::setMainLayout (*vst3, layout));
        }
        auto mismatched = vst3->getBusesLayout();
        mismatched.inputBuses.getReference (0) = c.offered.front();
        mismatched.outputBuses.getReference (0) = c.offered.back();
        EXPECT_FALSE (vst3->setBusesLayout (mismatched)) << "input and output differ";
    }

    // The LV2's ports are fixed: two in, two out.
    auto lv2 = hosted::load (Format::lv2, rateHz, blockSize);
    ASSERT_NE (lv2, nullptr);
    EXPECT_EQ (lv2->getTotalNumInputChannels(), 2);
    EXPECT_EQ (lv2->getTotalNumOutputChannels(), 2);
}

TEST (FormatIdentity, LatencyIs96Samples)
{
    for (auto format : hosted::allFormats())
    {
        SCOPED_TRACE (traceFor (format));
        auto instance = hosted::load (format, rateHz, blockSize);
        ASSERT_NE (instance, nullptr);
        instance->prepareToPlay (rateHz, blockSize);
        // LV2 reports latency through an output port, which the host reads after a block has run.
        hosted::processInBlocks (*instance, juce::AudioBuffer<float> (2, blockSize), blockSize);
        EXPECT_EQ (instance->getLatencySamples(), 96);
        instance->releaseResources();
    }
}
