// Album gain through the shared passes, checked against libebur128: the set's loudness is that of
// the files played one after another, and after rendering with one gain the files keep their level
// differences and the set meets the target, while each file stays under the ceiling.
#include "standalone/AlbumPass.h"
#include "standalone/CheckedRender.h"
#include "support/Libebur128.h"
#include "support/ProgrammeMaterial.h"
#include "support/ReadAudio.h"
#include "support/Workspace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace volantra;

namespace
{
constexpr double rate = 48000.0;
constexpr float targetLufs = -23.0f;

// Programme material scaled to a loudness by libebur128.
juce::AudioBuffer<float> trackAt (material::Kind kind, double seconds, juce::int64 seed, double lufs)
{
    auto audio = material::make (kind, rate, 2, seconds, seed);
    audio.applyGain ((float)std::pow (10.0, (lufs - reference::libebur128Integrated (audio, rate)) / 20.0));
    return audio;
}

struct Rendered
{
    CheckedRenderOutcome checked;
    juce::AudioBuffer<float> audio;
};

Rendered renderWithAlbumGain (const juce::File& source, const juce::File& output, const AlbumTrack& track,
                              const LoudnessResults& album, float ceilingDbtp)
{
    AnalizeAudioProcessor processor (ProcessorForm::headless);
    NormalizationParameters parameters;
    parameters.programLoudnessTarget = (targetLufs + 30.0f) / 18.0f;
    parameters.maxTruePeakTarget = (ceilingDbtp + 12.0f) / 12.0f;
    processor.setNormalizationParameters (parameters);
    processor.setSourceMeasurement (track.results);

    CheckedRenderOptions options;
    options.gainMayChange = false;
    const auto correction = albumGainCorrection (track.results, album, parameters);
    EXPECT_TRUE (correction.has_value());
    options.firstCorrection = correction.value_or (RenderCorrection{});

    std::unique_ptr<juce::AudioFormatReader> reader (audioFormats().createReaderFor (source));
    auto targets = [&] (int, juce::String&)
    {
        RenderTarget target;
        output.deleteFile();
        juce::WavAudioFormat wav;
        target.writer.reset (wav.createWriterFor (output.createOutputStream().release(), rate, 2, 32, {}, 0));
        target.readBack = [&]
        { return std::unique_ptr<juce::AudioFormatReader> (audioFormats().createReaderFor (output)); };
        return target;
    };
    Rendered r;
    r.checked = runCheckedRender (processor, *reader, targets, options);
    r.audio = testaudio::readAudio (output);
    return r;
}
} // namespace

TEST (AlbumReference, OneGainKeepsTheDifferencesAndTheSetMeetsTheTarget)
{
    struct Case
    {
        const char* catches;
        double loudLufs, quietLufs; // the two source files, by libebur128
        // The ceiling this far under the loud file's peak after the set's gain, so that its own peaks
        // engage its limiter (and not the quiet file's); 0: a ceiling of -1 dBTP that neither reaches.
        float ceilingUnderLoudPeakDb;
    };
    const Case cases[] = {
        {"one gain for all, lowering, no limiter", -14.0, -20.0, 0.0f},
        {"one gain for all, raising; the loud file's own peaks engage its limiter only", -25.0, -31.0, 1.0f},
    };
    Workspace w;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.catches);
        const std::vector<juce::AudioBuffer<float>> sources{trackAt (material::Kind::music, 24.0, 7, c.loudLufs),
                                                            trackAt (material::Kind::speech, 17.0, 8, c.quietLufs)};
        std::vector<juce::File> files;
        for (size_t i = 0; i < sources.size(); ++i)
            files.push_back (
                w.writeAudio ("track" + juce::String ((int)i) + ".wav", sources[i], rate, 32, juce::WavAudioFormat()));

        const auto analysis = runAlbumAnalysis (
            files.size(), [&] (size_t index, juce::String&)
            { return std::unique_ptr<juce::AudioFormatReader> (audioFormats().createReaderFor (files[index])); });
        ASSERT_FALSE (analysis.cancelled);
        for (const auto& track : analysis.tracks)
            ASSERT_TRUE (track.outcome.completed) << track.outcome.error;

        // The set's loudness is libebur128's over the two files played one after the other (it gates
        // its own blocks, some of which straddle the join), not the mean of the files' values.
        const double concatenated = reference::libebur128Integrated ({&sources[0], &sources[1]}, rate);
        EXPECT_NEAR (analysis.album.programLoudness, concatenated, 0.05);
        const double meanOfFiles = (c.loudLufs + c.quietLufs) / 2.0;
        ASSERT_GT (std::abs (concatenated - meanOfFiles), 0.5) << "the fixture must tell the two apart";
        EXPECT_NEAR (analysis.tracks[0].results.programLoudness, c.loudLufs, 0.05);
        EXPECT_NEAR (analysis.tracks[1].results.programLoudness, c.quietLufs, 0.05);
        EXPECT_EQ (analysis.album.maxTruePeak,
                   std::max (analysis.tracks[0].results.maxTruePeak, analysis.tracks[1].results.maxTruePeak));

        const float albumGainDb = targetLufs - analysis.album.programLoudness;
        const float loudPeak = analysis.tracks[0].results.maxTruePeak + albumGainDb;
        const float quietPeak = analysis.tracks[1].results.maxTruePeak + albumGainDb;
        const float ceilingDbtp = c.ceilingUnderLoudPeakDb > 0.0f ? loudPeak - c.ceilingUnderLoudPeakDb : -1.0f;
        ASSERT_LT (quietPeak, ceilingDbtp - 0.5f) << "the quiet file must not reach the ceiling";
        ASSERT_EQ (loudPeak > ceilingDbtp, c.ceilingUnderLoudPeakDb > 0.0f);

        std::vector<Rendered> rendered;
        for (size_t i = 0; i < files.size(); ++i)
            rendered.push_back (renderWithAlbumGain (files[i], w.file ("out" + juce::String ((int)i) + ".wav"),
                                                     analysis.tracks[i], analysis.album, ceilingDbtp));

        for (size_t i = 0; i < rendered.size(); ++i)
        {
            SCOPED_TRACE ("file " + juce::String ((int)i));
            const auto& checked = rendered[i].checked;
            ASSERT_TRUE (checked.outcome.completed) << checked.outcome.error;
            // Every pass, correcting ones included, runs with the set's gain; only the threshold moves.
            for (const auto& pass : checked.passes)
                EXPECT_NEAR (pass.gainDb, albumGainDb, 1.0e-3);
            EXPECT_TRUE (checked.meetsCeiling);
            EXPECT_LE (checked.passes.back().deliveredPeakDbtp, checked.ceilingDbtp);
            // The file aims at its own loudness moved by the set's gain.
            EXPECT_NEAR (checked.aimLufs, analysis.tracks[i].results.programLoudness + albumGainDb, 1.0e-3);
        }
        const bool limits = c.ceilingUnderLoudPeakDb > 0.0f;
        EXPECT_EQ (rendered[0].checked.passes.front().limiterEngaged, limits);
        EXPECT_FALSE (rendered[1].checked.passes.front().limiterEngaged) << "engaged by another file's peak";

        const double loudOut = reference::libebur128Integrated (rendered[0].audio, rate);
        const double quietOut = reference::libebur128Integrated (rendered[1].audio, rate);
        EXPECT_NEAR (quietOut, c.quietLufs + albumGainDb, 0.1) << "the quiet file moves by the set's gain";
        if (!limits)
        {
            EXPECT_NEAR (loudOut - quietOut, c.loudLufs - c.quietLufs, 0.1) << "the files keep their difference";
            const double set = reference::libebur128Integrated ({&rendered[0].audio, &rendered[1].audio}, rate);
            EXPECT_NEAR (set, targetLufs, 0.1) << "the set as one programme meets the target";
        }
        else
        {
            // Its limiter costs the loud file some loudness, which no pass may make up with gain: the
            // render says by how much the file missed its aim, as libebur128 sees it.
            const auto& loud = rendered[0].checked;
            const double reportedShortfall = loud.aimLufs - loud.passes.back().deliveredLoudness;
            EXPECT_GT (reportedShortfall, 0.0);
            EXPECT_NEAR (loudOut, c.loudLufs + albumGainDb - reportedShortfall, 0.1);
        }
    }
}
