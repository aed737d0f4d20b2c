/*
 * Tests how measurement results pass between processor instances through a shared results file,
 * using a temporary folder for each test. Plugin-form instances read the file when constructed and
 * write their own source measurement when destroyed. Standalone instances only write, and headless
 * instances neither read nor write. The tests also check the reader's handling of damaged,
 * oversized, special or entity-bearing files, and the locale independence and text form of the
 * written numbers.
 */
#include "processor/ResultsFile.h"
#include "processor/AnalizeAudioProcessor.h"
#include "support/ProcessorHarness.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <fcntl.h>
#include <future>
#include <locale>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The temporary file is used only as a path for a folder, and the destructor removes it and
// everything created beneath it.
struct TempFolder
{
    juce::TemporaryFile folder{"", juce::TemporaryFile::useHiddenFile};
    // Two levels below the temporary path, so the parent folder does not exist until a test or a
    // writer creates it.
    juce::File file() const { return folder.getFile().getChildFile ("Kavri").getChildFile ("VolantraTempResults.xml"); }
    ~TempFolder() { folder.getFile().deleteRecursively(); }
};
} // namespace

TEST (ResultsFile, AnalysisInOneInstanceReachesTheNext)
{
    TempFolder temp;
    {
        // Plugin form with an explicit results file path, so the tests never touch the user's
        // default file.
        AnalizeAudioProcessor analyser (ProcessorForm::plugin, temp.file());
        harness::prepare (analyser, 48000.0, 2, 512);
        harness::run (analyser, testsignals::toneSegments ({{-20.0, 6.0}}, 48000.0, 2), 512, true);
    } // written at destruction; the folder is created when missing
    ASSERT_TRUE (temp.file().existsAsFile());

    // Constructed after the analyser is gone; it reads the file in its constructor, with no
    // prepare or processing.
    AnalizeAudioProcessor renderer (ProcessorForm::plugin, temp.file());
    const auto r = renderer.results.load();
    EXPECT_NEAR (r.programLoudness, -20.0f, 0.1f); // a -20 dBFS sine on L and R
    EXPECT_NEAR (r.maxTruePeak, -20.0f, 0.1f);
    renderer.beginRender(); // normalises from the analysis without a new one
    // The gain moves programme loudness to -23 LUFS: a source of -20 gives a gain of -3 dB.
    EXPECT_NEAR (20.0 * std::log10 (renderer.getPublishedRenderSettings().gain), -23.0 - r.programLoudness, 1e-3);
}

TEST (ResultsFile, LastInstanceDestroyedWins)
{
    TempFolder temp;
    {
        AnalizeAudioProcessor a (ProcessorForm::plugin, temp.file());
        // C++ destroys locals in reverse order of construction, so b writes first and a overwrites
        // it.
        AnalizeAudioProcessor b (ProcessorForm::plugin, temp.file());
        a.setSourceMeasurement ({-10.0f, -11.0f, -12.0f, 4.0f, -1.5f});
        b.setSourceMeasurement ({-20.0f, -21.0f, -22.0f, 6.0f, -3.5f});
    } // b is destroyed first, a last
    const auto r = volantra::readResultsFile (temp.file());
    EXPECT_EQ (r, (LoudnessResults{-10.0f, -11.0f, -12.0f, 4.0f, -1.5f}));
}

TEST (ResultsFile, FormsThatDoNotExchange)
{
    TempFolder temp;
    // Seeds the file so the next two instances would have something to read.
    volantra::writeResultsFile (temp.file(), {-10.0f, -11.0f, -12.0f, 4.0f, -1.5f});
    {
        AnalizeAudioProcessor standalone (ProcessorForm::standalone, temp.file());
        // Equal to the default-constructed results, not to the seeded values.
        EXPECT_EQ (standalone.results.load(), LoudnessResults{}); // never reads
        standalone.setSourceMeasurement ({-30.0f, -31.0f, -32.0f, 1.0f, -9.0f});
    } // but writes
    EXPECT_EQ (volantra::readResultsFile (temp.file()).programLoudness, -32.0f);
    {
        AnalizeAudioProcessor headless (ProcessorForm::headless, temp.file());
        EXPECT_EQ (headless.results.load(), LoudnessResults{});
        headless.setSourceMeasurement ({-1.0f, -1.0f, -1.0f, 1.0f, -1.0f});
    }
    // Still the standalone's value: the headless instance never wrote.
    EXPECT_EQ (volantra::readResultsFile (temp.file()).programLoudness, -32.0f); // untouched
}

TEST (ResultsFile, DamagedFilesCountAsNotMeasured)
{
    const float nm = LoudnessResults::notMeasured;
    struct Case
    {
        const char* catches;
        // Case text written to the file, or null to test an absent file.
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
         "<MeasurementsResults ProgramLoudness=\"nan\" MomentaryLoudness=\"31\" ShortTermLoudness=\"-90\" "
         "LoudnessRange=\"-3\" MaxTruePeak=\"inf\"/>",
         {}},
        {"loudness above 0 LUFS (a full-scale square reads about +3.8)",
         "<MeasurementsResults ProgramLoudness=\"3.8\" MomentaryLoudness=\"4.1\" ShortTermLoudness=\"3.9\" "
         "LoudnessRange=\"0\" MaxTruePeak=\"2.5\"/>",
         {4.1f, 3.9f, 3.8f, 0.0f, 2.5f}},
        {"the widest range the meter reports (-70 to +30 LUFS)",
         "<MeasurementsResults ProgramLoudness=\"-20\" LoudnessRange=\"100\" MaxTruePeak=\"-1\"/>",
         {nm, nm, -20.0f, 100.0f, -1.0f}},
        {"true peak above +30 dBTP",
         "<MeasurementsResults ProgramLoudness=\"-20\" MaxTruePeak=\"31\"/>",
         {nm, nm, -20.0f, 0.0f, nm}},
        // JUCE's parser loops for ever on a processing instruction followed by text inside an element.
        {"a processing instruction inside the root element",
         "<MeasurementsResults ProgramLoudness=\"-20\"><?xml version=\"2.0\"?>\n\n4Mea<\nM</MeasurementsResults>",
         {}},
        {"text that is not a number",
         "<MeasurementsResults ProgramLoudness=\"-20 LUFS\" MomentaryLoudness=\"\"/>",
         {nm, nm, nm, 0.0f, 0.0f}},
    };
    for (const auto& c : cases)
    {
        // Each case gets its own folder and processor, so no case sees another's file.
        SCOPED_TRACE (c.catches);
        TempFolder temp;
        if (c.content != nullptr)
        {
            // The nested parent folder must exist before the text can be written.
            temp.file().getParentDirectory().createDirectory();
            temp.file().replaceWithText (c.content);
        }
        AnalizeAudioProcessor p (ProcessorForm::plugin, temp.file());
        // Values out of range, non-numeric or missing become notMeasured field by field, except
        // range and true peak, which read 0 when missing.
        EXPECT_EQ (p.results.load(), c.expected);
        p.beginRender();
        // Every case, however damaged, must still give a finite render gain.
        EXPECT_TRUE (std::isfinite (p.getPublishedRenderSettings().gain));
    }
}

TEST (ResultsFile, OnlyAnInstancesOwnSourceMeasurementIsWritten)
{
    const auto signal = testsignals::toneSegments ({{-14.0, 5.0}}, 48000.0, 2);
    {
        // Analysis, then a render pass: the file gets the analysis, not the rendered output.
        TempFolder temp;
        {
            // Analysis of a -14 dBFS stereo tone, then a render pass toward -23 on the same
            // instance before it is destroyed.
            AnalizeAudioProcessor p (ProcessorForm::plugin, temp.file());
            harness::prepare (p, 48000.0, 2, 512);
            p.beginAnalysis();
            harness::run (p, signal, 512, true);
            p.beginRender();
            harness::prepare (p, 48000.0, 2, 512);
            harness::run (p, signal, 512, true);
            ASSERT_NEAR (p.results.load().programLoudness, -23.0f, 0.1f) << "the render reached its target";
        }
        // The file holds the source measurement taken during analysis, not the rendered output's
        // -23.
        EXPECT_NEAR (volantra::readResultsFile (temp.file()).programLoudness, -14.0f, 0.1f);
    }
    {
        // An instance that only read another's measurement, or measured nothing, leaves the file as
        // it is (byte for byte: it is another instance's).
        TempFolder temp;
        temp.file().getParentDirectory().createDirectory();
        // The value -18.25 is not a round number, so a rewrite would be hard to miss in the
        // byte-for-byte comparison below.
        const juce::String original = "<MeasurementsResults ProgramLoudness=\"-18.25\" MomentaryLoudness=\"-15\" "
                                      "ShortTermLoudness=\"-16\" LoudnessRange=\"4\" MaxTruePeak=\"-2\"/>";
        temp.file().replaceWithText (original);
        {
            AnalizeAudioProcessor reader (ProcessorForm::plugin, temp.file());
            // A plugin-form instance takes its source measurement from the file at construction.
            EXPECT_EQ (reader.getSourceMeasurement().programLoudness, -18.25f);
            reader.beginRender(); // renders from it
            harness::prepare (reader, 48000.0, 2, 512);
            harness::run (reader, signal, 512, true);
        }
        {
            AnalizeAudioProcessor idle (ProcessorForm::plugin, temp.file());
            // Starting an analysis that measures nothing does not make this instance write.
            idle.beginAnalysis();
        }
        {
            AnalizeAudioProcessor desktop (ProcessorForm::standalone, temp.file());
        }
        EXPECT_EQ (temp.file().loadFileAsString(), original);
    }
}

TEST (ResultsFile, NumbersKeepTheirTextForm)
{
    // Under the C locale the file's numbers read exactly as JUCE writes a double attribute, as older
    // files and other instances have them.
    TempFolder temp;
    // The list covers the -70 floor, zero, values above 0, and decimals with one and two places.
    for (float v : {-70.0f, -23.04f, -18.5f, 0.0f, 3.8f, 0.25f, -0.04f, 12.0f, 29.99f, -9.63f})
    {
        SCOPED_TRACE (v);
        {
            // Standalone form writes without reading, so each value fully replaces the last one.
            AnalizeAudioProcessor p (ProcessorForm::standalone, temp.file());
            p.setSourceMeasurement ({-20.0f, -20.0f, v, 5.0f, -1.0f});
        }
        const auto written = juce::parseXML (temp.file());
        ASSERT_NE (written, nullptr);
        juce::XmlElement reference ("R");
        // Formats the same float, widened to double, through JUCE's double attribute, so both
        // sides produce the same text.
        reference.setAttribute ("V", (double)v);
        EXPECT_EQ (written->getStringAttribute ("ProgramLoudness"), reference.getStringAttribute ("V"));
    }
}

TEST (ResultsFile, NumbersDoNotDependOnTheLocale)
{
    // A comma-decimal locale must neither change what is written nor make what is read unreadable.
    const std::string previousC = std::setlocale (LC_ALL, nullptr);
    const auto previousCpp = std::locale();
    const char* name = "de_DE.UTF-8";
    // A missing locale ends the test before anything was changed, so nothing needs restoring.
    ASSERT_NE (std::setlocale (LC_ALL, name), nullptr) << name << " is not installed (scripts/install-deps makes it)";
    std::locale::global (std::locale (name));
    char probe[16];
    // Checks that printf formatting now uses a comma, so the test really runs under a
    // comma-decimal locale.
    std::snprintf (probe, sizeof (probe), "%.1f", 1.5);
    EXPECT_STREQ (probe, "1,5") << "the locale is really in force";

    TempFolder temp;
    // Every value is an exact binary fraction, so the read-back can be compared for exact
    // equality.
    const LoudnessResults written{-15.5f, -16.25f, -18.5f, 4.5f, -2.75f};
    {
        AnalizeAudioProcessor p (ProcessorForm::standalone, temp.file());
        p.setSourceMeasurement (written);
    }
    const auto text = temp.file().loadFileAsString();
    const auto read = volantra::readResultsFile (temp.file());

    // Restored before the EXPECTs so later tests run under the original locales.
    std::setlocale (LC_ALL, previousC.c_str());
    std::locale::global (previousCpp);
    EXPECT_TRUE (text.contains ("ProgramLoudness=\"-18.5\"")) << text;
    EXPECT_FALSE (text.contains (",5")) << text;
    EXPECT_EQ (read, written);
}

TEST (ResultsFile, SpecialFilesAtThePathNeitherBlockNorFlood)
{
    TempFolder temp;
    temp.file().getParentDirectory().createDirectory();
    const auto path = temp.file().getFullPathName();
    {
        SCOPED_TRACE ("a FIFO with no writer");
        ASSERT_EQ (mkfifo (path.toRawUTF8(), 0600), 0);
        // Reads on another thread so a read that blocks on the FIFO cannot hang the test.
        auto reading = std::async (std::launch::async, [&] { return volantra::readResultsFile (temp.file()); });
        if (reading.wait_for (std::chrono::seconds (5)) != std::future_status::ready)
        {
            ADD_FAILURE() << "reading a FIFO blocked";
            // Opening the write end without blocking lets a reader stuck in open return, so the
            // future can finish.
            const int unblock = ::open (path.toRawUTF8(), O_WRONLY | O_NONBLOCK);
            if (unblock >= 0)
                ::close (unblock);
        }
        EXPECT_EQ (reading.get(), LoudnessResults{});
        temp.file().deleteFile();
    }
    {
        SCOPED_TRACE ("a file far larger than any results file");
        // 70 KiB of padding is rejected as a whole, even though ProgramLoudness in it is valid.
        juce::String big = "<MeasurementsResults ProgramLoudness=\"-18.5\" Padding=\"";
        big << juce::String::repeatedString ("x", 70 * 1024) << "\"/>";
        temp.file().replaceWithText (big);
        EXPECT_EQ (volantra::readResultsFile (temp.file()), LoudnessResults{});
        temp.file().deleteFile();
    }
    {
        SCOPED_TRACE ("a folder");
        // A folder where the file should be reads as not measured.
        temp.file().createDirectory();
        EXPECT_EQ (volantra::readResultsFile (temp.file()), LoudnessResults{});
    }
}

TEST (ResultsFile, ExternalEntitiesAreNeverFollowed)
{
    TempFolder temp;
    temp.file().getParentDirectory().createDirectory();
    // File holding -12, referenced from the results file through an external entity.
    const auto secret = temp.file().getParentDirectory().getChildFile ("value.txt");
    secret.replaceWithText ("-12");
    temp.file().replaceWithText ("<?xml version=\"1.0\"?><!DOCTYPE MeasurementsResults [<!ENTITY x SYSTEM \"" +
                                 secret.getFullPathName() + "\">]><MeasurementsResults ProgramLoudness=\"&x;\"/>");
    AnalizeAudioProcessor p (ProcessorForm::plugin, temp.file());
    // Any value but -12 shows the entity's target was not read.
    EXPECT_NE (p.results.load().programLoudness, -12.0f);
}

TEST (ResultsFile, DefaultLocationIsTheUsersOwnFolder)
{
    // The default path ends in a fixed file name under a fixed subfolder of the user application
    // data folder.
    const auto f = AnalizeAudioProcessor::defaultResultsFile();
    EXPECT_EQ (f.getFileName(), "VolantraTempResults.xml");
    EXPECT_EQ (f.getParentDirectory().getFileName(), "Kavri");
    EXPECT_EQ (f.getParentDirectory().getParentDirectory(),
               juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory));
}
