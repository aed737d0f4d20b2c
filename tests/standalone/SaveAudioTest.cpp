// Saving a state's audio: the format follows the chosen name, the source is never overwritten, and
// a save that fails leaves an existing file as it was.

#include "standalone/desktop/SaveAudio.h"
#include "DesktopTestSupport.h"
#include "support/Signals.h"

#include <sys/stat.h>

using namespace desktoptest;
using volantra::SavedFormat;
using volantra::SaveOutcome;

namespace
{
juce::AudioBuffer<float> tone()
{
    return testsignals::sine (1000.0, 0.25, 0.5, 48000.0, 2);
}

int modeOf (const juce::File& f)
{
    struct stat info
    {
    };
    return ::stat (f.getFullPathName().toRawUTF8(), &info) == 0 ? (int)(info.st_mode & 07777) : -1;
}
} // namespace

TEST (SaveAudio, TheChosenNameDecidesTheFormat)
{
    const juce::File folder ("/music");
    struct Case
    {
        const char* chosen;
        const char* expectedName;
        SavedFormat expectedFormat;
    };
    const Case cases[] = {
        {"a.wav", "a.wav", SavedFormat::wav},
        {"a.WAV", "a.WAV", SavedFormat::wav},
        {"a.wave", "a.wave", SavedFormat::wav},
        {"a.bwf", "a.bwf", SavedFormat::wav},
        {"a.aif", "a.aif", SavedFormat::aiff},
        {"a.AIFF", "a.AIFF", SavedFormat::aiff},
        {"a", "a.wav", SavedFormat::wav},
        {"a.flac", "a.flac.wav", SavedFormat::wav},
        {"a_-23.0", "a_-23.0.wav", SavedFormat::wav},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.chosen);
        const auto target = volantra::saveTargetFor (folder.getChildFile (c.chosen));
        EXPECT_EQ (target.file.getFileName(), c.expectedName);
        EXPECT_EQ (target.file.getParentDirectory(), folder);
        EXPECT_EQ (target.format, c.expectedFormat);
    }
}

TEST (SaveAudio, WritesWhatTheNameSaysWithTheSameSamples)
{
    Workspace w;
    const auto audio = tone();
    const auto wav24 = w.writeAudio ("render.wav", audio, 48000.0, 24, juce::WavAudioFormat());
    const auto float32 = w.writeAudio ("float.wav", audio, 48000.0, 32, juce::WavAudioFormat());
    const auto flac16 = w.writeAudio ("source.flac", audio, 48000.0, 16, juce::FlacAudioFormat());

    struct Case
    {
        const char* catches;
        juce::File state;
        const char* chosen;
        const char* expectedFormatName;
        int expectedBits;
        bool byteCopy;
        const char* noteContains;
    };
    const Case cases[] = {
        {"WAV render as .wav: a byte copy", wav24, "a.wav", "WAV file", 24, true, ""},
        {"WAV render as .aiff: AIFF content", wav24, "b.aiff", "AIFF file", 24, false, ""},
        {"float render as .aif: 24-bit AIFF, and the user is told", float32, "c.aif", "AIFF file", 24, false,
         "24-bit AIFF"},
        {"FLAC source as .wav: WAV content", flac16, "d.wav", "WAV file", 16, false, ""},
        {"FLAC source, no extension: .wav appended", flac16, "e", "WAV file", 16, false, ""},
        {"FLAC source as .aiff", flac16, "f.aiff", "AIFF file", 16, false, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.catches);
        const auto outcome = volantra::saveAudioAs (c.state, w.file (c.chosen), w.file ("elsewhere.wav"));
        ASSERT_EQ ((int)outcome.result, (int)SaveOutcome::Result::saved) << outcome.message;
        EXPECT_TRUE (outcome.message.contains (outcome.written.getFileName()));
        EXPECT_TRUE (outcome.message.contains (c.noteContains)) << outcome.message;
        const auto reader = openReader (outcome.written);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->getFormatName(), c.expectedFormatName);
        EXPECT_EQ ((int)reader->bitsPerSample, c.expectedBits);
        EXPECT_EQ (reader->lengthInSamples, audio.getNumSamples());
        if (c.byteCopy)
        {
            EXPECT_EQ (bytesOf (outcome.written), bytesOf (c.state));
        }

        const auto saved = readAll (outcome.written);
        const auto original = readAll (c.state);
        const double step = std::ldexp (1.0, 1 - c.expectedBits);
        double worst = 0.0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < original.getNumSamples(); ++i)
                worst = std::max (worst, std::abs ((double)saved.getSample (ch, i) - original.getSample (ch, i)));
        EXPECT_LE (worst, c.expectedBits == 24 && c.state == float32 ? step : 1.0e-9);
    }
}

TEST (SaveAudio, RefusesTheSourceDoesNothingOntoItselfAndNeverDamagesAnExistingFile)
{
    Workspace w;
    const auto source = w.writeAudio ("source.wav", tone(), 48000.0, 16, juce::WavAudioFormat());
    const auto render = w.writeAudio ("render.wav", tone(), 48000.0, 24, juce::WavAudioFormat());
    const auto sourceBytes = bytesOf (source);

    {
        SCOPED_TRACE ("over the open source file");
        const auto outcome = volantra::saveAudioAs (render, source, source);
        EXPECT_EQ ((int)outcome.result, (int)SaveOutcome::Result::failed);
        EXPECT_TRUE (outcome.message.contains ("source")) << outcome.message;
        EXPECT_EQ (bytesOf (source), sourceBytes);
    }
    {
        SCOPED_TRACE ("the source under another name (a link)");
        const auto link = w.file ("link.wav");
        ASSERT_TRUE (source.createSymbolicLink (link, true));
        EXPECT_EQ ((int)volantra::saveAudioAs (render, link, source).result, (int)SaveOutcome::Result::failed);
        EXPECT_EQ (bytesOf (source), sourceBytes);
    }
    {
        SCOPED_TRACE ("onto the state's own file");
        const auto before = bytesOf (render);
        const auto outcome = volantra::saveAudioAs (render, render, source);
        EXPECT_EQ ((int)outcome.result, (int)SaveOutcome::Result::nothingToDo);
        EXPECT_EQ (bytesOf (render), before);
    }
    {
        SCOPED_TRACE ("a state whose file is gone");
        const auto outcome = volantra::saveAudioAs (w.file ("gone.wav"), w.file ("out.wav"), source);
        EXPECT_EQ ((int)outcome.result, (int)SaveOutcome::Result::failed);
        EXPECT_FALSE (w.file ("out.wav").exists());
    }
    {
        SCOPED_TRACE ("a failing save leaves the existing file and no temporary file");
        const auto existing = w.file ("keep.wav");
        existing.replaceWithText ("precious");
        const auto damaged = w.file ("damaged.wav");
        damaged.replaceWithText ("RIFF but nothing more");
        const auto outcome = volantra::saveAudioAs (damaged, existing, source);
        EXPECT_EQ ((int)outcome.result, (int)SaveOutcome::Result::failed);
        EXPECT_TRUE (outcome.message.startsWith ("Not saved")) << outcome.message;
        EXPECT_EQ (existing.loadFileAsString(), "precious");
        EXPECT_EQ (w.folder.findChildFiles (juce::File::findFiles, false, ".*").size(), 0) << "no temporary left";
    }
    {
        SCOPED_TRACE ("into a folder that does not exist");
        const auto outcome = volantra::saveAudioAs (render, w.file ("missing/out.wav"), source);
        EXPECT_EQ ((int)outcome.result, (int)SaveOutcome::Result::failed);
        EXPECT_TRUE (outcome.message.contains ("does not exist")) << outcome.message;
    }
}

TEST (SaveAudio, AReplacedFileKeepsItsPermissions)
{
    Workspace w;
    const auto render = w.writeAudio ("render.wav", tone(), 48000.0, 24, juce::WavAudioFormat());
    for (const int mode : {0640, 0604})
    {
        SCOPED_TRACE (mode);
        for (const char* name : {"x.wav", "x.aiff"}) // a byte copy and a conversion
        {
            const auto target = w.file (name);
            target.replaceWithText ("old");
            ASSERT_EQ (::chmod (target.getFullPathName().toRawUTF8(), (mode_t)mode), 0);
            const auto outcome = volantra::saveAudioAs (render, target, w.file ("source.wav"));
            ASSERT_EQ ((int)outcome.result, (int)SaveOutcome::Result::saved) << outcome.message;
            EXPECT_EQ (modeOf (target), mode);
            EXPECT_NE (target.loadFileAsString(), "old");
        }
    }
}
