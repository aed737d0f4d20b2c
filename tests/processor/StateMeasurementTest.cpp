// What a plug-in instance keeps in its saved state beyond the six parameters: its own source measurement
// and its mode, so that each instance of a reloaded session renders from its own analysis; and what an
// instance measures when counting starts (nothing carried over from the exchange file).

#include "processor/AnalizeAudioProcessor.h"
#include "processor/Normalization.h"
#include "processor/ResultsFile.h"
#include "support/ProcessorHarness.h"
#include "support/Signals.h"
#include "support/Workspace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace
{
constexpr double rateHz = 48000.0;
constexpr int blockSize = 512;

// An exchange file holding another session's measurement, loud enough to be told apart at once.
juce::File exchangeFileWith (const Workspace& w, const juce::String& attributes)
{
    auto file = w.file ("VolantraTempResults.xml");
    file.replaceWithText ("<MeasurementsResults " + attributes + "/>");
    return file;
}

const juce::String otherSession = "ProgramLoudness=\"-9.5\" MomentaryLoudness=\"-3.25\" ShortTermLoudness=\"-5.5\" "
                                  "LoudnessRange=\"12.5\" MaxTruePeak=\"2.69\"";

std::unique_ptr<juce::XmlElement> settingsOf (AnalizeAudioProcessor& p)
{
    juce::MemoryBlock state;
    p.getStateInformation (state);
    return juce::AudioProcessor::getXmlFromBinary (state.getData(), (int)state.getSize());
}

// A plug-in instance analysing in a known host whose transport plays.
struct PlayingInstance
{
    explicit PlayingInstance (const juce::File& exchangeFile)
        : p (ProcessorForm::plugin, exchangeFile)
    {
        p.overrideHostDetection (false);
        head.position.setIsPlaying (true);
        p.setPlayHead (&head);
        harness::prepare (p, rateHz, 2, blockSize);
    }
    ~PlayingInstance() { p.setPlayHead (nullptr); }

    AnalizeAudioProcessor p;
    harness::ScriptedPlayHead head;
};

void expectNear (const LoudnessResults& a, const LoudnessResults& b, float tolerance)
{
    EXPECT_NEAR (a.programLoudness, b.programLoudness, tolerance);
    EXPECT_NEAR (a.maxMomentaryLoudness, b.maxMomentaryLoudness, tolerance);
    EXPECT_NEAR (a.maxShortTermLoudness, b.maxShortTermLoudness, tolerance);
    EXPECT_NEAR (a.loudnessRange, b.loudnessRange, tolerance);
    EXPECT_NEAR (a.maxTruePeak, b.maxTruePeak, tolerance);
}
} // namespace

TEST (FreshMeasurement, CountingStartsWithoutTheExchangeFilesValues)
{
    // Another session left a true peak of +2.69 dBTP; this one plays a -20 dBFS tone. A steady sine
    // on L and R reads -20 LUFS and -20 dBTP everywhere, with no loudness range.
    Workspace w;
    PlayingInstance instance (exchangeFileWith (w, otherSession));
    ASSERT_EQ (instance.p.results.load().maxTruePeak, 2.69f) << "the file was read";

    // First the stopped transport: the maxima follow the audio, nothing is counted.
    instance.head.position.setIsPlaying (false);
    harness::run (instance.p, testsignals::toneSegments ({{-20.0, 1.0}}, rateHz, 2), blockSize);
    EXPECT_EQ (instance.p.countedSamples.load(), 0.0);

    instance.head.position.setIsPlaying (true);
    harness::run (instance.p, testsignals::toneSegments ({{-20.0, 6.0}}, rateHz, 2), blockSize);
    expectNear (instance.p.results.load(), {-20.0f, -20.0f, -20.0f, 0.0f, -20.0f}, 0.1f);
    expectNear (instance.p.getSourceMeasurement(), {-20.0f, -20.0f, -20.0f, 0.0f, -20.0f}, 0.1f);

    // Once counting has started, a stop keeps the measurement and the maxima go on following the audio.
    instance.head.position.setIsPlaying (false);
    instance.head.position.setTimeInSamples (1);
    harness::run (instance.p, testsignals::toneSegments ({{-10.0, 1.0}}, rateHz, 2), blockSize);
    const auto afterStop = instance.p.results.load();
    EXPECT_NEAR (afterStop.maxTruePeak, -10.0f, 0.1f);
    EXPECT_NEAR (afterStop.programLoudness, -20.0f, 0.1f);
}

TEST (SavedMeasurement, RoundTripWithMeasurementAndMode)
{
    Workspace w;
    const auto exchangeFile = exchangeFileWith (w, otherSession);

    // Track A analyses a -18 dBFS tone and renders; track B analyses a -26 dBFS tone and stays in
    // Analyze. Then the other session's file is back in place, as after any other session.
    juce::MemoryBlock stateA, stateB;
    LoudnessResults measuredA, measuredB;
    {
        PlayingInstance a (exchangeFile), b (exchangeFile);
        harness::run (a.p, testsignals::toneSegments ({{-18.0, 5.0}}, rateHz, 2), blockSize);
        harness::run (b.p, testsignals::toneSegments ({{-26.0, 5.0}}, rateHz, 2), blockSize);
        a.p.setParameterNotifyingHost (0, 0.5f); // -21 LUFS target
        a.p.beginRender();
        measuredA = a.p.getSourceMeasurement();
        measuredB = b.p.getSourceMeasurement();
        a.p.getStateInformation (stateA);
        b.p.getStateInformation (stateB);
    }
    ASSERT_NEAR (measuredA.programLoudness, -18.0f, 0.1f);
    ASSERT_NEAR (measuredB.programLoudness, -26.0f, 0.1f);
    exchangeFileWith (w, otherSession);

    // The session is reopened: each instance renders as it was left, from its own measurement, without
    // a window and without a new analysis.
    PlayingInstance a (exchangeFile), b (exchangeFile);
    a.p.setStateInformation (stateA.getData(), (int)stateA.getSize());
    b.p.setStateInformation (stateB.getData(), (int)stateB.getSize());

    EXPECT_EQ (a.p.getSourceMeasurement(), measuredA);
    EXPECT_EQ (b.p.getSourceMeasurement(), measuredB);
    EXPECT_EQ (a.p.processingMode.load(), (int)ProcessingMode::render);
    EXPECT_EQ (b.p.processingMode.load(), (int)ProcessingMode::analyze);
    EXPECT_TRUE (a.p.isSourceMeasurementRestored());
    EXPECT_TRUE (b.p.isSourceMeasurementRestored());
    EXPECT_FLOAT_EQ (a.p.getParameterValue (0), 0.5f);

    // A renders -18 LUFS material to -21 LUFS: 3 dB down, planned on its audio thread.
    const auto tone = testsignals::toneSegments ({{-18.0, 5.0}}, rateHz, 2);
    harness::run (a.p, tone, blockSize, true);
    EXPECT_NEAR (20.0 * std::log10 (a.p.getPublishedRenderSettings().gain), -3.0, 0.1);
    EXPECT_NEAR (a.p.results.load().programLoudness, -21.0f, 0.1f) << "the rendered output";

    // B's mark lasts until its next analysis: counting replaces the restored measurement.
    harness::run (b.p, testsignals::toneSegments ({{-30.0, 4.0}}, rateHz, 2), blockSize);
    EXPECT_FALSE (b.p.isSourceMeasurementRestored());
    EXPECT_NEAR (b.p.getSourceMeasurement().programLoudness, -30.0f, 0.1f);

    // A saved state carries the mode and the five values beside the six parameters.
    const auto xml = settingsOf (a.p);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getIntAttribute ("ProcessingMode", -1), (int)ProcessingMode::render);
    EXPECT_NEAR (xml->getDoubleAttribute ("MeasuredProgramLoudness"), measuredA.programLoudness, 1e-4);
    EXPECT_NEAR (xml->getDoubleAttribute ("MeasuredMaxTruePeak"), measuredA.maxTruePeak, 1e-4);
}

TEST (SavedMeasurement, StatesWithoutAMeasurementKeepTheExchangeFiles)
{
    Workspace w;
    const auto exchangeFile = exchangeFileWith (w, otherSession);
    const auto fromFile = volantra::readResultsFile (exchangeFile);

    struct Case
    {
        const char* catches;
        juce::String xml;
    };
    const Case cases[] = {
        {"a state from before measurements were saved",
         "<MYPLUGINSETTINGS ProgramLoudnessTarget=\"0.25\" MaxShortTermLoudnessTarget=\"0.75\" "
         "MaxTruePeakTarget=\"0.5\" LimiterReleaseTime=\"0.2\" LimiterKneeWidth=\"0.3\" "
         "ProgramLoudnessOrMaxShortTermNormalization=\"1\"/>"},
        {"a state saved before anything was measured",
         "<MYPLUGINSETTINGS ProgramLoudnessTarget=\"0.25\" MaxShortTermLoudnessTarget=\"0.75\" "
         "MaxTruePeakTarget=\"0.5\" LimiterReleaseTime=\"0.2\" LimiterKneeWidth=\"0.3\" "
         "ProgramLoudnessOrMaxShortTermNormalization=\"1\" ProcessingMode=\"0\"/>"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.catches);
        AnalizeAudioProcessor p (ProcessorForm::plugin, exchangeFile);
        const auto blob = harness::stateBlobWithXml (c.xml);
        p.setStateInformation (blob.getData(), (int)blob.getSize());
        const float expected[] = {0.25f, 0.75f, 0.5f, 0.2f, 0.3f, 1.0f};
        for (int i = 0; i < 6; ++i)
            EXPECT_FLOAT_EQ (p.getParameterValue (i), expected[i]) << "parameter " << i;
        EXPECT_EQ (p.getSourceMeasurement(), fromFile);
        EXPECT_FALSE (p.isSourceMeasurementRestored());
        EXPECT_EQ (p.processingMode.load(), (int)ProcessingMode::analyze);
    }
}

TEST (SavedMeasurement, RestoredValuesPassTheExchangeFilesChecks)
{
    // Each field on its own: a damaged value counts as not measured (-70), the others stay.
    struct Case
    {
        const char* catches;
        const char* attributes;
        LoudnessResults expected;
    };
    const Case cases[] = {
        {"all five in range",
         "MeasuredProgramLoudness=\"-16.5\" MeasuredMomentaryLoudness=\"-9\" MeasuredShortTermLoudness=\"-12\" "
         "MeasuredLoudnessRange=\"7.5\" MeasuredMaxTruePeak=\"-0.5\"",
         {-9.0f, -12.0f, -16.5f, 7.5f, -0.5f}},
        {"not a number",
         "MeasuredProgramLoudness=\"nan\" MeasuredMomentaryLoudness=\"-9\" MeasuredShortTermLoudness=\"-12\" "
         "MeasuredLoudnessRange=\"7.5\" MeasuredMaxTruePeak=\"-0.5\"",
         {-9.0f, -12.0f, -70.0f, 7.5f, -0.5f}},
        {"beyond the meter's range",
         "MeasuredProgramLoudness=\"-16.5\" MeasuredMomentaryLoudness=\"1e9\" MeasuredShortTermLoudness=\"-12\" "
         "MeasuredLoudnessRange=\"-3\" MeasuredMaxTruePeak=\"inf\"",
         {-70.0f, -12.0f, -16.5f, -70.0f, -70.0f}},
        {"a missing field",
         "MeasuredProgramLoudness=\"-16.5\" MeasuredMomentaryLoudness=\"-9\" MeasuredShortTermLoudness=\"-12\" "
         "MeasuredLoudnessRange=\"7.5\"",
         {-9.0f, -12.0f, -16.5f, 7.5f, -70.0f}},
    };
    Workspace w;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.catches);
        AnalizeAudioProcessor p (ProcessorForm::plugin, w.file ("none.xml"));
        const auto blob = harness::stateBlobWithXml (
            juce::String ("<MYPLUGINSETTINGS ProgramLoudnessTarget=\"0.25\" ") + c.attributes + "/>");
        p.setStateInformation (blob.getData(), (int)blob.getSize());
        EXPECT_EQ (p.getSourceMeasurement(), c.expected);
    }

    // Nothing usable at all: no measurement, so not marked as restored (and the exchange file, which
    // the instances above wrote, is not this one's).
    AnalizeAudioProcessor p (ProcessorForm::plugin, w.file ("never-written.xml"));
    const auto blob =
        harness::stateBlobWithXml ("<MYPLUGINSETTINGS MeasuredProgramLoudness=\"x\" MeasuredMaxTruePeak=\"99\"/>");
    p.setStateInformation (blob.getData(), (int)blob.getSize());
    EXPECT_FALSE (p.isSourceMeasurementRestored());
    EXPECT_EQ (p.getSourceMeasurement(), LoudnessResults{});
}
