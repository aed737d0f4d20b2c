// The AAX package cannot be built without the AAX SDK; its description stands in for it. Expected values
// come from the product's identity (names, codes, version) and from four-character-code arithmetic.

#include "plugin/AaxDescription.h"
#include "processor/AnalizeAudioProcessor.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
constexpr juce::uint32 fourCC (const char (&code)[5])
{
    return ((juce::uint32) (unsigned char)code[0] << 24) | ((juce::uint32) (unsigned char)code[1] << 16) |
           ((juce::uint32) (unsigned char)code[2] << 8) | (juce::uint32) (unsigned char)code[3];
}

// The description of the processor the plug-in factory makes, with a private exchange file.
struct Described
{
    Described()
        : resultsFile (juce::File::createTempFile (".xml"))
        , processor (ProcessorForm::plugin, resultsFile.getFile())
        , description (describeAaxPackage (processor))
    {
    }

    juce::TemporaryFile resultsFile;
    AnalizeAudioProcessor processor;
    AaxPackageDescription description;
};
} // namespace

TEST (AaxDescription, PackageIdentity)
{
    const auto d = Described().description;
    EXPECT_EQ (d.effectIdentifier, "com.Kavri.Volantra");
    EXPECT_EQ (d.manufacturerName, "kavri.com");
    EXPECT_EQ (d.packageNames, juce::StringArray ({"Loudness Normalizer and True Peak Limiter.", "Volantra"}));
    EXPECT_EQ (d.packageVersion, (2u << 16) | (0u << 8) | 2u);
    // JUCE 7's wrapper names the effect by the product name followed by the processor's shorter
    // alternatives (it has none); the description string is a package name only.
    EXPECT_EQ (d.effectNames, juce::StringArray ({"Volantra"}));
    EXPECT_EQ (d.category, "Dynamics");
    EXPECT_EQ (d.latencySamples, 96);
}

TEST (AaxDescription, OneComponentPerChannelConfigurationInOrder)
{
    using S = juce::AudioChannelSet;
    struct Expected
    {
        S layout;
        const char (&nativeId)[5];
        const char (&audioSuiteId)[5];
    };
    // Plug-in IDs: 'jcaa' / 'jyaa' plus (input code << 8 | output code), where the code of mono is 1,
    // stereo 2, 5.0 6 and 5.1 7; in four-character form each code lands on the last two letters.
    const Expected expected[] = {
        {S::mono(), "jcbb", "jybb"},
        {S::stereo(), "jccc", "jycc"},
        {S::create5point0(), "jcgg", "jygg"},
        {S::create5point1(), "jchh", "jyhh"},
    };

    const auto d = Described().description;
    ASSERT_EQ (d.components.size(), std::size (expected));
    for (size_t i = 0; i < d.components.size(); ++i)
    {
        const auto& c = d.components[i];
        SCOPED_TRACE (expected[i].layout.getDescription());
        EXPECT_EQ (c.inputLayout, expected[i].layout);
        EXPECT_EQ (c.outputLayout, expected[i].layout);
        EXPECT_EQ (c.manufacturerId, fourCC ("KAVR"));
        EXPECT_EQ (c.productId, fourCC ("VOLA"));
        EXPECT_EQ (c.productId, 0x564F4C41u);
        EXPECT_EQ ((juce::uint32)c.nativePluginId, fourCC (expected[i].nativeId));
        EXPECT_EQ ((juce::uint32)c.audioSuitePluginId, fourCC (expected[i].audioSuiteId));
        EXPECT_TRUE (c.canBypass);
        EXPECT_TRUE (c.multiMonoAllowed);
        EXPECT_TRUE (c.audioSuiteOffered);
    }
}

TEST (AaxDescription, PluginIdsAgreeWithJuceForEveryLayoutPair)
{
    // JUCE's own AudioProcessor computes the same IDs for a processor that does not override it; sessions
    // saved by a JUCE-built package store these numbers, so ours must match for every layout JUCE knows.
    using S = juce::AudioChannelSet;
    const S layouts[] = {S::disabled(),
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
    Described reference;
    std::set<juce::int32> seen;
    for (const auto& in : layouts)
    {
        for (const auto& out : layouts)
        {
            for (bool audioSuite : {false, true})
            {
                SCOPED_TRACE (in.getDescription() + " -> " + out.getDescription() + (audioSuite ? " AudioSuite" : ""));
                const auto id = aaxPluginIdForMainLayouts (in, out, audioSuite);
                EXPECT_EQ (
                    id, reference.processor.juce::AudioProcessor::getAAXPluginIDForMainBusConfig (in, out, audioSuite));
                EXPECT_TRUE (seen.insert (id).second) << "IDs must be unique";
            }
        }
    }
}

TEST (AaxDescription, ParametersAreTheSixPlusTheMasterBypass)
{
    struct Expected
    {
        const char* name; // as an AAX host shows it, cut to 31 characters
        float defaultValue;
    };
    const Expected expected[] = {
        {"Target Program Loudness", 0.388889f},
        {"Target Max Short-term Loudness", 0.555556f},
        {"Target Max True Peak", 0.916667f},
        {"Limiter Release Time", 0.0126582f},
        {"Limiter Knee Width", 0.6f},
        {"Normalization parameter (PL/MST", 0.0f}, // "...(PL/MSTL)" is 33 characters
        {"Master Bypass", 0.0f},
    };

    const auto d = Described().description;
    ASSERT_EQ (d.parameters.size(), std::size (expected));
    std::set<juce::String> identifiers;
    for (size_t i = 0; i < d.parameters.size(); ++i)
    {
        SCOPED_TRACE (expected[i].name);
        EXPECT_EQ (d.parameters[i].name, expected[i].name);
        EXPECT_EQ (d.parameters[i].defaultValue, expected[i].defaultValue);
        EXPECT_TRUE (d.parameters[i].identifier.isNotEmpty());
        EXPECT_TRUE (identifiers.insert (d.parameters[i].identifier).second) << "identifiers must be unique";
    }
    EXPECT_EQ (d.parameters.back().identifier, "MasterBypass");
}
