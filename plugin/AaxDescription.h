#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

// What the Volantra-AAX package registers with an AAX host, as plain data. The AAX SDK is not part of
// this build, so instead of the package we produce the description its wrapper would hand over: it is
// derived from the same plug-in configuration (the JucePlugin_* settings) and the same processor as the
// VST2, VST3 and LV2 builds, following the rules of JUCE 7.0.5's AAX wrapper.

// One AAX component: one main input/output stem format pair the processor accepts.
struct AaxComponentDescription
{
    juce::AudioChannelSet inputLayout;
    juce::AudioChannelSet outputLayout;
    juce::uint32 manufacturerId = 0;
    juce::uint32 productId = 0;
    juce::int32 nativePluginId = 0;
    juce::int32 audioSuitePluginId = 0; // 0 when AudioSuite is disabled
    bool canBypass = false;
    bool multiMonoAllowed = false;
    bool audioSuiteOffered = false;
};

// One host parameter as the AAX host lists it.
struct AaxParameterDescription
{
    juce::String identifier;
    juce::String name; // as the AAX host shows it: at most 31 characters
    float defaultValue = 0.0f;
};

struct AaxPackageDescription
{
    juce::String effectIdentifier;
    juce::String manufacturerName;
    juce::StringArray packageNames;
    juce::uint32 packageVersion = 0;
    juce::StringArray effectNames;
    juce::String category; // the AAX plug-in category without its enumerator prefix, e.g. "Dynamics"
    std::vector<AaxComponentDescription> components;
    std::vector<AaxParameterDescription> parameters;
    int latencySamples = 0;
};

// Describes the package for a processor made by the plug-in's factory. Only asks the processor which
// layouts it accepts and what it reports; its current layout is left as it was.
AaxPackageDescription describeAaxPackage (const juce::AudioProcessor& processor);

// The plug-in ID an AAX host stores in sessions for one main-bus layout pair: a code that depends only on
// the input and output layouts, added to 'jcaa' (native) or 'jyaa' (AudioSuite).
juce::int32 aaxPluginIdForMainLayouts (const juce::AudioChannelSet& input, const juce::AudioChannelSet& output,
                                       bool forAudioSuite);
