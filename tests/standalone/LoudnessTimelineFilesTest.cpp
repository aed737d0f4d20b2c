// What the passes show an observer, and the loudness timeline as a table and as a plot.
#include "standalone/CheckedRender.h"
#include "standalone/LoudnessPlot.h"
#include "standalone/TimelineTable.h"
#include "support/Signals.h"
#include "support/Workspace.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <locale>

using namespace volantra;

namespace
{
using Rows = std::vector<LoudnessTimeline::Row>;

// Collects what an observer is shown.
struct Recorder
{
    // Starts with no channels and no samples and grows by each block handed to the observer, so
    // after a pass it holds the blocks joined in call order.
    juce::AudioBuffer<float> audio;
    int calls = 0;

    // The returned function captures this, so the Recorder must stay where it is and outlive the
    // pass that calls it.
    PassObserver observer()
    {
        return [this] (const juce::AudioBuffer<float>& block, int start, int count)
        {
            // Each call appends after what is already held: a first call with count 2048 leaves
            // 2048 samples, and a second with count 1000 writes from sample 2048 on, leaving 3048.
            const int at = audio.getNumSamples();
            // Keeping the existing content is what makes the buffer grow rather than start over;
            // the channel count follows the block.
            audio.setSize (block.getNumChannels(), at + count, true, true);
            for (int c = 0; c < block.getNumChannels(); ++c)
                audio.copyFrom (c, at, block, c, start, count);
            ++calls;
        };
    }
};

// A failed ASSERT here leaves only this helper, so the caller's next check still runs. Samples are
// compared exactly because the observer must see the very values, not close ones.
void expectSameAudio (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    ASSERT_EQ (a.getNumChannels(), b.getNumChannels());
    ASSERT_EQ (a.getNumSamples(), b.getNumSamples());
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            ASSERT_EQ (a.getSample (c, i), b.getSample (c, i)) << "channel " << c << ", sample " << i;
}

// Sets a comma-decimal locale for the scope (C and C++), as a user's environment may.
struct CommaLocale
{
    // Members initialise in declaration order, so the C locale's name and the C++ global locale
    // are saved before the setlocale call below changes them.
    std::string previousC = std::setlocale (LC_ALL, nullptr);
    std::locale previousCpp = std::locale();
    // Records whether the locale exists on this machine; when it does not, setlocale returns null
    // and the C locale is left unchanged.
    bool active = std::setlocale (LC_ALL, "de_DE.UTF-8") != nullptr;

    CommaLocale()
    {
        // The C++ global locale is switched only when the C switch succeeded, since constructing a
        // std::locale from a missing name throws.
        if (active)
            std::locale::global (std::locale ("de_DE.UTF-8"));
    }
    ~CommaLocale()
    {
        // Both locales are put back even when the switch failed, which then restores what was
        // already set.
        std::setlocale (LC_ALL, previousC.c_str());
        std::locale::global (previousCpp);
    }
};

// Pixels within a small distance of a colour.
int pixelsNear (const juce::Image& image, juce::Colour colour)
{
    int n = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            // The distance is the sum of the absolute red, green and blue differences, alpha
            // ignored. A pixel off by 10, 10 and 0 (20) counts; one off by 10, 10 and 5 (25) does
            // not, so blended edges mostly drop out.
            if (std::abs (p.getRed() - colour.getRed()) + std::abs (p.getGreen() - colour.getGreen()) +
                    std::abs (p.getBlue() - colour.getBlue()) <
                24)
                ++n;
        }
    return n;
}
} // namespace

TEST (PassObserver, SeesTheSourceAndTheWrittenAudioOnTheFilesTimeLine)
{
    // Block sizes that do and do not divide the file, and one shorter than the processor's delay.
    Workspace w;
    constexpr double rate = 44100.0;
    const auto source = testsignals::noise (0.05, 1.3, rate, 2, 9);
    const auto file = w.writeAudio ("noise.wav", source, rate, 32, juce::WavAudioFormat());
    // Block sizes that do and do not divide the file, and one shorter than the processor's delay.
    for (int blockSize : {2048, 1000, 64})
    {
        SCOPED_TRACE (blockSize);
        std::unique_ptr<juce::AudioFormatReader> reader (audioFormats().createReaderFor (file));
        AnalizeAudioProcessor analysis (ProcessorForm::headless);
        prepareForFile (analysis, *reader, blockSize);
        Recorder analysed;
        // The analysis observer must see exactly the source as read, so its joined blocks equal
        // the written signal even when a block is shorter than the delay.
        ASSERT_TRUE (runAnalysisPass (analysis, *reader, {}, blockSize, analysed.observer()).completed);
        expectSameAudio (analysed.audio, source);

        // A render that changes the audio (gain and limiter): the observer sees what is written.
        auto measured = analysis.results.load();
        // Reporting the source as 25 LU quieter than measured raises the gain the processor plans,
        // far enough that the limiter engages, as checked after the render.
        measured.programLoudness -= 25.0f;
        AnalizeAudioProcessor processor (ProcessorForm::headless);
        processor.setSourceMeasurement (measured);
        const auto output = w.file ("out.wav");
        // A JUCE file output stream appends to an existing file, so any earlier out.wav is removed
        // first.
        output.deleteFile();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (output.createOutputStream().release(), rate, 2, 32, {}, 0));
        // The same reader serves the render after the analysis pass, prepared again for this
        // processor.
        prepareForFile (processor, *reader, blockSize);
        Recorder rendered;
        ASSERT_TRUE (runRenderPass (processor, *reader, *writer, {}, blockSize, rendered.observer()).completed);
        // Destroying the writer finishes the WAV file before it is read back.
        writer.reset();
        ASSERT_TRUE (processor.plannedNormalization().limiterEngaged);
        std::unique_ptr<juce::AudioFormatReader> back (audioFormats().createReaderFor (output));
        juce::AudioBuffer<float> written (2, (int)back->lengthInSamples);
        back->read (&written, 0, written.getNumSamples(), 0, true, true);
        // The render observer sees the audio after gain and limiter, which is what the file holds,
        // sample for sample.
        expectSameAudio (rendered.audio, written);
    }
}

TEST (TimelineTable, CsvWithEmptyFieldsForWhatWasNotMeasured)
{
    // Each row is time, momentary and short-term loudness. -70 shows as an empty field, and values
    // print with one decimal: -20.04 becomes -20.0, -5.26 becomes -5.3 and -31.96 becomes -32.0.
    const Rows source{{0.1, -70.0f, -70.0f}, {0.4, -20.04f, -70.0f}, {3.0, -5.26f, -31.96f}};
    const Rows output{{0.1, -70.0f, -70.0f}, {0.4, -23.0f, -70.0f}, {3.0, -8.2f, 4.0f}};
    const juce::String expected = "time_s,source_momentary_lufs,source_short_term_lufs,output_momentary_lufs,"
                                  "output_short_term_lufs\n"
                                  "0.1,,,,\n"
                                  "0.4,-20.0,,-23.0,\n"
                                  "3.0,-5.3,-32.0,-8.2,4.0\n";
    {
        // Under a comma-decimal locale the text must be the same, so the numbers cannot come from
        // locale-aware formatting.
        CommaLocale comma;
        // A missing locale fails the test instead of skipping it, so the locale check is never
        // silently lost.
        ASSERT_TRUE (comma.active) << "de_DE.UTF-8 is not installed (scripts/install-deps makes it)";
        EXPECT_EQ (timelineCsv (source, output), expected);
    }
    // Run again after the scope restored the previous locale, the result is unchanged.
    EXPECT_EQ (timelineCsv (source, output), expected);

    // Nothing rendered (a dry run): the output's columns stay empty.
    EXPECT_EQ (timelineCsv ({{0.1, -70.0f, -70.0f}, {0.2, -18.0f, -70.0f}}, {}),
               "time_s,source_momentary_lufs,source_short_term_lufs,output_momentary_lufs,output_short_term_lufs\n"
               "0.1,,,,\n0.2,-18.0,,,\n");
}

TEST (LoudnessPlot, PngOfTheAskedSizeShowingBothProgrammesAndTheLimits)
{
    // A source with a step from -20 to -30 LUFS and an output 3 LU louder, as timelines.
    constexpr double rate = 48000.0;
    // Two six-second segments at -20 and -30 LUFS, each a 997 Hz tone in stereo.
    const auto audio = testsignals::toneSegments ({{-20.0, 6.0}, {-30.0, 6.0}}, rate, 2, 997.0);
    auto louder = audio;
    // 10^(3/20) is about 1.413 in amplitude, which is +3 dB, so every output reading sits 3 LU
    // above the source.
    louder.applyGain ((float)std::pow (10.0, 3.0 / 20.0));
    // Each buffer gets its own timeline, fed in a single call that covers all its samples.
    const auto timelineOf = [&] (const juce::AudioBuffer<float>& a)
    {
        LoudnessTimeline t;
        t.prepare (rate, juce::AudioChannelSet::stereo());
        t.process (a, 0, a.getNumSamples());
        return t.getRows();
    };
    const auto source = timelineOf (audio), output = timelineOf (louder);

    struct Case
    {
        int width, height;
    };
    for (const auto& size : {Case{1200, 600}, Case{640, 360}})
    {
        SCOPED_TRACE (juce::String (size.width) + "x" + juce::String (size.height));
        LoudnessPlotSpec spec;
        spec.width = size.width;
        spec.height = size.height;
        spec.title = "steps.wav";
        const auto png = encodePng (drawLoudnessPlot (source, output, spec));
        ASSERT_GT (png.getSize(), 8u);
        // The first eight bytes of any PNG are this signature.
        EXPECT_EQ (std::memcmp (png.getData(), "\x89PNG\r\n\x1a\n", 8), 0);
        // Decoding the bytes again shows the PNG is a whole image of the asked size.
        const auto image = juce::ImageFileFormat::loadFrom (png.getData(), png.getSize());
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), size.width);
        EXPECT_EQ (image.getHeight(), size.height);

        // Both short-term curves in their colours (the key's swatches alone are a few hundred pixels),
        // the target and the ceiling lines.
        const int swatch = 30 * 4;
        EXPECT_GT (pixelsNear (image, juce::Colour (0xff1f5fbf)), swatch + size.width / 3) << "source";
        EXPECT_GT (pixelsNear (image, juce::Colour (0xffd9480f)), swatch + size.width / 3) << "output";
        EXPECT_GT (pixelsNear (image, juce::Colour (0xff2b8a3e)), size.width / 4) << "target line";
        EXPECT_GT (pixelsNear (image, juce::Colour (0xffc92a2a)), size.width / 4) << "ceiling line";
    }

    // Without an output (nothing rendered) there is no output curve.
    const auto alone = drawLoudnessPlot (source, {}, LoudnessPlotSpec{});
    // At most 120 + 40 = 160 pixels are allowed, room for a swatch and a few stray pixels but not
    // for a curve across the plot.
    EXPECT_LT (pixelsNear (alone, juce::Colour (0xffd9480f)), 30 * 4 + 40);
}
