// Saving a state's audio: the format follows the chosen name, the source is never overwritten, and
// a save that fails leaves an existing file as it was.

#include "standalone/desktop/SaveAudio.h"
#include "DesktopTestSupport.h"
#include "standalone/OfflinePass.h"
#include "support/Signals.h"

#include <sys/stat.h>

using namespace desktoptest;
using volantra::FileFormat;
using volantra::SampleFormat;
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
        FileFormat expectedFormat;
    };
    const Case cases[] = {
        {"a.wav", "a.wav", FileFormat::wav},
        {"a.WAV", "a.WAV", FileFormat::wav},
        {"a.wave", "a.wave", FileFormat::wav},
        {"a.bwf", "a.bwf", FileFormat::wav},
        {"a.aif", "a.aif", FileFormat::aiff},
        {"a.AIFF", "a.AIFF", FileFormat::aiff},
        {"a.aifc", "a.aifc", FileFormat::aiff},
        {"a.flac", "a.flac", FileFormat::flac},
        {"a", "a.wav", FileFormat::wav},
        {"a.mp3", "a.mp3.wav", FileFormat::wav},
        {"a_-23.0", "a_-23.0.wav", FileFormat::wav},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.chosen);
        // Names are built under a folder the test never writes to. Extensions are matched without
        // regard to case; an unknown or missing one gets .wav added rather than replaced:
        // "a_-23.0" has the extension ".0" and becomes "a_-23.0.wav".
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
        FileFormat expectedFormat;
        SampleFormat expectedSample;
        bool byteCopy;
        const char* messageContains;
    };
    const Case cases[] = {
        {"WAV render as .wav: a byte copy", wav24, "a.wav", FileFormat::wav, SampleFormat::int24, true, "WAV"},
        {"WAV render as .aiff: AIFF content", wav24, "b.aiff", FileFormat::aiff, SampleFormat::int24, false, "AIFF"},
        {"float render as .aif: 24-bit AIFF, and the user is told", float32, "c.aif", FileFormat::aiff,
         SampleFormat::int24, false, "written as 24-bit"},
        {"FLAC source as .wav: WAV content", flac16, "d.wav", FileFormat::wav, SampleFormat::int16, false, "WAV"},
        {"FLAC source, no extension: .wav appended", flac16, "e", FileFormat::wav, SampleFormat::int16, false, "e.wav"},
        {"FLAC source as .aiff", flac16, "f.aiff", FileFormat::aiff, SampleFormat::int16, false, "AIFF"},
        {"WAV render as .flac", wav24, "g.flac", FileFormat::flac, SampleFormat::int24, false, "FLAC"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.catches);
        // The source passed in is a file that none of the cases uses, so the refusal to overwrite
        // the source never applies here.
        const auto outcome = volantra::saveAudioAs (c.state, {}, w.file (c.chosen), w.file ("elsewhere.wav"));
        ASSERT_EQ ((int)outcome.result, (int)SaveOutcome::Result::saved) << outcome.message;
        EXPECT_TRUE (outcome.message.contains (outcome.written.getFileName()));
        EXPECT_TRUE (outcome.message.contains (c.messageContains)) << outcome.message;
        auto opened = volantra::openAudioFile (outcome.written);
        ASSERT_NE (opened.reader, nullptr) << opened.error;
        volantra::SourceDescription description;
        ASSERT_TRUE (volantra::describeSource (*opened.reader, description));
        EXPECT_TRUE (description.hasFileFormat);
        EXPECT_EQ ((int)description.fileFormat, (int)c.expectedFormat);
        // A float state becomes 24-bit integers in AIFF; integer states keep their width, such as
        // 16-bit FLAC written as 16-bit WAV.
        EXPECT_EQ ((int)description.sample, (int)c.expectedSample);
        EXPECT_EQ (opened.reader->lengthInSamples, audio.getNumSamples());
        if (c.byteCopy)
        {
            EXPECT_EQ (bytesOf (outcome.written), bytesOf (c.state));
        }

        // The samples as they were; a float state written as integers within half a step.
        const auto saved = readAll (outcome.written);
        const auto original = readAll (c.state);
        // Samples span -1 to 1, so one integer step is 2^-(bits-1) and half a step is 2^-bits; for
        // 24 bits that is 2^-24, about 6e-8.
        const double halfStep = std::ldexp (1.0, -volantra::bitsOf (c.expectedSample));
        double worst = 0.0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < original.getNumSamples(); ++i)
                worst = std::max (worst, std::abs ((double)saved.getSample (ch, i) - original.getSample (ch, i)));
        // Only the float state allows rounding, with 0.1 % slack; integer states must match within
        // 1e-9, in effect exactly.
        EXPECT_LE (worst, c.state == float32 ? halfStep * 1.001 : 1.0e-9);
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
        // The target is the source itself, so the save fails and the source's bytes stay as they
        // were.
        const auto outcome = volantra::saveAudioAs (render, {}, source, source);
        EXPECT_EQ ((int)outcome.result, (int)SaveOutcome::Result::failed);
        EXPECT_TRUE (outcome.message.contains ("source")) << outcome.message;
        EXPECT_EQ (bytesOf (source), sourceBytes);
    }
    {
        SCOPED_TRACE ("the source under another name (a link)");
        const auto link = w.file ("link.wav");
        // The link points at the source; saving through it must be refused just as saving onto the
        // source is.
        ASSERT_TRUE (source.createSymbolicLink (link, true));
        EXPECT_EQ ((int)volantra::saveAudioAs (render, {}, link, source).result, (int)SaveOutcome::Result::failed);
        EXPECT_EQ (bytesOf (source), sourceBytes);
    }
    {
        SCOPED_TRACE ("onto the state's own file");
        const auto before = bytesOf (render);
        // The target is the state's own file, so nothing is written and the result says so.
        const auto outcome = volantra::saveAudioAs (render, {}, render, source);
        EXPECT_EQ ((int)outcome.result, (int)SaveOutcome::Result::nothingToDo);
        EXPECT_EQ (bytesOf (render), before);
    }
    {
        SCOPED_TRACE ("a state whose file is gone");
        const auto outcome = volantra::saveAudioAs (w.file ("gone.wav"), {}, w.file ("out.wav"), source);
        EXPECT_EQ ((int)outcome.result, (int)SaveOutcome::Result::failed);
        EXPECT_FALSE (w.file ("out.wav").exists());
    }
    {
        SCOPED_TRACE ("a failing save leaves the existing file and no temporary file");
        const auto existing = w.file ("keep.wav");
        existing.replaceWithText ("precious");
        const auto damaged = w.file ("damaged.wav");
        // A file that starts like a WAV but holds nothing more cannot be read, so the conversion
        // fails partway.
        damaged.replaceWithText ("RIFF but nothing more");
        const auto outcome = volantra::saveAudioAs (damaged, {}, existing, source);
        EXPECT_EQ ((int)outcome.result, (int)SaveOutcome::Result::failed);
        EXPECT_TRUE (outcome.message.startsWith ("Not saved")) << outcome.message;
        EXPECT_EQ (existing.loadFileAsString(), "precious");
        // The ".*" pattern matches names that start with a dot, so this counts hidden files left
        // in the folder, and none may remain.
        EXPECT_EQ (w.folder.findChildFiles (juce::File::findFiles, false, ".*").size(), 0) << "no temporary left";
    }
    {
        SCOPED_TRACE ("into a folder that does not exist");
        // The parent folder is missing, so the save fails with a message that says so.
        const auto outcome = volantra::saveAudioAs (render, {}, w.file ("missing/out.wav"), source);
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
        // The .wav target is a byte copy and the .aiff target a conversion, so both paths must
        // carry the mode over.
        for (const char* name : {"x.wav", "x.aiff"}) // a byte copy and a conversion
        {
            const auto target = w.file (name);
            // The old content is written again on each pass, so the second mode starts from a
            // fresh file, not the first pass's result.
            target.replaceWithText ("old");
            ASSERT_EQ (::chmod (target.getFullPathName().toRawUTF8(), (mode_t)mode), 0);
            const auto outcome = volantra::saveAudioAs (render, {}, target, w.file ("source.wav"));
            ASSERT_EQ ((int)outcome.result, (int)SaveOutcome::Result::saved) << outcome.message;
            EXPECT_EQ (modeOf (target), mode);
            // The content did change, so the mode was kept across a real replacement, not by
            // leaving the file alone.
            EXPECT_NE (target.loadFileAsString(), "old");
        }
    }
}
