// The source's metadata through the desktop program's render and Save: a Broadcast Wave file keeps
// its bext fields, iXML, text and markers byte for byte and gets the output's loudness; a FLAC
// master saved as FLAC keeps its comments and pictures; what a chosen format cannot hold is told.
// Files are read back by a chunk walk and by ffprobe, independent of the writer.
#include "DesktopTestSupport.h"
#include "support/BroadcastWave.h"
#include "support/CliRunner.h"

#include <cmath>

using namespace desktoptest;
using namespace broadcastwave;

TEST (ProgramMetadata, ABroadcastWaveKeepsItsChunksThroughRenderAndSave)
{
    Workspace w;
    const auto take = w.file ("take.wav");
    const auto parts = writeBwf (take);
    WrapperRig rig (w);
    auto& wrapper = *rig.wrapper;
    ASSERT_TRUE (rig.openAndAnalyse (take));
    ASSERT_TRUE (rig.render());
    const auto& state = wrapper.getHistory()->currentState();
    const auto saved = w.file ("delivered.bwf");
    ASSERT_TRUE (wrapper.saveCurrentState (saved)) << wrapper.getMessage();
    EXPECT_FALSE (wrapper.getMessage().contains ("not kept")) << wrapper.getMessage();

    for (const auto& file : {state.file, saved})
    {
        SCOPED_TRACE (file.getFileName());
        const auto out = readChunks (file);
        EXPECT_TRUE (out.riffSizeRight);
        ASSERT_EQ (out.byId.count ("bext"), 1u);
        const auto& bext = out.byId.at ("bext");
        ASSERT_GT (bext.getSize(), historyOffset);

        // Description, originator, its reference, date, time, time reference and UMID as they were.
        EXPECT_EQ (slice (bext, 0, versionOffset), slice (parts.bext, 0, versionOffset));
        EXPECT_EQ (fieldAt (bext, versionOffset), 2);
        EXPECT_EQ (slice (bext, umidOffset, 64), slice (parts.bext, umidOffset, 64));

        // The loudness fields hold the output's measurement, the one the window shows for the state.
        const auto& r = state.results;
        const float measured[] = {r.programLoudness, r.loudnessRange, r.maxTruePeak, r.maxMomentaryLoudness,
                                  r.maxShortTermLoudness};
        for (size_t i = 0; i < 5; ++i)
            EXPECT_EQ (fieldAt (bext, loudnessOffset + 2 * i), (juce::int16)std::lround (100.0 * measured[i])) << i;
        EXPECT_NEAR (fieldAt (bext, loudnessOffset), -2300, 10) << "the default target, within the tolerance";

        const auto history = juce::String::fromUTF8 (static_cast<const char*> (bext.getData()) + historyOffset,
                                                     (int)(bext.getSize() - historyOffset));
        EXPECT_TRUE (history.startsWith ("A=PCM,F=48000,W=16,M=stereo,T=Recorder\r\nA=PCM,F=48000,W=16,M=stereo,"
                                         "T=Volantra "))
            << history;

        EXPECT_EQ (out.byId.at ("iXML"), parts.ixml);
        EXPECT_EQ (out.byId.at ("cue "), parts.cue);
        ASSERT_EQ (out.byId.count ("LIST#1"), 1u);
        EXPECT_EQ (out.byId.at ("LIST"), parts.info);
        EXPECT_EQ (out.byId.at ("LIST#1"), parts.labels);
    }

    // Formats that cannot hold the chunks: the message names what stayed behind.
    for (const char* name : {"delivered.aiff", "delivered.flac"})
    {
        SCOPED_TRACE (name);
        ASSERT_TRUE (wrapper.saveCurrentState (w.file (name))) << wrapper.getMessage();
        const auto message = wrapper.getMessage();
        EXPECT_TRUE (message.contains ("not kept")) << message;
        for (const char* item : {"bext", "iXML chunk", "cue points"})
            EXPECT_TRUE (message.contains (item)) << item << ": " << message;
    }
    // The text fields travel as the format's own tags.
    const auto tags = clirunner::runShell (
        "ffprobe -v error -show_entries format_tags=title,artist -of csv=p=0 delivered.flac", w.folder);
    EXPECT_EQ (tags.out.trim(), "Title,Artist");
}

TEST (ProgramMetadata, AFlacMasterSavedAsFlacKeepsItsCommentsAndPictures)
{
    Workspace w;
    ASSERT_EQ (clirunner::runShell (
                   "ffmpeg -nostdin -v error -f lavfi -i color=c=red:s=16x16:d=1 -frames:v 1 cover.png && "
                   "sox -n -r 48000 -c 2 -b 24 tone.wav synth 6 sine 700 vol 0.2 && "
                   "ffmpeg -nostdin -v error -i tone.wav -i cover.png -map 0 -map 1 -c:a flac -c:v copy "
                   "-disposition:v attached_pic -metadata ARTIST=Someone -metadata CATALOG_ID=VX-7 "
                   "-metadata 'MOOD=calm' master.flac",
                   w.folder)
                   .exitCode,
               0);
    WrapperRig rig (w);
    auto& wrapper = *rig.wrapper;
    ASSERT_TRUE (rig.openAndAnalyse (w.file ("master.flac")));
    ASSERT_TRUE (rig.render());

    ASSERT_TRUE (wrapper.saveCurrentState (w.file ("out.flac"))) << wrapper.getMessage();
    EXPECT_FALSE (wrapper.getMessage().contains ("not kept")) << wrapper.getMessage();
    const auto probe = [&] (const char* file)
    {
        return clirunner::runShell (
                   juce::String ("ffprobe -v error -show_entries format_tags=ARTIST,CATALOG_ID,MOOD:stream=codec_name "
                                 "-of default=nw=1 ") +
                       file,
                   w.folder)
            .out;
    };
    const auto source = probe ("master.flac"), output = probe ("out.flac");
    EXPECT_TRUE (output.contains ("CATALOG_ID=VX-7")) << output;
    EXPECT_TRUE (output.contains ("codec_name=png")) << output;
    EXPECT_EQ (output, source);

    // A WAV holds the artist as text but neither the other comments nor the picture: it says so.
    ASSERT_TRUE (wrapper.saveCurrentState (w.file ("out.wav"))) << wrapper.getMessage();
    const auto message = wrapper.getMessage();
    for (const char* item : {"FLAC comment CATALOG_ID", "FLAC comment MOOD", "FLAC pictures (1)"})
        EXPECT_TRUE (message.contains (item)) << item << ": " << message;
    EXPECT_FALSE (message.contains ("ARTIST")) << message;
}
