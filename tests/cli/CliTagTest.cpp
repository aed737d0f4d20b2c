// Gain tags instead of re-encoding: the values follow from the file's own measurement (ReplayGain
// 2.0 against -18 LUFS, R128 against -23 LUFS in 1/256 dB), the audio packets stay byte for byte,
// the file keeps its permissions, and a dry run writes nothing. ffmpeg makes the files and hashes
// the packets without decoding them; the tags are read back by ffprobe and by TagLib.
#include "support/CliRunner.h"
#include "support/Workspace.h"

#include <gtest/gtest.h>
#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>

#include <cmath>
#include <map>
#include <sys/stat.h>

namespace
{
using clirunner::runCli;
using clirunner::runShell;

juce::String packetHash (const juce::File& folder, const juce::String& name)
{
    return runShell ("ffmpeg -nostdin -v error -i " + name + " -map 0:a -c copy -f hash -hash md5 -", folder)
        .out.trim();
}

// The file's tags as ffprobe reads them (format and stream tags; Ogg keeps them on the stream).
juce::StringPairArray ffprobeTagsOf (const juce::File& folder, const juce::String& name)
{
    const auto out =
        runShell ("ffprobe -v error -show_entries format_tags:stream_tags -of default=nw=1 " + name, folder).out;
    juce::StringPairArray tags;
    juce::StringArray lines;
    lines.addLines (out);
    for (const auto& line : lines)
        if (line.startsWith ("TAG:"))
            tags.set (line.fromFirstOccurrenceOf ("TAG:", false, false)
                          .upToFirstOccurrenceOf ("=", false, false)
                          .toUpperCase(),
                      line.fromFirstOccurrenceOf ("=", false, false));
    return tags;
}

// The file's tags as TagLib reads them: its own property names for each format (Xiph comments,
// ID3v2 TXXX frames by their description).
juce::StringPairArray tagLibTagsOf (const juce::File& folder, const juce::String& name)
{
    juce::StringPairArray tags;
    const TagLib::FileRef file (folder.getChildFile (name).getFullPathName().toRawUTF8());
    if (file.isNull())
        return tags;
    for (const auto& [key, values] : file.file()->properties())
        if (!values.isEmpty())
            tags.set (juce::String::fromUTF8 (key.toCString (true)).toUpperCase(),
                      juce::String::fromUTF8 (values.front().toCString (true)));
    return tags;
}

// Tags written by one library are checked as two independent readers see them.
struct TagReader
{
    const char* name;
    juce::StringPairArray (*read) (const juce::File&, const juce::String&);
};
const TagReader tagReaders[] = {{"ffprobe", ffprobeTagsOf}, {"TagLib", tagLibTagsOf}};

int modeOf (const juce::File& f)
{
    struct stat s
    {
    };
    ::stat (f.getFullPathName().toRawUTF8(), &s);
    return (int)(s.st_mode & 07777);
}
} // namespace

TEST (CliTag, WritesGainTagsAndLeavesTheAudioAlone)
{
    Workspace w;
    ASSERT_EQ (runShell ("sox -n -r 48000 -c 2 a.wav synth 8 sine 440 vol 0.3 && "
                         "sox -n -r 48000 -c 2 b.wav synth 8 sine 1000 vol 0.1 && "
                         "ffmpeg -nostdin -v error -i a.wav a.flac && ffmpeg -nostdin -v error -i b.wav b.flac && "
                         "ffmpeg -nostdin -v error -i a.wav -c:a libvorbis a.ogg && "
                         "ffmpeg -nostdin -v error -i a.wav -c:a libmp3lame a.mp3 && "
                         "ffmpeg -nostdin -v error -i a.wav -c:a libopus a.opus && chmod 640 a.flac",
                         w.folder)
                   .exitCode,
               0);
    const char* files[] = {"a.flac", "a.ogg", "a.mp3", "a.opus"};
    std::map<juce::String, juce::String> before;
    for (const char* f : files)
        before[f] = packetHash (w.folder, f);

    const auto r = runCli ("tag a.flac a.ogg a.mp3 a.opus", w.folder);
    ASSERT_EQ (r.exitCode, 0) << r.err;
    const auto measured = juce::JSON::parse (runCli ("analyze --json a.flac a.ogg a.mp3 a.opus", w.folder).out);
    ASSERT_EQ (measured.size(), 4);

    for (int i = 0; i < 4; ++i)
    {
        const juce::String name = files[i];
        SCOPED_TRACE (name);
        EXPECT_EQ (packetHash (w.folder, name), before[name]) << "the audio packets changed";
        for (const auto& reader : tagReaders)
        {
            SCOPED_TRACE (reader.name);
            const auto tags = reader.read (w.folder, name);
            const double loudness = measured[i]["integrated_lufs"], peakDb = measured[i]["max_true_peak_dbtp"];
            if (name.endsWith (".opus"))
            {
                // 1/256 dB steps; the JSON's loudness is rounded to 0.01 LU (2.56 steps).
                EXPECT_NEAR (tags["R128_TRACK_GAIN"].getIntValue(), 256.0 * (-23.0 - loudness), 1.5)
                    << tags.getDescription();
                EXPECT_TRUE (tags["R128_TRACK_GAIN"].containsOnly ("-0123456789"));
                EXPECT_FALSE (tags.containsKey ("REPLAYGAIN_TRACK_GAIN"));
                continue;
            }
            const auto gain = tags["REPLAYGAIN_TRACK_GAIN"];
            EXPECT_TRUE (gain.endsWith (" dB")) << gain;
            EXPECT_NEAR (gain.upToFirstOccurrenceOf (" ", false, false).getDoubleValue(), -18.0 - loudness, 0.0051)
                << gain;
            const auto peak = tags["REPLAYGAIN_TRACK_PEAK"];
            EXPECT_EQ (peak.fromFirstOccurrenceOf (".", false, false).length(), 6) << peak;
            EXPECT_NEAR (peak.getDoubleValue(), std::pow (10.0, peakDb / 20.0),
                         0.0006 * std::pow (10.0, peakDb / 20.0));
            EXPECT_FALSE (tags.containsKey ("REPLAYGAIN_ALBUM_GAIN"));
        }
    }
    EXPECT_EQ (modeOf (w.file ("a.flac")), 0640);

    // Album values: the two files measured as one programme, the same in both.
    const auto album = runCli ("tag --album a.flac b.flac", w.folder);
    ASSERT_EQ (album.exitCode, 0) << album.err;
    for (const auto& reader : tagReaders)
    {
        SCOPED_TRACE (reader.name);
        const auto ta = reader.read (w.folder, "a.flac"), tb = reader.read (w.folder, "b.flac");
        EXPECT_TRUE (ta["REPLAYGAIN_ALBUM_GAIN"].endsWith (" dB")) << ta.getDescription();
        EXPECT_EQ (ta["REPLAYGAIN_ALBUM_GAIN"], tb["REPLAYGAIN_ALBUM_GAIN"]);
        EXPECT_EQ (ta["REPLAYGAIN_ALBUM_PEAK"], ta["REPLAYGAIN_TRACK_PEAK"]); // a is the louder file
        const double trackA = ta["REPLAYGAIN_TRACK_GAIN"].getDoubleValue(),
                     trackB = tb["REPLAYGAIN_TRACK_GAIN"].getDoubleValue();
        const double albumGain = ta["REPLAYGAIN_ALBUM_GAIN"].getDoubleValue();
        EXPECT_LT (albumGain, trackB);
        EXPECT_GT (albumGain, trackA);
    }
}

TEST (CliTag, DryRunAndRefusalsWriteNothing)
{
    Workspace w;
    ASSERT_EQ (
        runShell ("sox -n -r 48000 -c 2 a.wav synth 8 sine 440 vol 0.3 && ffmpeg -nostdin -v error -i a.wav a.flac",
                  w.folder)
            .exitCode,
        0);
    juce::MemoryBlock flacBefore, wavBefore;
    w.file ("a.flac").loadFileAsData (flacBefore);
    w.file ("a.wav").loadFileAsData (wavBefore);

    const auto dry = runCli ("tag --dry-run a.flac", w.folder);
    EXPECT_EQ (dry.exitCode, 0) << dry.err;
    EXPECT_TRUE (dry.out.contains ("REPLAYGAIN_TRACK_GAIN=")) << dry.out;
    const auto wav = runCli ("tag a.wav", w.folder);
    EXPECT_EQ (wav.exitCode, 1);
    EXPECT_TRUE (wav.err.contains ("not tagged")) << wav.err;

    juce::MemoryBlock flacAfter, wavAfter;
    w.file ("a.flac").loadFileAsData (flacAfter);
    w.file ("a.wav").loadFileAsData (wavAfter);
    EXPECT_EQ (flacAfter, flacBefore);
    EXPECT_EQ (wavAfter, wavBefore);
    EXPECT_EQ (
        w.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 2);
    EXPECT_EQ (w.folder.getNumberOfChildFiles (juce::File::findFiles, ".*"), 0) << "a hidden copy was left";
}
