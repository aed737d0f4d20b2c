#include "processor/ResultsFile.h"
#include "processor/AnalizeAudioProcessor.h"
#include "support/ProcessorHarness.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

namespace
{
struct TempFolder
{
    juce::TemporaryFile folder{"", juce::TemporaryFile::useHiddenFile};
    juce::File file() const { return folder.getFile().getChildFile ("Kavri").getChildFile ("VolantraTempResults.xml"); }
    ~TempFolder() { folder.getFile().deleteRecursively(); }
};
} // namespace

TEST (ResultsFile, AnalysisInOneInstanceReachesTheNext)
{
    TempFolder temp;
    {
        AnalizeAudioProcessor analyser (ProcessorForm::plugin, temp.file());
        harness::prepare (analyser, 48000.0, 2, 512);
        harness::run (analyser, testsignals::toneSegments ({{-20.0, 6.0}}, 48000.0, 2), 512, true);
    } // written at destruction; the folder is created when missing
    ASSERT_TRUE (temp.file().existsAsFile());

    AnalizeAudioProcessor renderer (ProcessorForm::plugin, temp.file());
    const auto r = renderer.results.load();
    EXPECT_NEAR (r.programLoudness, -20.0f, 0.1f); // a -20 dBFS sine on L and R
    EXPECT_NEAR (r.maxTruePeak, -20.0f, 0.1f);
    renderer.beginRender(); // normalises from the analysis without a new one
    EXPECT_NEAR (20.0 * std::log10 (renderer.getPublishedRenderSettings().gain), -23.0 - r.programLoudness, 1e-3);
}

TEST (ResultsFile, LastInstanceDestroyedWins)
{
    TempFolder temp;
    {
        AnalizeAudioProcessor a (ProcessorForm::plugin, temp.file());
        AnalizeAudioProcessor b (ProcessorForm::plugin, temp.file());
        a.results.store ({-10.0f, -11.0f, -12.0f, 4.0f, -1.5f});
        b.results.store ({-20.0f, -21.0f, -22.0f, 6.0f, -3.5f});
    } // b is destroyed first, a last
    const auto r = volantra::readResultsFile (temp.file());
    EXPECT_EQ (r, (LoudnessResults{-10.0f, -11.0f, -12.0f, 4.0f, -1.5f}));
}

TEST (ResultsFile, FormsThatDoNotExchange)
{
    TempFolder temp;
    volantra::writeResultsFile (temp.file(), {-10.0f, -11.0f, -12.0f, 4.0f, -1.5f});
    {
        AnalizeAudioProcessor standalone (ProcessorForm::standalone, temp.file());
        EXPECT_EQ (standalone.results.load(), LoudnessResults{}); // never reads
        standalone.results.store ({-30.0f, -31.0f, -32.0f, 1.0f, -9.0f});
    } // but writes
    EXPECT_EQ (volantra::readResultsFile (temp.file()).programLoudness, -32.0f);
    {
        AnalizeAudioProcessor headless (ProcessorForm::headless, temp.file());
        EXPECT_EQ (headless.results.load(), LoudnessResults{});
        headless.results.store ({-1.0f, -1.0f, -1.0f, 1.0f, -1.0f});
    }
    EXPECT_EQ (volantra::readResultsFile (temp.file()).programLoudness, -32.0f); // untouched
}

TEST (ResultsFile, DamagedFilesCountAsNotMeasured)
{
    const float nm = LoudnessResults::notMeasured;
    struct Case
    {
        const char* catches;
        const char* content; // nullptr: no file at all
        LoudnessResults expected;
    };
    const Case cases[] = {
        {"no file", nullptr, {}},
        {"not XML", "garbage \x01\x02", {}},
        {"another root element",
         "<Other ProgramLoudness=\"-18.5\" MomentaryLoudness=\"-15\" ShortTermLoudness=\"-16\"/>",
         {}},
        {"root compared ignoring case",
         "<measurementsresults ProgramLoudness=\"-18.5\" MomentaryLoudness=\"-15\" ShortTermLoudness=\"-16\" "
         "LoudnessRange=\"4\" MaxTruePeak=\"-2\"/>",
         {-15.0f, -16.0f, -18.5f, 4.0f, -2.0f}},
        {"missing range and true peak read 0",
         "<MeasurementsResults ProgramLoudness=\"-18.5\" ShortTermLoudness=\"-16\"/>",
         {nm, -16.0f, -18.5f, 0.0f, 0.0f}},
        {"non-finite and impossible values",
         "<MeasurementsResults ProgramLoudness=\"nan\" MomentaryLoudness=\"5\" ShortTermLoudness=\"-90\" "
         "LoudnessRange=\"-3\" MaxTruePeak=\"inf\"/>",
         {}},
        {"true peak above +30 dBTP",
         "<MeasurementsResults ProgramLoudness=\"-20\" MaxTruePeak=\"31\"/>",
         {nm, nm, -20.0f, 0.0f, nm}},
        {"text that is not a number",
         "<MeasurementsResults ProgramLoudness=\"-20 LUFS\" MomentaryLoudness=\"\"/>",
         {nm, nm, nm, 0.0f, 0.0f}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.catches);
        TempFolder temp;
        if (c.content != nullptr)
        {
            temp.file().getParentDirectory().createDirectory();
            temp.file().replaceWithText (c.content);
        }
        AnalizeAudioProcessor p (ProcessorForm::plugin, temp.file());
        EXPECT_EQ (p.results.load(), c.expected);
        p.beginRender();
        EXPECT_TRUE (std::isfinite (p.getPublishedRenderSettings().gain));
    }
}

TEST (ResultsFile, ExternalEntitiesAreNeverFollowed)
{
    TempFolder temp;
    temp.file().getParentDirectory().createDirectory();
    const auto secret = temp.file().getParentDirectory().getChildFile ("value.txt");
    secret.replaceWithText ("-12");
    temp.file().replaceWithText ("<?xml version=\"1.0\"?><!DOCTYPE MeasurementsResults [<!ENTITY x SYSTEM \"" +
                                 secret.getFullPathName() + "\">]><MeasurementsResults ProgramLoudness=\"&x;\"/>");
    AnalizeAudioProcessor p (ProcessorForm::plugin, temp.file());
    EXPECT_NE (p.results.load().programLoudness, -12.0f);
}

TEST (ResultsFile, DefaultLocationIsTheUsersOwnFolder)
{
    const auto f = AnalizeAudioProcessor::defaultResultsFile();
    EXPECT_EQ (f.getFileName(), "VolantraTempResults.xml");
    EXPECT_EQ (f.getParentDirectory().getFileName(), "Kavri");
    EXPECT_EQ (f.getParentDirectory().getParentDirectory(),
               juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory));
}
