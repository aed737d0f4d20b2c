#include "AaxDescription.h"

#include <algorithm>
#include <iterator>

namespace
{
// The stem formats an AAX wrapper offers, in the order in which it tries them for inputs and outputs.
// A host may withhold some (Pro Tools without a feature report withholds 7.0.2, 7.1.2 and the
// ambisonic ones); none of those has 1, 2, 5 or 6 channels, so they never reach our components.
std::vector<juce::AudioChannelSet> stemLayoutsInOfferOrder()
{
    using S = juce::AudioChannelSet;
    return {S::mono(),
            S::stereo(),
            S::createLCR(),
            S::createLCRS(),
            S::quadraphonic(),
            S::create5point0(),
            S::create5point1(),
            S::create6point0(),
            S::create6point1(),
            S::create7point0SDDS(),
            S::create7point1SDDS(),
            S::create7point0(),
            S::create7point1(),
            S::create7point0point2(),
            S::create7point1point2(),
            S::ambisonic (1),
            S::ambisonic (2),
            S::ambisonic (3)};
}

// The code of a layout inside a plug-in ID: its position in this table, with 0 for a disabled bus and
// for any layout the table lacks. The order differs from the offer order above (7.0 and 7.1 come
// before their SDDS forms), and IDs already stored in sessions depend on it.
int layoutCodeForPluginId (const juce::AudioChannelSet& layout)
{
    using S = juce::AudioChannelSet;
    const S table[] = {S::disabled(),
                       S::mono(),
                       S::stereo(),
                       S::createLCR(),
                       S::createLCRS(),
                       S::quadraphonic(),
                       S::create5point0(),
                       S::create5point1(),
                       S::create6point0(),
                       S::create6point1(),
                       S::create7point0(),
                       S::create7point1(),
                       S::create7point0SDDS(),
                       S::create7point1SDDS(),
                       S::create7point0point2(),
                       S::create7point1point2(),
                       S::ambisonic (1),
                       S::ambisonic (2),
                       S::ambisonic (3)};
    const auto* found = std::find (std::begin (table), std::end (table), layout);
    return found == std::end (table) ? 0 : (int)std::distance (std::begin (table), found);
}

constexpr juce::uint32 fourCharCode (char a, char b, char c, char d)
{
    return ((juce::uint32) (unsigned char)a << 24) | ((juce::uint32) (unsigned char)b << 16) |
           ((juce::uint32) (unsigned char)c << 8) | (juce::uint32) (unsigned char)d;
}

constexpr juce::uint32 nativeIdBase = fourCharCode ('j', 'c', 'a', 'a');
constexpr juce::uint32 audioSuiteIdBase = fourCharCode ('j', 'y', 'a', 'a');

// The AAX host's name for the bypass parameter its wrapper adds, and the longest parameter name it shows.
constexpr const char* masterBypassIdentifier = "MasterBypass";
constexpr const char* masterBypassName = "Master Bypass";
constexpr int longestAaxParameterName = 31;

juce::String categoryName()
{
    const juce::String enumerator (JUCE_STRINGIFY (JucePlugin_AAXCategory));
    return enumerator.fromLastOccurrenceOf ("AAX_ePlugInCategory_", false, false);
}

bool wrapperAcceptsMainLayouts (const juce::AudioProcessor& processor, const juce::AudioChannelSet& input,
                                const juce::AudioChannelSet& output)
{
    auto layout = processor.getBusesLayout();
    if (layout.inputBuses.isEmpty() || layout.outputBuses.isEmpty())
        return false;

    for (auto& bus : layout.inputBuses)
        bus = juce::AudioChannelSet::disabled();
    for (auto& bus : layout.outputBuses)
        bus = juce::AudioChannelSet::disabled();
    layout.inputBuses.getReference (0) = input;
    layout.outputBuses.getReference (0) = output;

    // The channel counts must be one of the plug-in's configurations, and the processor must take the
    // exact layouts: a 6.0 input passes the first test as well as 5.1 does.
#if defined(__clang__) // the list is flat, as JUCE's wrappers take it
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wmissing-braces"
#endif
    const short configurations[][2] = {JucePlugin_PreferredChannelConfigurations};
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
    return juce::AudioProcessor::containsLayout (layout, configurations) &&
           processor.checkBusesLayoutSupported (layout);
}

juce::String parameterIdentifier (const juce::AudioProcessorParameter& parameter)
{
    if (const auto* withId = dynamic_cast<const juce::AudioProcessorParameterWithID*> (&parameter))
        return withId->paramID;
    return juce::String (parameter.getParameterIndex());
}
} // namespace

juce::int32 aaxPluginIdForMainLayouts (const juce::AudioChannelSet& input, const juce::AudioChannelSet& output,
                                       bool forAudioSuite)
{
    const auto layoutCode = (juce::uint32) ((layoutCodeForPluginId (input) << 8) | layoutCodeForPluginId (output));
    return (juce::int32) ((forAudioSuite ? audioSuiteIdBase : nativeIdBase) + layoutCode);
}

AaxPackageDescription describeAaxPackage (const juce::AudioProcessor& processor)
{
    AaxPackageDescription d;
    d.effectIdentifier = JUCE_STRINGIFY (JucePlugin_AAXIdentifier);
    d.manufacturerName = JucePlugin_Manufacturer;
    d.packageNames = {JucePlugin_Desc, JucePlugin_Name};
    d.packageVersion = (juce::uint32)JucePlugin_VersionCode;

    // The wrapper registers the product name first, then the processor's shorter alternatives.
    d.effectNames = processor.getAlternateDisplayNames();
    d.effectNames.insert (0, JucePlugin_Name);
    d.effectNames.removeDuplicates (false);

    d.category = categoryName();

    const auto stems = stemLayoutsInOfferOrder();
    for (const auto& input : stems)
    {
        for (const auto& output : stems)
        {
            if (!wrapperAcceptsMainLayouts (processor, input, output))
                continue;

            AaxComponentDescription c;
            c.inputLayout = input;
            c.outputLayout = output;
            c.manufacturerId = (juce::uint32)JucePlugin_AAXManufacturerCode;
            c.productId = (juce::uint32)JucePlugin_AAXProductId;
            c.nativePluginId = aaxPluginIdForMainLayouts (input, output, false);
            c.audioSuiteOffered = !JucePlugin_AAXDisableAudioSuite;
            c.audioSuitePluginId = c.audioSuiteOffered ? aaxPluginIdForMainLayouts (input, output, true) : 0;
            c.canBypass = !JucePlugin_AAXDisableBypass;
            c.multiMonoAllowed = !JucePlugin_AAXDisableMultiMono;
            d.components.push_back (c);
        }
    }

    const auto* bypass = processor.getBypassParameter();
    bool bypassListed = false;
    for (const auto* parameter : processor.getParameters())
    {
        const bool isBypass = parameter == bypass;
        bypassListed = bypassListed || isBypass;
        d.parameters.push_back ({isBypass ? juce::String (masterBypassIdentifier) : parameterIdentifier (*parameter),
                                 parameter->getName (longestAaxParameterName), parameter->getDefaultValue()});
    }
    if (bypass == nullptr)
        d.parameters.push_back ({masterBypassIdentifier, masterBypassName, 0.0f});
    else if (!bypassListed)
        d.parameters.push_back (
            {masterBypassIdentifier, bypass->getName (longestAaxParameterName), bypass->getDefaultValue()});

    d.latencySamples = processor.getLatencySamples();
    return d;
}
