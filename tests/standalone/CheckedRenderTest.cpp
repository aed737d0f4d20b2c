// The checked render: passes that read back what they delivered and correct the next one.
#include "standalone/CheckedRender.h"
#include "metering/OversampledPeakMeter.h"
#include "support/LimiterCases.h"
#include "support/Signals.h"
#include "support/Workspace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

using namespace volantra;

namespace
{
constexpr double rate = 48000.0;

// A WAV file per pass in the workspace, read back from disk.
struct FileTargets
{
    const Workspace& workspace;
    int bits = 24;
    int made = 0;
    int failFromPass = 0; // no writer from this pass on (0: never)
    bool breakReadBack = false;

    RenderTarget operator() (int passNumber, juce::String& error)
    {
        ++made;
        RenderTarget target;
        if (failFromPass > 0 && passNumber >= failFromPass)
        {
            error = "no room for pass " + juce::String (passNumber);
            return target;
        }
        const auto file = workspace.file ("pass-" + juce::String (passNumber) + ".wav");
        file.deleteFile();
        juce::WavAudioFormat wav;
        target.writer.reset (wav.createWriterFor (file.createOutputStream().release(), rate, 2, bits, {}, 0));
        target.readBack = [file, this]
        {
            std::unique_ptr<juce::AudioFormatReader> reader;
            if (!breakReadBack)
                reader.reset (audioFormats().createReaderFor (file));
            return reader;
        };
        return target;
    }
};

void print (const CheckedRenderOutcome& checked)
{
    for (const auto& pass : checked.passes)
        std::printf ("  gain %+.3f dB, threshold %+.4f dBTP: delivered %+.4f dBTP, %.2f LUFS (aim %.2f)\n",
                     (double)pass.gainDb, (double)pass.thresholdDb, (double)pass.deliveredPeakDbtp,
                     (double)pass.deliveredLoudness, (double)checked.aimLufs);
}

std::unique_ptr<juce::AudioFormatReader> readerFor (const Workspace& w, const juce::AudioBuffer<float>& audio)
{
    const auto file = w.writeAudio ("source.wav", audio, rate, 32, juce::WavAudioFormat());
    return std::unique_ptr<juce::AudioFormatReader> (audioFormats().createReaderFor (file));
}

// Measures the source in the processor and sets targets and limiter settings (physical units).
void analyse (AnalizeAudioProcessor& p, juce::AudioFormatReader& reader, double targetLufs, double ceilingDbtp,
              float releaseSeconds = 0.05f, float kneeDb = 6.0f)
{
    prepareForFile (p, reader);
    ASSERT_TRUE (runAnalysisPass (p, reader).completed);
    p.setParameterValue (0, (float)((targetLufs + 30.0) / 18.0));
    p.setParameterValue (2, (float)((ceilingDbtp + 12.0) / 12.0));
    p.setParameterValue (3, (releaseSeconds - 0.025f) / 1.975f);
    p.setParameterValue (4, kneeDb / 10.0f);
}

// The target that puts the source's true peak overDb over the ceiling.
double targetFor (AnalizeAudioProcessor& p, double ceilingDbtp, double overDb)
{
    const auto source = p.results.load();
    return source.programLoudness + ceilingDbtp + overDb - source.maxTruePeak;
}
} // namespace

TEST (CheckedRender, OvershootIsRenderedAgainWithTheThresholdLowered)
{
    // Drums 12 dB over: the ratio lets about 0.12 dB through in the first pass. The second pass
    // lowers the threshold by that overshoot taken back through the ratio and lands under the
    // ceiling; every pass is reported with what it delivered.
    Workspace w;
    auto reader = readerFor (w, limitercases::make (limitercases::Material::drums, rate));
    AnalizeAudioProcessor p (ProcessorForm::headless);
    const double ceiling = -3.0;
    analyse (p, *reader, 0.0, ceiling);
    p.setParameterValue (0, (float)((targetFor (p, ceiling, 12.0) + 30.0) / 18.0));

    FileTargets targets{w};
    CheckedRenderOptions options;
    options.gainMayChange = false; // this case is about the threshold alone
    const auto checked = runCheckedRender (p, *reader, std::ref (targets), options);
    ASSERT_TRUE (checked.outcome.completed) << checked.outcome.error;
    print (checked);
    ASSERT_GE (checked.passes.size(), 2u);
    EXPECT_EQ (targets.made, (int)checked.passes.size());
    EXPECT_FLOAT_EQ (checked.ceilingDbtp, (float)ceiling);

    const auto& first = checked.passes[0];
    EXPECT_TRUE (first.limiterEngaged);
    EXPECT_EQ (first.correction.thresholdOffsetDb, 0.0f);
    EXPECT_GT (first.deliveredPeakDbtp, ceiling) << "the ratio lets part of a peak through";
    EXPECT_LT (first.deliveredPeakDbtp, ceiling + 12.0 / 100.0 + 0.1);

    const auto& second = checked.passes[1];
    const double overshoot = first.deliveredPeakDbtp - ceiling;
    EXPECT_NEAR (second.thresholdDb, ceiling - (overshoot + 0.1) / (1.0 - 1.0 / 100.0), 1.0e-4)
        << "the overshoot and the headroom, taken back through the ratio";
    EXPECT_EQ (second.gainDb, first.gainDb);

    const auto& last = checked.passes.back();
    EXPECT_LE (last.deliveredPeakDbtp, checked.ceilingDbtp);
    EXPECT_TRUE (checked.meetsCeiling);

    // The reported peak is the delivered file's, read back independently here.
    const auto lastFile = w.file ("pass-" + juce::String ((int)checked.passes.size()) + ".wav");
    std::unique_ptr<juce::AudioFormatReader> delivered (audioFormats().createReaderFor (lastFile));
    ASSERT_NE (delivered, nullptr);
    juce::AudioBuffer<float> audio (2, (int)delivered->lengthInSamples);
    delivered->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    EXPECT_EQ (OversampledPeakMeter::measureDbtp (audio), last.deliveredPeakDbtp);
    EXPECT_EQ (p.getRenderCorrection(), RenderCorrection{}) << "the correction belongs to the checked render only";
}

TEST (CheckedRender, LoudnessTakenByTheLimiterIsMadeUpByRaisingTheGain)
{
    // Tremolo pink noise 8 dB over: the limiter takes some loudness with it. The next pass raises the
    // gain by the shortfall and lowers the threshold by what the ratio lets through of that raise.
    Workspace w;
    auto reader = readerFor (w, limitercases::make (limitercases::Material::tremoloPink, rate));
    AnalizeAudioProcessor p (ProcessorForm::headless);
    const double ceiling = -6.0;
    analyse (p, *reader, 0.0, ceiling);
    const double target = targetFor (p, ceiling, 8.0);
    p.setParameterValue (0, (float)((target + 30.0) / 18.0));

    FileTargets targets{w};
    const auto checked = runCheckedRender (p, *reader, std::ref (targets));
    ASSERT_TRUE (checked.outcome.completed) << checked.outcome.error;
    print (checked);
    EXPECT_NEAR (checked.aimLufs, target, 1.0e-3);
    ASSERT_GE (checked.passes.size(), 2u);

    const auto& first = checked.passes[0];
    const double shortfall = checked.aimLufs - first.deliveredLoudness;
    ASSERT_GT (shortfall, 0.1) << "the case needs a limiter that costs loudness";
    const auto& second = checked.passes[1];
    EXPECT_NEAR (second.gainDb, first.gainDb + shortfall, 1.0e-3);
    const double overshoot = std::max (0.0, (double)first.deliveredPeakDbtp - ceiling);
    const double headroom = overshoot > 0.0 ? 0.1 : 0.0;
    EXPECT_NEAR (second.thresholdDb, ceiling - ((overshoot + headroom) / 0.99 + shortfall / 99.0), 1.0e-3);

    const auto& last = checked.passes.back();
    EXPECT_LT (std::abs (checked.aimLufs - last.deliveredLoudness), shortfall);
    EXPECT_LE (last.deliveredPeakDbtp, checked.ceilingDbtp);
    EXPECT_EQ (checked.meetsLoudness, std::abs (checked.aimLufs - last.deliveredLoudness) <= 0.1f);
}

TEST (CheckedRender, PassCountAndWhatIsReported)
{
    Workspace w;
    auto drums = readerFor (w, limitercases::make (limitercases::Material::drums, rate));
    const double ceiling = -3.0;

    {
        SCOPED_TRACE ("one pass only: still checked, and reported as missing the ceiling");
        AnalizeAudioProcessor p (ProcessorForm::headless);
        analyse (p, *drums, 0.0, ceiling);
        p.setParameterValue (0, (float)((targetFor (p, ceiling, 12.0) + 30.0) / 18.0));
        FileTargets targets{w};
        CheckedRenderOptions options;
        options.maxPasses = 1;
        const auto checked = runCheckedRender (p, *drums, std::ref (targets), options);
        ASSERT_TRUE (checked.outcome.completed);
        EXPECT_EQ (targets.made, 1);
        ASSERT_EQ (checked.passes.size(), 1u);
        EXPECT_FALSE (checked.meetsCeiling);
        EXPECT_FALSE (checked.normalised());
        // Drums 12 dB over the ceiling: their largest peak is taken down by 12 dB (1 - 1/R).
        EXPECT_NEAR (checked.passes[0].largestGainReductionDb, 12.0 * (1.0 - 1.0 / p.limiter.ratio), 1.0);
    }
    {
        SCOPED_TRACE ("without the limiter one pass meets both");
        auto quiet = readerFor (w, testsignals::sine (997.0, 0.1, 4.0, rate, 2));
        AnalizeAudioProcessor p (ProcessorForm::headless);
        analyse (p, *quiet, -23.0, -1.0);
        FileTargets targets{w};
        const auto checked = runCheckedRender (p, *quiet, std::ref (targets));
        ASSERT_TRUE (checked.outcome.completed);
        ASSERT_EQ (checked.passes.size(), 1u);
        EXPECT_FALSE (checked.passes[0].limiterEngaged);
        EXPECT_EQ (checked.passes[0].largestGainReductionDb, 0.0f);
        // A steady tone's loudness range is 0 LU: both ends at its loudness.
        EXPECT_NEAR (checked.passes[0].outputRangeLowLufs, -23.0f, 0.2f);
        EXPECT_NEAR (checked.passes[0].outputRangeHighLufs, -23.0f, 0.2f);
        EXPECT_TRUE (checked.normalised());
        EXPECT_NEAR (checked.passes[0].deliveredLoudness, -23.0, 0.1);
        // A 997 Hz sine's inter-sample peak is its amplitude: source peak moved by the gain.
        EXPECT_NEAR (checked.passes[0].deliveredPeakDbtp, 20.0 * std::log10 (0.1) + checked.passes[0].gainDb, 0.01);
    }
    {
        SCOPED_TRACE ("a destination that cannot be made ends the render with its reason");
        AnalizeAudioProcessor p (ProcessorForm::headless);
        analyse (p, *drums, 0.0, ceiling);
        p.setParameterValue (0, (float)((targetFor (p, ceiling, 12.0) + 30.0) / 18.0));
        FileTargets targets{w};
        targets.failFromPass = 2;
        const auto checked = runCheckedRender (p, *drums, std::ref (targets));
        EXPECT_FALSE (checked.outcome.completed);
        EXPECT_EQ (checked.outcome.error, "no room for pass 2");
        EXPECT_FALSE (checked.normalised());
    }
    {
        SCOPED_TRACE ("a delivery that does not read back is an error, never a success");
        AnalizeAudioProcessor p (ProcessorForm::headless);
        analyse (p, *drums, 0.0, ceiling);
        FileTargets targets{w};
        targets.breakReadBack = true;
        const auto checked = runCheckedRender (p, *drums, std::ref (targets));
        EXPECT_FALSE (checked.outcome.completed);
        EXPECT_TRUE (checked.passes.empty());
        EXPECT_FALSE (checked.normalised());
    }
}
