// The limiter's table through the checked render: every delivered file stays at or under the ceiling
// by the 16x reference and by ffmpeg's ebur128 true peak (4x, its own resampler); sox's 16x
// resampling is printed beside them as a third opinion.
#include "metering/OversampledPeakMeter.h"
#include "standalone/CheckedRender.h"
#include "support/LimiterCases.h"
#include "support/Shell.h"
#include "support/Workspace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>

using namespace volantra;

namespace
{
// sox is asked for 16 times this rate, 768000 Hz, so the material and the third meter share one
// base rate.
constexpr double rate = 48000.0;
constexpr double ceilingDbtp = -1.0;
constexpr double targetLufs = -23.0;

// ffmpeg's ebur128 filter with its true-peak meter: the "Peak:" of the summary's true-peak section.
double ffmpegTruePeakDbtp (const juce::File& file)
{
    // The ebur128 summary goes to stderr, hence 2>&1; "-f null -" decodes the whole file without
    // writing anything.
    const auto log = testshell::output ("ffmpeg -hide_banner -nostats -i " + file.getFullPathName().quoted ('\'') +
                                        " -af ebur128=peak=true -f null - 2>&1");
    // Only the text after the last "True peak:" is read, so the summary's figure is used. When it
    // is absent the result is NaN, and the EXPECT_LE on it fails instead of passing.
    const auto section = log.fromLastOccurrenceOf ("True peak:", false, false);
    if (section.isEmpty())
        return std::numeric_limits<double>::quiet_NaN();
    return section.fromFirstOccurrenceOf ("Peak:", false, false).trim().getDoubleValue();
}

// sox resampled to 16 times the rate (its default high-quality resampler), then the sample peak.
double soxSixteenTimesDbtp (const juce::File& file)
{
    // stats also reports on stderr; the first number after "Pk lev dB" is the one kept.
    const auto stats = testshell::output ("sox " + file.getFullPathName().quoted ('\'') + " -r " +
                                          juce::String ((int)rate * 16) + " -n stats 2>&1");
    return stats.fromFirstOccurrenceOf ("Pk lev dB", false, false).trim().getDoubleValue();
}
} // namespace

TEST (CheckedRenderReference, DeliveredFilesStayUnderTheCeiling)
{
    // Both external meters are required, so the test is skipped, not failed, when either tool is
    // missing.
    if (testshell::output ("command -v ffmpeg").isEmpty() || testshell::output ("command -v sox").isEmpty())
        GTEST_SKIP() << "ffmpeg or sox is not installed";

    Workspace w;
    // Starting at -100 dB lets the first row's margin replace each worst value.
    double worst16x = -100.0, worstFfmpeg = -100.0, worstSox = -100.0;
    int index = 0;
    for (const auto& row : limitercases::rows())
    {
        const auto description = limitercases::describe (row);
        SCOPED_TRACE (description);
        const auto material = limitercases::make (row.material, rate);
        const auto source = w.writeAudio ("source.wav", material, rate, 32, juce::WavAudioFormat());
        std::unique_ptr<juce::AudioFormatReader> reader (audioFormats().createReaderFor (source));
        ASSERT_NE (reader, nullptr);

        // The measurement that makes the plan's gain put the peaks row.overDb over the ceiling.
        AnalizeAudioProcessor analysis (ProcessorForm::headless);
        prepareForFile (analysis, *reader);
        ASSERT_TRUE (runAnalysisPass (analysis, *reader).completed);
        auto measured = analysis.results.load();
        // Worked example: with a ceiling of -1, overDb 3 and a material peak of -6 dBTP, the gain
        // is 8 dB, which puts the peaks at +2 dBTP, 3 dB over.
        const double gainDb = ceilingDbtp + row.overDb - OversampledPeakMeter::measureDbtp (material);
        // Setting the loudness to target minus gain (-23 - 8 = -31 LUFS in the example) makes the
        // planned gain come out as gainDb, which the EXPECT_NEAR below checks.
        measured.programLoudness = (float)(targetLufs - gainDb);

        AnalizeAudioProcessor p (ProcessorForm::headless);
        // Parameters take normalised values: the target maps -30..-12 LUFS (-23 gives 0.389), the
        // ceiling maps -12..0 dBTP (-1 gives 0.917), the release maps 0.025..2 s and the knee maps
        // 0..10 dB.
        p.setParameterValue (0, (float)((targetLufs + 30.0) / 18.0));
        p.setParameterValue (2, (float)((ceilingDbtp + 12.0) / 12.0));
        p.setParameterValue (3, (row.releaseSeconds - 0.025f) / 1.975f);
        p.setParameterValue (4, row.kneeDb / 10.0f);
        p.setSourceMeasurement (measured);

        const auto output = w.file ("delivered-" + juce::String (index++) + ".wav");
        // Each pass rewrites the same file, deleting it first, and its readBack reopens that file,
        // so the last pass is what ffmpeg and sox measure.
        auto targets = [&] (int, juce::String&)
        {
            RenderTarget target;
            output.deleteFile();
            juce::WavAudioFormat wav;
            target.writer.reset (wav.createWriterFor (output.createOutputStream().release(), rate,
                                                      (unsigned)material.getNumChannels(), 24, {}, 0));
            target.readBack = [&]
            { return std::unique_ptr<juce::AudioFormatReader> (audioFormats().createReaderFor (output)); };
            return target;
        };
        const auto checked = runCheckedRender (p, *reader, targets);
        ASSERT_TRUE (checked.outcome.completed) << checked.outcome.error;
        // Every row puts peaks over the ceiling, so a first pass without limiting means the plan's
        // gain was wrong.
        ASSERT_TRUE (checked.passes.front().limiterEngaged);
        EXPECT_NEAR (checked.passes.front().gainDb, gainDb, 0.01);

        const double ours = checked.passes.back().deliveredPeakDbtp;
        const double ffmpeg = ffmpegTruePeakDbtp (output);
        const double sox = soxSixteenTimesDbtp (output);
        EXPECT_TRUE (checked.meetsCeiling);
        EXPECT_NEAR (checked.ceilingDbtp, ceilingDbtp, 1.0e-5); // as the parameter holds it
        EXPECT_LE (ours, checked.ceilingDbtp);
        // ffmpeg prints the peak to 0.1 dB, so no slack is given.
        EXPECT_LE (ffmpeg, ceilingDbtp); // printed to 0.1 dB
        EXPECT_LE (sox, ceilingDbtp + 0.05) << "sox's resampler differs from ours near the Nyquist frequency";
        worst16x = std::max (worst16x, ours - ceilingDbtp);
        worstFfmpeg = std::max (worstFfmpeg, ffmpeg - ceilingDbtp);
        worstSox = std::max (worstSox, sox - ceilingDbtp);
        std::printf ("%-60s %d pass(es): 16x %+.3f, ffmpeg %+.1f, sox 16x %+.2f dBTP\n", description.toRawUTF8(),
                     (int)checked.passes.size(), ours, ffmpeg, sox);
    }
    std::printf ("worst over the ceiling: 16x reference %+.3f dB, ffmpeg ebur128 %+.1f dB, sox 16x %+.2f dB\n",
                 worst16x, worstFfmpeg, worstSox);
}
