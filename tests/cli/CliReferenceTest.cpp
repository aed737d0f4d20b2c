// Cross-checks of the command-line tool against independent tools: ffmpeg's ebur128 filter for the
// loudness range (it also evaluates short-term loudness at 10 Hz), and sox for an oversampled check
// of the limiter's output.
#include "support/ProgrammeMaterial.h"
#include "support/Shell.h"
#include "support/TruePeakSignals.h"
#include "support/Workspace.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
// The value after "label:" in the last summary of ffmpeg's ebur128 filter.
double ffmpegSummaryValue (const juce::String& log, const juce::String& label)
{
    // Only the text after the last "Summary:" is used, so the per-frame lines printed earlier
    // never match the label.
    const auto summary = log.fromLastOccurrenceOf ("Summary:", false, false);
    // getDoubleValue reads the leading number and ignores the unit: "  -23.0 LUFS" gives -23.0.
    return summary.fromFirstOccurrenceOf (label + ":", false, false).trim().getDoubleValue();
}

// stderr is discarded so that only stdout reaches the JSON parser; callers check isObject on the
// result.
juce::var cliJson (const juce::String& arguments)
{
    return juce::JSON::parse (
        testshell::output (juce::String (VOLANTRA_CLI_PATH).quoted ('\'') + " " + arguments + " 2>/dev/null"));
}
} // namespace

TEST (CliReference, LoudnessRangeAndIntegratedAgreeWithFfmpeg)
{
    // These comparisons need ffmpeg on the PATH; without it the test is skipped rather than
    // failed.
    if (testshell::output ("command -v ffmpeg").isEmpty())
        GTEST_SKIP() << "ffmpeg is not installed";

    Workspace w;
    struct Case
    {
        material::Kind kind;
        double rate;
        int channels;
    };
    const Case cases[] = {
        {material::Kind::speech, 48000.0, 2},    {material::Kind::music, 44100.0, 2},
        {material::Kind::slowNoise, 48000.0, 1}, {material::Kind::gaps, 32000.0, 2},
        {material::Kind::music, 96000.0, 2},
    };
    int index = 0;
    for (const auto& c : cases)
    {
        const auto name = juce::String (material::name (c.kind)) + "_" + juce::String ((int)c.rate) + ".wav";
        SCOPED_TRACE (name);
        const auto file = w.writeAudio (name, material::make (c.kind, c.rate, c.channels, 40.0, 100 + index++), c.rate,
                                        32, juce::WavAudioFormat());

        // analyze returns an array with one result per file; [0] is the only file given.
        const auto ours = cliJson ("analyze --json " + file.getFullPathName().quoted ('\''))[0];
        ASSERT_TRUE (ours.isObject());
        const auto log = testshell::output ("ffmpeg -hide_banner -nostats -i " + file.getFullPathName().quoted ('\'') +
                                            " -af ebur128 -f null - 2>&1");
        ASSERT_TRUE (log.contains ("Summary:")) << log.getLastCharacters (500);

        // Half an LU of tolerance for the loudness range.
        EXPECT_NEAR ((double)ours["loudness_range_lu"], ffmpegSummaryValue (log, "LRA"), 0.5);
        // ffmpeg prints the integrated value to 0.1.
        EXPECT_NEAR ((double)ours["integrated_lufs"], ffmpegSummaryValue (log, "I"), 0.15);
    }
}

TEST (CliReference, LimitedOutputStaysUnderTheCeilingWhenOversampled16Times)
{
    if (testshell::output ("command -v sox").isEmpty())
        GTEST_SKIP() << "sox is not installed";

    Workspace w;
    const double rate = 48000.0;
    // Plucked notes, three times over (a short-term maximum needs 3 s), scaled to a sane level.
    const auto notes = testsignals::pluckedNotes (rate, 2);
    juce::AudioBuffer<float> plucks (2, notes.getNumSamples() * 3);
    for (int k = 0; k < 3; ++k)
        for (int c = 0; c < 2; ++c)
            plucks.copyFrom (c, k * notes.getNumSamples(), notes, c, 0, notes.getNumSamples());
    // Scales the three repeats together so that their largest sample magnitude is 0.5.
    plucks.applyGain (0.5f / plucks.getMagnitude (0, plucks.getNumSamples()));
    const auto file = w.writeAudio ("plucks.wav", plucks, rate, 32, juce::WavAudioFormat());
    const auto source = cliJson ("analyze --json " + file.getFullPathName().quoted ('\''))[0];
    const double sourcePeak = source["max_true_peak_dbtp"];
    const double sourceLoudness = source["integrated_lufs"];

    double worstOurs = -100.0, worstOversampled = -100.0;
    for (double overDb : {6.0, 12.0, 20.0})
    {
        // The target that carries the true peak overDb above a -1 dBTP ceiling.
        const double target = juce::jlimit (-30.0, -12.0, sourceLoudness + (-1.0 + overDb - sourcePeak));
        // The overshoot that the clamped target really asks for; in the example, -12 + 20 - 6 + 1
        // = 3 dB.
        const double actualOver = target - sourceLoudness + sourcePeak + 1.0;
        for (const char* release : {"0.025", "2"})
            for (const char* knee : {"0", "10"})
            {
                SCOPED_TRACE (juce::String (overDb) + " dB over, release " + release + ", knee " + knee);
                const auto out = w.folder.getChildFile ("out.wav");
                const auto r =
                    cliJson ("render " + file.getFullPathName().quoted ('\'') + " -o " +
                             out.getFullPathName().quoted ('\'') + " --overwrite --json --ceiling -1 --target " +
                             juce::String (target, 3) + " --release " + release + " --knee " + knee);
                ASSERT_TRUE (r.isObject());
                EXPECT_TRUE ((bool)r["limiter_engaged"]) << juce::JSON::toString (r, true) << " target " << target;
                const double ours = r["output_measurements"]["max_true_peak_dbtp"];
                // The allowance grows with the overshoot: 3 dB over allows up to -1 + 0.03 + 0.05
                // = -0.92 dBTP.
                EXPECT_LE (ours, -1.0 + actualOver / 100.0 + 0.05);
                worstOurs = std::max (worstOurs, ours + 1.0 - actualOver / 100.0);

                // 16x oversampled sample peak: 4x estimators under-read inter-sample peaks a little.
                const auto stats =
                    testshell::output ("sox " + out.getFullPathName().quoted ('\'') + " -r 768000 -n stats 2>&1");
                const double oversampled =
                    stats.fromFirstOccurrenceOf ("Pk lev dB", false, false).trim().getDoubleValue();
                EXPECT_LE (oversampled, -1.0 + actualOver / 100.0 + 0.5) << stats;
                worstOversampled = std::max (worstOversampled, oversampled + 1.0 - actualOver / 100.0);
            }
    }
    // The worst margins are printed for information only; the assertions are in the loop.
    std::printf ("worst overshoot over ceiling + d/100: %.3f dB by our meter, %.3f dB 16x oversampled\n", worstOurs,
                 worstOversampled);
}
