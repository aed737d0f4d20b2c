// The source's metadata through the desktop program's render and Save: a Broadcast Wave file keeps
// its bext fields, iXML, text and markers byte for byte and gets the output's loudness; a FLAC
// master saved as FLAC keeps its comments and pictures; what a chosen format cannot hold is told.
// Files are read back by a chunk walk and by ffprobe, independent of the writer.
#include "DesktopTestSupport.h"
#include "standalone/FileMetadata.h"
#include "support/AllocationCounter.h"
#include "support/MetadataFixtures.h"

#include <algorithm>

#include <cmath>

using namespace desktoptest;
using namespace metadatafixtures;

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
        // The source's chunks as they were, in the render's file and in the saved copy.
        const auto bext = expectChunksKept (file, parts);
        ASSERT_GT (bext.getSize(), historyOffset);

        // The loudness fields hold the output's measurement, the one the window shows for the state.
        const auto& r = state.results;
        const float measured[] = {r.programLoudness, r.loudnessRange, r.maxTruePeak, r.maxMomentaryLoudness,
                                  r.maxShortTermLoudness};
        for (size_t i = 0; i < 5; ++i)
            EXPECT_EQ (fieldAt (bext, loudnessOffset + 2 * i), (juce::int16)std::lround (100.0 * measured[i])) << i;
        EXPECT_NEAR (fieldAt (bext, loudnessOffset), -2300, 10) << "the default target, within the tolerance";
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
    EXPECT_EQ (titleAndArtistOf (w.file ("delivered.flac")), "Title,Artist");
}

TEST (ProgramMetadata, AFlacMasterSavedAsFlacKeepsItsCommentsAndPictures)
{
    Workspace w;
    ASSERT_TRUE (writeFlacMaster (w.folder));
    WrapperRig rig (w);
    auto& wrapper = *rig.wrapper;
    ASSERT_TRUE (rig.openAndAnalyse (w.file ("master.flac")));
    ASSERT_TRUE (rig.render());

    ASSERT_TRUE (wrapper.saveCurrentState (w.file ("out.flac"))) << wrapper.getMessage();
    EXPECT_FALSE (wrapper.getMessage().contains ("not kept")) << wrapper.getMessage();
    const auto source = flacMasterTagsOf (w.file ("master.flac")), output = flacMasterTagsOf (w.file ("out.flac"));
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

TEST (ProgramMetadata, ReadingTheChunksLeavesTheAudioOnDisk)
{
    // A one-hour recording's metadata once cost a gigabyte: the audio's own chunk was read into
    // memory only to be set aside.
    if (!testsupport::countsMallocAndFree())
        GTEST_SKIP() << "sanitizer builds keep their own allocator, whose calls are not seen";
    Workspace w;
    const auto take = w.file ("take.wav");
    const auto parts = writeBwf (take);
    const auto audioBytes = readChunks (take).byId["data"].getSize();
    ASSERT_GT (audioBytes, (size_t)1000000);

    testsupport::ScopedAllocationCounter counter;
    const auto metadata = volantra::readMetadata (take);
    const auto largest = counter.largestRequest();
    EXPECT_LT (largest, audioBytes / 4) << "the largest allocation while reading the metadata";

    // The chunks themselves are still read whole.
    const auto ixml =
        std::find_if (metadata.chunks.begin(), metadata.chunks.end(), [] (const auto& c) { return c.id == "iXML"; });
    ASSERT_NE (ixml, metadata.chunks.end());
    EXPECT_EQ (ixml->data, parts.ixml);
}
