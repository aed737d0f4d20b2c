// Loudness over time from the command line: the CSV's rows for a signal of known levels, the plot's
// size, and where both go.
#include "support/CliRunner.h"
#include "support/Signals.h"
#include "support/Workspace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <utility>

namespace
{
using clirunner::runCli;

// Width and height from a PNG's header (the IHDR chunk comes first).
std::pair<int, int> pngSize (const juce::File& file)
{
    // Returns {0, 0} when the file cannot be read, is under 24 bytes or lacks the signature, so a
    // size check fails instead of reading past the data. 24 bytes is the 8-byte signature, the
    // 4-byte chunk length, the 4-byte chunk type, then width and height of 4 bytes each.
    juce::MemoryBlock data;
    if (!file.loadFileAsData (data) || data.getSize() < 24 || std::memcmp (data.getData(), "\x89PNG", 4) != 0)
        return {0, 0};
    const auto* b = static_cast<const unsigned char*> (data.getData());
    // Combines four bytes most significant first. Offsets 16 and 20 are where width and height
    // start: 8 for the signature plus 4 for the length plus 4 for the type gives 16.
    const auto be32 = [b] (int at) { return (b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]; };
    return {be32 (16), be32 (20)};
}

// Blank lines are dropped, so a trailing newline does not add a row; the exact count of 101 below
// depends on this.
juce::StringArray csvRows (const juce::File& file)
{
    juce::StringArray rows;
    rows.addLines (file.loadFileAsString());
    rows.removeEmptyStrings();
    return rows;
}
} // namespace

TEST (CliTimeline, RowsEvery100msWithTheSourcesAndTheOutputsLevels)
{
    // Stereo 997 Hz: 5 s at -16 dBFS then 5 s at -26 dBFS, which read -16 and -26 LUFS. The render's
    // gain (from its JSON) moves the output's values by exactly that much.
    Workspace w;
    constexpr double rate = 48000.0;
    // Ten seconds of tone in two level steps, stereo at 32 bits, so the step sits exactly at 5.0
    // s.
    w.writeAudio ("steps.wav", testsignals::toneSegments ({{-16.0, 5.0}, {-26.0, 5.0}}, rate, 2, 997.0), rate, 32,
                  juce::WavAudioFormat());
    // Both folders are made first, because the command refuses a timeline or plot folder that does
    // not exist (see the next test).
    for (const char* folder : {"timeline", "plots"})
        w.folder.getChildFile (folder).createDirectory();

    // When --timeline and --plot name folders, each output is named after the rendered file:
    // timeline/out.csv and plots/out.png.
    const auto r = runCli ("render steps.wav -o out.wav --json --timeline timeline --plot plots", w.folder);
    ASSERT_EQ (r.exitCode, 0) << r.err;
    const double gainDb = juce::JSON::parse (r.out)["gain_db"];
    // With more than 1 dB of gain, an output column that just copied the source column fails the
    // settled-value checks below.
    ASSERT_GT (std::abs (gainDb), 1.0);

    const auto rows = csvRows (w.file ("timeline/out.csv"));
    // 10 s at one row per 100 ms gives 100 rows, at 0.1 s through 10.0 s, plus the header.
    ASSERT_EQ (rows.size(), 101) << "a header and a row every 100 ms";
    EXPECT_EQ (rows[0], "time_s,source_momentary_lufs,source_short_term_lufs,output_momentary_lufs,"
                        "output_short_term_lufs");
    for (int i = 1; i < rows.size(); ++i)
    {
        // Row i is stamped i x 0.1 s with one decimal, e.g. row 37 reads "3.7".
        const double t = i * 0.1;
        SCOPED_TRACE (rows[i]);
        juce::StringArray fields;
        fields.addTokens (rows[i], ",", "");
        ASSERT_EQ (fields.size(), 5);
        EXPECT_EQ (fields[0], juce::String (t, 1));
        // Not measured before the windows fill: empty, never -70.
        EXPECT_EQ (fields[1].isEmpty(), t < 0.4 - 1e-9);
        // The short-term window is 3 s, so rows before 3.0 s stay empty.
        EXPECT_EQ (fields[2].isEmpty(), t < 3.0 - 1e-9);
        EXPECT_EQ (fields[3].isEmpty(), fields[1].isEmpty());
        EXPECT_EQ (fields[4].isEmpty(), fields[2].isEmpty());

        // Only rows whose 400 ms window lies inside one step are checked. Up to 5.0 s that is -16;
        // from 5.4 s the window 5.0 to 5.4 is all -26. A row like 5.2 mixes both steps and gets 0,
        // which means it is skipped.
        const double settled = t >= 0.5 && t <= 5.0 ? -16.0 : t >= 5.4 ? -26.0 : 0.0;
        if (settled != 0.0)
        {
            EXPECT_NEAR (fields[1].getDoubleValue(), settled, 0.051);
            // The output tolerance is about twice the source's, since it is read after the
            // render's gain is applied.
            EXPECT_NEAR (fields[3].getDoubleValue(), settled + gainDb, 0.11);
        }
        // From 8.0 s the 3 s short-term window (5.0 to 8.0 s) lies wholly in the -26 step.
        if (t >= 8.0)
        {
            EXPECT_NEAR (fields[4].getDoubleValue(), -26.0 + gainDb, 0.11);
        }
    }
    // No --plot-size was given, so this is the default size.
    EXPECT_EQ (pngSize (w.file ("plots/out.png")), std::make_pair (1200, 600));

    // A file name for the plot of a single input, at the size asked; existing files are kept
    // without --overwrite.
    const auto sized = runCli ("render steps.wav -o out2.wav --plot steps-plot.png --plot-size 800x450", w.folder);
    ASSERT_EQ (sized.exitCode, 0) << sized.err;
    EXPECT_EQ (pngSize (w.file ("steps-plot.png")), std::make_pair (800, 450));
    const auto again = runCli ("render steps.wav -o out3.wav --plot steps-plot.png", w.folder);
    // Exit code 1 marks this refusal; argument errors in the next test give 2.
    EXPECT_EQ (again.exitCode, 1);
    EXPECT_TRUE (again.err.contains ("already exists")) << again.err;
    // A rewrite without --plot-size would be 1200x600, so an unchanged 800x450 shows the file was
    // not replaced.
    EXPECT_EQ (pngSize (w.file ("steps-plot.png")), std::make_pair (800, 450));
}

TEST (CliTimeline, RefusesWhatCannotBeWritten)
{
    Workspace w;
    w.writeAudio ("a.wav", testsignals::toneSegments ({{-20.0, 1.0}}, 48000.0, 1), 48000.0, 16, juce::WavAudioFormat());
    // A second input is needed for the case with many inputs and one plot file.
    w.writeAudio ("b.wav", testsignals::toneSegments ({{-20.0, 1.0}}, 48000.0, 1), 48000.0, 16, juce::WavAudioFormat());
    // The output folder exists, so each case fails only on its own flaw and not on a missing -o
    // folder.
    w.folder.getChildFile ("out").createDirectory();
    struct Case
    {
        const char* catches;
        const char* arguments;
        const char* says;
    };
    const Case cases[] = {
        {"one plot file for many inputs", "a.wav b.wav --output-dir out --plot p.png", "one input only"},
        {"a missing timeline folder", "a.wav -o out/a.wav --timeline nowhere", "does not exist"},
        {"a missing plot folder", "a.wav -o out/a.wav --plot nowhere", "does not exist"},
        {"a size out of range", "a.wav -o out/a.wav --plot out --plot-size 100x50", "--plot-size"},
        {"a size that is not WxH", "a.wav -o out/a.wav --plot out --plot-size big", "--plot-size"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.catches);
        const auto r = runCli (juce::String ("render ") + c.arguments, w.folder);
        EXPECT_EQ (r.exitCode, 2);
        EXPECT_TRUE (r.err.contains (c.says)) << r.err;
        // Nothing may be written before the refusal: no audio, CSV or PNG in the output folder.
        EXPECT_EQ (w.folder.getChildFile ("out").getNumberOfChildFiles (juce::File::findFiles), 0);
    }
}
