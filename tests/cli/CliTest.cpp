// The command-line tool, run as a user runs it: real files in a temporary folder, exit codes,
// stdout and stderr.
#include "support/CliRunner.h"
#include "support/Signals.h"
#include "support/Workspace.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace
{
using clirunner::runCli;
using clirunner::runShell;

// A fresh manager with the basic formats is built per call. The result is null when no registered
// format can read the file.
std::unique_ptr<juce::AudioFormatReader> openReader (const juce::File& f)
{
    juce::AudioFormatManager m;
    m.registerBasicFormats();
    // Ownership of the created reader passes to the returned unique_ptr.
    return std::unique_ptr<juce::AudioFormatReader> (m.createReaderFor (f));
}

// Reads a whole file as float, sized to the reader's channels and length. The reader is not
// null-checked, so callers pass only files known to be readable.
juce::AudioBuffer<float> readAll (const juce::File& f)
{
    auto reader = openReader (f);
    juce::AudioBuffer<float> b ((int)reader->numChannels, (int)reader->lengthInSamples);
    // The read starts at sample 0 of the file and fills the buffer from its start.
    reader->read (&b, 0, b.getNumSamples(), 0, true, true);
    return b;
}

// Builds the test programme: half the duration at -14 LUFS, then half at -24 LUFS, at 330 Hz, with
// seed-3 noise summed into every channel.
juce::AudioBuffer<float> programme (double rate, int channels, double seconds = 8.0)
{
    auto tone = testsignals::toneSegments ({{-14.0, seconds / 2}, {-24.0, seconds / 2}}, rate, channels, 330.0);
    auto hiss = testsignals::noise (0.03, seconds, rate, channels, 3);
    for (int c = 0; c < channels; ++c)
        tone.addFrom (c, 0, hiss, c, 0, std::min (tone.getNumSamples(), hiss.getNumSamples()));
    return tone;
}
} // namespace

// The same ten-second -23 LUFS tone is written as WAV, AIFF, FLAC and Ogg. Each JSON record is
// checked, and then the human-readable table.
TEST (CliAnalyze, ReadsEveryFormatAndReportsTheFiveValues)
{
    Workspace w;
    const auto audio = testsignals::toneSegments ({{-23.0, 10.0}}, 48000.0, 2);
    w.writeAudio ("tone.wav", audio, 48000.0, 24, juce::WavAudioFormat());
    w.writeAudio ("tone.aiff", audio, 48000.0, 16, juce::AiffAudioFormat());
    w.writeAudio ("tone.flac", audio, 48000.0, 24, juce::FlacAudioFormat());
    w.writeAudio ("tone.ogg", audio, 48000.0, 16, juce::OggVorbisAudioFormat());

    const auto r = runCli ("analyze --json tone.wav tone.aiff tone.flac tone.ogg", w.folder);
    ASSERT_EQ (r.exitCode, 0) << r.err;
    const auto json = juce::JSON::parse (r.out);
    ASSERT_TRUE (json.isArray()) << r.out;
    ASSERT_EQ (json.size(), 4);
    // Each record is identified through its own "file" field for tracing. The expected values are
    // the same for all four formats.
    for (int i = 0; i < 4; ++i)
    {
        const auto& o = json[i];
        SCOPED_TRACE (o["file"].toString());
        EXPECT_EQ ((int)o["sample_rate"], 48000);
        EXPECT_EQ ((int)o["channels"], 2);
        EXPECT_NEAR ((double)o["duration_seconds"], 10.0, 1e-3);
        EXPECT_NEAR ((double)o["integrated_lufs"], -23.0, 0.1);
        EXPECT_NEAR ((double)o["max_momentary_lufs"], -23.0, 0.1);
        EXPECT_NEAR ((double)o["max_short_term_lufs"], -23.0, 0.1);
        // A steady tone gives a loudness range of zero.
        EXPECT_NEAR ((double)o["loudness_range_lu"], 0.0, 0.1);
        // Vorbis is lossy: its true peak may move by a decibel or so.
        EXPECT_NEAR ((double)o["max_true_peak_dbtp"], -23.0, o["file"].toString().endsWith (".ogg") ? 1.5 : 0.3);
    }

    // Without --json the tool prints a table, with loudness shown to one decimal.
    const auto table = runCli ("analyze tone.wav", w.folder);
    EXPECT_EQ (table.exitCode, 0);
    EXPECT_TRUE (table.out.contains ("Integrated loudness")) << table.out;
    EXPECT_TRUE (table.out.contains ("-23.0 LUFS")) << table.out;
}

// One second of silence: no value can be measured, so all five values must come out as JSON null.
TEST (CliAnalyze, NothingMeasuredIsNullNotANumber)
{
    Workspace w;
    juce::AudioBuffer<float> silence (2, 48000);
    silence.clear();
    w.writeAudio ("silence.wav", silence, 48000.0, 16, juce::WavAudioFormat());
    const auto r = runCli ("analyze --json silence.wav", w.folder);
    ASSERT_EQ (r.exitCode, 0) << r.err;
    const auto o = juce::JSON::parse (r.out)[0];
    for (auto* key :
         {"integrated_lufs", "max_momentary_lufs", "max_short_term_lufs", "loudness_range_lu", "max_true_peak_dbtp"})
        EXPECT_TRUE (o[key].isVoid()) << key << " in " << r.out;
    // The raw text is checked too, so the value must be a literal null, not a string or a
    // non-finite token.
    EXPECT_TRUE (r.out.contains ("\"integrated_lufs\": null"));
}

// One readable file sits among five bad ones. Only the good file appears in the JSON, and each bad
// file gets exactly one stderr line, in argument order.
TEST (CliAnalyze, BadFilesFailAloneWithAOneLineReason)
{
    Workspace w;
    // The good file is three seconds of mono at 44.1 kHz.
    w.writeAudio ("good.wav", programme (44100.0, 1, 3.0), 44100.0, 16, juce::WavAudioFormat());
    w.file ("text.wav").replaceWithText ("this is not audio");
    // A zero-length buffer gives a WAV file with a header but no samples.
    juce::AudioBuffer<float> empty (2, 0);
    w.writeAudio ("empty.wav", empty, 48000.0, 16, juce::WavAudioFormat());
    // A seven-channel file and a 6 kHz file (below) are both readable, yet must be refused with a
    // reason naming the channel count or the sample rate.
    w.writeAudio ("seven.wav", programme (48000.0, 7, 1.0), 48000.0, 16, juce::WavAudioFormat());
    w.writeAudio ("low.wav", programme (6000.0, 1, 1.0), 6000.0, 16, juce::WavAudioFormat());

    const auto r = runCli ("analyze --json text.wav missing.wav good.wav empty.wav seven.wav low.wav", w.folder);
    // A single bad file makes the exit code non-zero even though good.wav was measured.
    EXPECT_NE (r.exitCode, 0);
    const auto json = juce::JSON::parse (r.out);
    ASSERT_EQ (json.size(), 1) << r.out;
    EXPECT_EQ (json[0]["file"].toString(), "good.wav");

    juce::StringArray lines;
    lines.addLines (r.err.trim());
    ASSERT_EQ (lines.size(), 5) << r.err;
    const char* expectations[][2] = {{"text.wav", "not a readable audio file"},
                                     {"missing.wav", "no such file"},
                                     {"empty.wav", "no audio"},
                                     {"seven.wav", "7 channels"},
                                     {"low.wav", "sample rate"}};
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_TRUE (lines[i].contains (expectations[i][0])) << lines[i];
        EXPECT_TRUE (lines[i].contains (expectations[i][1])) << lines[i];
    }
}

// Renders three inputs of different rate, channel count, depth and container. The output must be a
// WAV file with the same rate, channels, depth and sample format, aligned sample for sample with
// the input times the gain.
TEST (CliRender, OutputIsAlignedSameLengthAndFormat)
{
    struct Case
    {
        const char* name;
        double rate;
        int channels;
        int bits;
        bool asFloat;
    };
    // The FLAC input is 24-bit mono, and the 32-bit WAV is six-channel float.
    const Case cases[] = {
        {"in16.wav", 44100.0, 2, 16, false},
        {"in24.flac", 48000.0, 1, 24, false},
        {"in32f.wav", 96000.0, 6, 32, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Workspace w;
        const auto input = programme (c.rate, c.channels, 6.0);
        if (juce::String (c.name).endsWith (".flac"))
            w.writeAudio (c.name, input, c.rate, c.bits, juce::FlacAudioFormat());
        else
            w.writeAudio (c.name, input, c.rate, c.bits, juce::WavAudioFormat());

        // Ceiling 0 and a modest target keep the limiter out, so every sample is input times gain.
        const auto r =
            runCli (juce::String ("render ") + c.name + " -o out.wav --target -30 --ceiling 0 --json", w.folder);
        ASSERT_EQ (r.exitCode, 0) << r.err;
        const auto json = juce::JSON::parse (r.out);
        ASSERT_TRUE (json.isObject()) << r.out;
        // The limiter must not have acted, or the sample comparison below would not hold.
        EXPECT_FALSE ((bool)json["limiter_engaged"]);
        const double gain = (double)json["gain_linear"];
        // gain_db is rounded, so it need only agree with 20*log10 of the linear gain to 0.006 dB.
        EXPECT_NEAR (20.0 * std::log10 (gain), (double)json["gain_db"], 0.006);
        EXPECT_NEAR ((double)json["output_measurements"]["integrated_lufs"], -30.0, 0.1);

        auto reader = openReader (w.file ("out.wav"));
        ASSERT_NE (reader, nullptr);
        // FLAC input still yields WAV output, because the output name ends in .wav.
        EXPECT_EQ (reader->getFormatName(), "WAV file");
        EXPECT_EQ (reader->sampleRate, c.rate);
        EXPECT_EQ ((int)reader->numChannels, c.channels);
        EXPECT_EQ ((int)reader->bitsPerSample, c.bits);
        EXPECT_EQ (reader->usesFloatingPointData, c.asFloat);

        const auto source = readAll (w.file (c.name));
        const auto output = readAll (w.file ("out.wav"));
        // Same length: the render adds no padding and trims no samples.
        ASSERT_EQ (output.getNumSamples(), source.getNumSamples());
        // Aligned: the best match is at lag 0, within the quantisation of the output format.
        const double step = c.asFloat ? 1e-6 : 1.5 / std::pow (2.0, c.bits - 1);
        double worst = 0.0;
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < source.getNumSamples(); ++i)
                worst = std::max (worst, std::abs (output.getSample (ch, i) - source.getSample (ch, i) * gain));
        // A relative term scaled by the gain covers float rounding of large products.
        EXPECT_LE (worst, step + std::abs (gain) * 1e-6);
        // Only the input and out.wav may remain in the folder.
        EXPECT_EQ (w.folder.findChildFiles (juce::File::findFiles, false, "*").size(), 2); // no temporary left
    }
}

// Every refused command exits non-zero with its reason on stderr and creates no out.wav. The
// existing files stay untouched, and --overwrite then replaces a file that is not the input.
TEST (CliRender, RefusesWhatWouldLoseOrDamageAFile)
{
    Workspace w;
    w.writeAudio ("in.wav", programme (48000.0, 2, 2.0), 48000.0, 16, juce::WavAudioFormat());
    const auto inputBytes = w.file ("in.wav").getSize();
    w.file ("taken.wav").replaceWithText ("keep me");

    struct Case
    {
        const char* catches;
        const char* arguments;
        const char* reason;
    };
    const Case cases[] = {
        {"existing output without --overwrite", "render in.wav -o taken.wav", "already exists"},
        {"input as output", "render in.wav -o in.wav --overwrite", "is the input file"},
        {"input as output through another spelling", "render in.wav -o ./sub/../in.wav --overwrite",
         "is the input file"},
        {"input as output through a hard link", "render in.wav -o hard.wav --overwrite", "is the input file"},
        {"input as output through a symbolic link", "render in.wav -o sub/link.wav --overwrite", "is the input file"},
        {"missing output folder", "render in.wav -o nowhere/out.wav", "folder does not exist"},
        {"unreadable input", "render taken.wav -o out.wav", "not a readable audio file"},
        {"target out of range", "render in.wav -o out.wav --target -5", "--target must be a number from -30 to -12"},
        {"ceiling out of range", "render in.wav -o out.wav --ceiling 1", "--ceiling"},
        {"release out of range", "render in.wav -o out.wav --release 0.01", "--release"},
        {"knee not a number", "render in.wav -o out.wav --knee wide", "--knee"},
        {"unknown normalisation", "render in.wav -o out.wav --normalize peak", "--normalize"},
        {"no output", "render in.wav", "-o"},
    };
    // The links are made before the cases run. hard.wav shares in.wav's data, and sub/link.wav
    // points at in.wav, so both resolve to the input.
    w.file ("sub").createDirectory();
    ASSERT_EQ (
        ::link (w.file ("in.wav").getFullPathName().toRawUTF8(), w.file ("hard.wav").getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE (w.file ("in.wav").createSymbolicLink (w.file ("sub/link.wav"), false));
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.catches);
        const auto r = runCli (c.arguments, w.folder);
        EXPECT_NE (r.exitCode, 0);
        EXPECT_TRUE (r.err.contains (c.reason)) << r.err;
        // Several cases name out.wav as their output, so this catches a refusal that still created
        // the file.
        EXPECT_FALSE (w.file ("out.wav").exists());
    }
    EXPECT_EQ (w.file ("taken.wav").loadFileAsString(), "keep me");
    // The input keeps its size and stays readable after all the attempts to write over it.
    EXPECT_EQ (w.file ("in.wav").getSize(), inputBytes);
    EXPECT_NE (openReader (w.file ("in.wav")), nullptr);

    const auto replaced = runCli ("render in.wav -o taken.wav --overwrite", w.folder);
    EXPECT_EQ (replaced.exitCode, 0) << replaced.err;
    // With --overwrite, the text file is replaced by readable audio.
    EXPECT_NE (openReader (w.file ("taken.wav")), nullptr);
}

TEST (CliRender, AFullDiskLeavesNothingHalfWritten)
{
    Workspace w;
    // 20 seconds at 48 kHz, stereo, 24-bit: 20 * 48000 * 2 * 3 = 5.76 MB of samples.
    w.writeAudio ("in.wav", programme (48000.0, 2, 20.0), 48000.0, 24, juce::WavAudioFormat());
    w.file ("out.wav").replaceWithText ("previous render");
    // A file-size limit of 1 MB stands in for a full disk: the output needs about 5.8 MB.
    const auto r = runShell ("ulimit -f 1024 && " + juce::String (VOLANTRA_CLI_PATH).quoted ('\'') +
                                 " render in.wav -o out.wav --overwrite",
                             w.folder);
    EXPECT_NE (r.exitCode, 0);
    EXPECT_TRUE (r.err.contains ("out.wav")) << r.err;
    EXPECT_TRUE (r.err.contains ("write failed")) << r.err;
    EXPECT_EQ (w.file ("out.wav").loadFileAsString(), "previous render");
    // The recursive count must be exactly in.wav and out.wav.
    EXPECT_EQ (w.folder.findChildFiles (juce::File::findFiles, true, "*").size(), 2) << "a temporary file was left";
}

// A single non-finite sample must make both analyze and render refuse the file.
TEST (CliAnalyze, NonFiniteSamplesAreRefusedNotMeasured)
{
    Workspace w;
    auto audio = programme (48000.0, 2, 4.0);
    // Channel 1, frame 100000 (about 2.08 s) becomes NaN. The same buffer is then given infinity
    // there for the second file.
    audio.setSample (1, 100000, std::numeric_limits<float>::quiet_NaN());
    w.writeAudio ("nan.wav", audio, 48000.0, 32, juce::WavAudioFormat());
    audio.setSample (1, 100000, std::numeric_limits<float>::infinity());
    w.writeAudio ("inf.wav", audio, 48000.0, 32, juce::WavAudioFormat());

    for (auto* name : {"nan.wav", "inf.wav"})
    {
        SCOPED_TRACE (name);
        const auto r = runCli (juce::String ("analyze --json ") + name, w.folder);
        EXPECT_NE (r.exitCode, 0);
        EXPECT_TRUE (r.err.contains (name) && r.err.contains ("not a number")) << r.err;
        // stdout must hold no text for infinity or NaN.
        EXPECT_FALSE (r.out.containsIgnoreCase ("inf") || r.out.containsIgnoreCase ("nan\"")) << r.out;
        const auto rendered = runCli (juce::String ("render ") + name + " -o out.wav", w.folder);
        EXPECT_NE (rendered.exitCode, 0);
        // A refused render writes no output.
        EXPECT_FALSE (w.file ("out.wav").exists());
    }
}

TEST (CliRender, ShortClipsAreNormalisedOrRefusedByTheirMeasurement)
{
    // 2.9 s at -42.5 LUFS: programme loudness is measured (one 400 ms block suffices), the 3 s
    // short-term window never fills. Programme mode reaches -14; short-term mode has nothing to go on
    // and must say so rather than deliver an unchanged file as normalised.
    Workspace w;
    w.writeAudio ("clip.wav", testsignals::toneSegments ({{-42.5, 2.9}}, 48000.0, 2), 48000.0, 24,
                  juce::WavAudioFormat());

    const auto programmeMode = runCli ("render clip.wav -o out.wav --target -14 --json", w.folder);
    ASSERT_EQ (programmeMode.exitCode, 0) << programmeMode.err;
    const auto report = juce::JSON::parse (programmeMode.out);
    // The expected gain is the target minus the source: -14 - (-42.5) = 28.5 dB.
    EXPECT_NEAR ((double)report["gain_db"], 28.5, 0.1);
    EXPECT_NEAR ((double)report["output_measurements"]["integrated_lufs"], -14.0, 0.1);

    const auto shortTermMode = runCli ("render clip.wav -o st.wav --normalize short-term", w.folder);
    // Exit 1 with a reason naming short-term, and no output file.
    EXPECT_EQ (shortTermMode.exitCode, 1);
    EXPECT_TRUE (shortTermMode.err.contains ("short-term")) << shortTermMode.err;
    EXPECT_FALSE (w.file ("st.wav").exists());
}
