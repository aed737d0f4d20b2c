// The render command's checked passes as a user sees them: the passes in --json, --single-pass, and
// an output that misses the ceiling or the loudness reported as such with exit status 1.
#include "metering/OversampledPeakMeter.h"
#include "support/CliRunner.h"
#include "support/LimiterCases.h"
#include "support/ReadAudio.h"
#include "support/Workspace.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using clirunner::runCli;
constexpr double rate = 48000.0;

juce::AudioBuffer<float> readAll (const juce::File& f)
{
    return testaudio::readAudio (f);
}

// A steady tone with a few short clicks far above it: limiting the clicks costs no loudness.
juce::AudioBuffer<float> toneWithClicks()
{
    juce::AudioBuffer<float> b (2, (int)(6.0 * rate));
    for (int i = 0; i < b.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            b.setSample (c, i, (float)(0.05 * std::sin (2.0 * juce::MathConstants<double>::pi * 997.0 * i / rate)));
    for (double at : {1.0, 2.5, 4.0, 5.5})
        for (int c = 0; c < 2; ++c)
            b.setSample (c, (int)(at * rate), 0.9f);
    return b;
}
} // namespace

TEST (CliCheckedRender, SecondPassBringsTheOutputUnderTheCeiling)
{
    // The clicks sit about 20 dB over the ceiling at -18 LUFS: the ratio lets 0.2 dB through in the
    // first pass, the second lowers the threshold and meets both.
    Workspace w;
    w.writeAudio ("clicks.wav", toneWithClicks(), rate, 24, juce::WavAudioFormat());
    const auto r = runCli ("render clicks.wav -o out.wav --target -18 --ceiling -6 --json", w.folder);
    ASSERT_EQ (r.exitCode, 0) << r.err << r.out;
    const auto json = juce::JSON::parse (r.out);
    ASSERT_TRUE (json.isObject()) << r.out;
    EXPECT_TRUE ((bool)json["normalised"]);
    EXPECT_TRUE ((bool)json["meets_ceiling"]);
    EXPECT_TRUE ((bool)json["meets_loudness"]);
    const auto passes = json["passes"];
    ASSERT_EQ (passes.size(), 2) << r.out;
    EXPECT_GT ((double)passes[0]["true_peak_16x_dbtp"], -6.0);
    EXPECT_LT ((double)passes[1]["threshold_dbtp"], -6.0);
    EXPECT_LE ((double)passes[1]["true_peak_16x_dbtp"], -6.0);
    EXPECT_NEAR ((double)passes[1]["integrated_lufs"], -18.0, 0.1);

    // What is on disk is what the last pass reported.
    const double delivered = OversampledPeakMeter::measureDbtp (readAll (w.file ("out.wav")));
    EXPECT_LE (delivered, -6.0);
    EXPECT_NEAR (delivered, (double)json["true_peak_16x_dbtp"], 0.005);
}

TEST (CliCheckedRender, MissesAreWrittenButReportedWithExitOne)
{
    Workspace w;
    w.writeAudio ("clicks.wav", toneWithClicks(), rate, 24, juce::WavAudioFormat());
    w.writeAudio ("drums.wav", limitercases::make (limitercases::Material::drums, rate), rate, 24,
                  juce::WavAudioFormat());
    struct Case
    {
        const char* catches;
        const char* arguments;
        int passes;
        bool meetsCeiling, meetsLoudness;
        const char* said;
    };
    const Case cases[] = {
        {"one pass leaves the ratio's overshoot and the loudness the limiter took",
         "clicks.wav -o a.wav --target -18 --ceiling -6 --single-pass", 1, false, false, "over the -6.0 dBTP ceiling"},
        {"drums pressed 15 dB into the limiter lose more loudness than three passes make up",
         "drums.wav -o b.wav --target -12 --ceiling -9", 3, true, false, "integrated loudness is"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.catches);
        for (const bool json : {false, true})
        {
            const auto r =
                runCli (juce::String ("render ") + c.arguments + " --overwrite" + (json ? " --json" : ""), w.folder);
            EXPECT_EQ (r.exitCode, 1) << r.err;
            EXPECT_TRUE (r.err.contains ("not normalised")) << r.err;
            EXPECT_TRUE (r.err.contains (c.said)) << r.err;
            if (json)
            {
                const auto o = juce::JSON::parse (r.out);
                ASSERT_TRUE (o.isObject()) << r.out;
                EXPECT_FALSE ((bool)o["normalised"]);
                EXPECT_EQ ((bool)o["meets_ceiling"], c.meetsCeiling);
                EXPECT_EQ ((bool)o["meets_loudness"], c.meetsLoudness) << r.out;
                EXPECT_EQ (o["passes"].size(), c.passes);
            }
            else
            {
                EXPECT_TRUE (r.out.contains ("NOT normalised")) << r.out;
                EXPECT_FALSE (r.out.contains ("Normalised:")) << r.out;
            }
        }
    }
    // The best effort is there to inspect.
    EXPECT_TRUE (w.file ("a.wav").existsAsFile());
    EXPECT_TRUE (w.file ("b.wav").existsAsFile());
    // Only the published outputs remain: no pass leaves its hidden file behind.
    EXPECT_EQ (w.folder.getNumberOfChildFiles (juce::File::findFiles, "*.partial-*"), 0);
}
