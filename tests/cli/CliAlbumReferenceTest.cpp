// Album gain from the command line, checked against libebur128: render --album gives every file the
// set's one gain (the files keep their level differences, the set meets the target), and tag
// --album's album gain is that of the files played one after another.
#include "support/CliRunner.h"
#include "support/Libebur128.h"
#include "support/ProgrammeMaterial.h"
#include "support/ReadAudio.h"
#include "support/Workspace.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using clirunner::runCli;
constexpr double rate = 48000.0;

juce::AudioBuffer<float> materialAt (material::Kind kind, double seconds, juce::int64 seed, double lufs,
                                     double rateHz = rate)
{
    auto audio = material::make (kind, rateHz, 2, seconds, seed);
    audio.applyGain ((float)std::pow (10.0, (lufs - reference::libebur128Integrated (audio, rateHz)) / 20.0));
    return audio;
}
} // namespace

TEST (CliAlbumReference, RenderKeepsTheFilesApartAndTheSetMeetsTheTarget)
{
    // Files 6 LU apart, of different lengths, in two folders; the quieter one sorts first.
    Workspace w;
    w.folder.getChildFile ("in").createDirectory();
    const auto loud = materialAt (material::Kind::music, 21.0, 3, -16.0);
    const auto quiet = materialAt (material::Kind::speech, 13.0, 4, -22.0);
    w.writeAudio ("in/b-loud.wav", loud, rate, 32, juce::WavAudioFormat());
    w.writeAudio ("in/a-quiet.wav", quiet, rate, 32, juce::WavAudioFormat());
    w.folder.getChildFile ("out").createDirectory();

    const auto r = runCli ("render --album --json --output-dir out -j 2 in", w.folder);
    ASSERT_EQ (r.exitCode, 0) << r.err << r.out;
    const auto report = juce::JSON::parse (r.out);
    ASSERT_EQ (report.size(), 2) << r.out;

    const auto quietOut = testaudio::readAudio (w.file ("out/a-quiet.wav")),
               loudOut = testaudio::readAudio (w.file ("out/b-loud.wav"));
    ASSERT_GT (quietOut.getNumSamples(), 0);
    ASSERT_GT (loudOut.getNumSamples(), 0);
    const double loudLufs = reference::libebur128Integrated (loudOut, rate);
    const double quietLufs = reference::libebur128Integrated (quietOut, rate);
    EXPECT_NEAR (loudLufs - quietLufs, 6.0, 0.1) << "the files keep their difference";
    EXPECT_NEAR (reference::libebur128Integrated ({&quietOut, &loudOut}, rate), -23.0, 0.1)
        << "the set as one programme meets the target";
    // One gain for both, from the set: not each file's own way to -23.
    EXPECT_NEAR ((double)report[0]["gain_db"], (double)report[1]["gain_db"], 0.011);
    EXPECT_GT (std::abs ((double)report[0]["gain_db"] - (-23.0 - -22.0)), 1.0);
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ (report[i]["status"].toString(), "normalised");
        EXPECT_LE ((double)report[i]["true_peak_16x_dbtp"], -1.0);
    }

    // Usage the album cannot honour is refused before any work.
    const auto refused = runCli ("render --album --dual-mono --output-dir out --overwrite in", w.folder);
    EXPECT_EQ (refused.exitCode, 2);
    EXPECT_TRUE (refused.err.contains ("--album")) << refused.err;
}

TEST (CliAlbumReference, TagAlbumGainIsTheSetsLoudness)
{
    // The quiet file lies under the set's relative gate: the album's loudness is nearly the loud
    // file's, far from the mean of the two files' values.
    Workspace w;
    const auto loud = materialAt (material::Kind::music, 20.0, 5, -14.0);
    const auto quiet = materialAt (material::Kind::speech, 12.0, 6, -32.0);
    w.writeAudio ("a.flac", loud, rate, 24, juce::FlacAudioFormat());
    w.writeAudio ("b.flac", quiet, rate, 24, juce::FlacAudioFormat());
    const double together = reference::libebur128Integrated ({&loud, &quiet}, rate);
    ASSERT_GT (std::abs (together - (-14.0 + -32.0) / 2.0), 3.0);

    const auto r = runCli ("tag --album --dry-run a.flac b.flac", w.folder);
    ASSERT_EQ (r.exitCode, 0) << r.err;
    juce::StringArray albumGains;
    juce::StringArray lines;
    lines.addLines (r.out);
    for (const auto& line : lines)
        if (line.trim().startsWith ("REPLAYGAIN_ALBUM_GAIN="))
            albumGains.add (line.fromFirstOccurrenceOf ("=", false, false).upToFirstOccurrenceOf (" ", false, false));
    ASSERT_EQ (albumGains.size(), 2) << r.out;
    EXPECT_EQ (albumGains[0], albumGains[1]);
    EXPECT_NEAR (albumGains[0].getDoubleValue(), -18.0 - together, 0.06);

    // Files of different rates make one album too (their blocks are gated together).
    w.writeAudio ("c.flac", materialAt (material::Kind::music, 10.0, 7, -20.0, 44100.0), 44100.0, 24,
                  juce::FlacAudioFormat());
    const auto mixed = runCli ("tag --album --dry-run a.flac c.flac", w.folder);
    EXPECT_EQ (mixed.exitCode, 0) << mixed.err;
    EXPECT_TRUE (mixed.out.contains ("REPLAYGAIN_ALBUM_GAIN=")) << mixed.out;
}
