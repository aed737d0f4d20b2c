// volantra-cli render over many files: statuses and reasons per file, output names and their
// protection, workers, and the per-file decisions (dry run, skip within, lower only, dual mono).
#include "support/CliRunner.h"
#include "support/Signals.h"
#include "support/Workspace.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <csignal>
#include <map>

namespace
{
using clirunner::runCli;
using clirunner::runShell;
using testsignals::toneSegments;

// Every file here is written at this rate, and the sample counts below assume it.
constexpr double rate = 48000.0;

// A stereo 1 kHz sine whose peak is at levelDbfs reads levelDbfs LUFS (BS.1770: -3.01 LUFS per
// full-scale channel, two channels); a mono one reads 3.01 LU less.
juce::AudioBuffer<float> tone (double levelDbfs, double seconds, int channels = 2)
{
    // One segment at levelDbfs for the whole length.
    return toneSegments ({{levelDbfs, seconds}}, rate, channels);
}

// A tone with sparse full-scale clicks: its loudness is the tone's, its true peak far above it.
juce::AudioBuffer<float> toneWithClicks (double levelDbfs, double seconds)
{
    auto audio = tone (levelDbfs, seconds);
    // Clicks start at sample 4800 (0.1 s) and follow every 24000 samples (0.5 s); a 4 s tone of
    // 192000 samples gets eight, the last at 172800, on every channel.
    for (int i = 4800; i < audio.getNumSamples(); i += 24000)
        for (int c = 0; c < audio.getNumChannels(); ++c)
            audio.setSample (c, i, 0.99f);
    return audio;
}

void writeWav (const Workspace& w, const juce::String& name, const juce::AudioBuffer<float>& audio, int bits = 24)
{
    // The parent folder is made first, so names with subfolders such as lib/sub can be written.
    w.file (name).getParentDirectory().createDirectory();
    w.writeAudio (name, audio, rate, bits, juce::WavAudioFormat());
}

// The records of a run's --json: an array for many inputs, one object for one.
juce::Array<juce::var> recordsOf (const juce::String& json)
{
    const auto parsed = juce::JSON::parse (json);
    // Several inputs print an array, returned as it is.
    if (auto* array = parsed.getArray())
        return *array;
    // A single object is wrapped; anything else, empty or unparsable output included, gives no
    // records, so callers' size checks fail instead of indexing.
    return parsed.isObject() ? juce::Array<juce::var>{parsed} : juce::Array<juce::var>{};
}

std::map<juce::String, juce::var> recordsByInput (const juce::String& json)
{
    std::map<juce::String, juce::var> byInput;
    // Keyed by input path; two records for one input would keep only the last.
    for (const auto& r : recordsOf (json))
        byInput[r["input"].toString()] = r;
    return byInput;
}

double integratedOf (const juce::File& folder, const juce::String& file, const juce::String& options = {})
{
    // Extra options go before the file, which is quoted so a path with spaces stays one argument.
    const auto r = runCli ("analyze --json " + options + " " + file.quoted(), folder);
    const auto records = recordsOf (r.out);
    // -999 when analyze gave no record, far from every level compared against, so the check fails
    // visibly.
    return records.isEmpty() ? -999.0 : (double)records[0]["integrated_lufs"];
}

// Every file under folder, hidden ones included, by path relative to it.
juce::StringArray everythingIn (const juce::File& folder)
{
    juce::StringArray names;
    // Recursive and files only, so empty subfolders do not count.
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, true, "*"))
        names.add (f.getRelativePathFrom (folder));
    // Sorted case-sensitively, so comparisons do not depend on the order the file system lists
    // entries in.
    names.sort (false);
    return names;
}

bool sameBytes (const juce::File& a, const juce::File& b)
{
    juce::MemoryBlock x, y;
    // Both loads must succeed; a missing file never compares equal.
    return a.loadFileAsData (x) && b.loadFileAsData (y) && x == y;
}
} // namespace

TEST (CliBatch, AFolderOfMixedFilesGivesEachItsStatusAndReason)
{
    Workspace w;
    // Levels differ, -30 and -16, so in programme mode one output is raised and the other lowered;
    // notes.txt must not become an input at all, which the record count of seven checks.
    writeWav (w, "lib/good-a.wav", tone (-30.0, 4.0));
    w.file ("lib/sub").createDirectory();
    w.writeAudio ("lib/sub/good-b.flac", tone (-16.0, 4.0), rate, 24, juce::FlacAudioFormat());
    w.file ("lib/corrupt.wav").replaceWithText ("not audio at all");
    writeWav (w, "lib/eight.wav", tone (-20.0, 4.0, 8));
    writeWav (w, "lib/short.wav", tone (-20.0, 0.3));
    writeWav (w, "lib/two.wav", tone (-20.0, 2.0));
    writeWav (w, "lib/silent.wav", tone (testsignals::silenceDb, 4.0));
    w.file ("lib/notes.txt").replaceWithText ("not an input: not an audio file's name");

    struct Expected
    {
        const char* input;
        const char* status;
        const char* reason; // in the reason
        const char* output; // written, or nullptr
    };
    struct Case
    {
        const char* catches;
        const char* options;
        double aimLufs;
        std::vector<Expected> files; // in input order: sorted by path
    };
    // Each case writes to its own folder, so the two runs' outputs are listed separately at the
    // end.
    const Case cases[] = {
        {"programme mode: 2 s is enough, the rest fail or are not measured with their reason",
         "--output-dir out",
         -23.0,
         {{"lib/corrupt.wav", "failed", "not a readable audio file", nullptr},
          {"lib/eight.wav", "failed", "8 channels", nullptr},
          {"lib/good-a.wav", "normalised", "", "out/good-a.wav"},
          {"lib/short.wav", "not measured", "shorter than one 400 ms block", nullptr},
          {"lib/silent.wav", "not measured", "silent", nullptr},
          {"lib/sub/good-b.flac", "normalised", "", "out/sub/good-b.flac"},
          {"lib/two.wav", "normalised", "", "out/two.wav"}}},
        {"short-term mode: 2 s never fills the 3 s window",
         "--output-dir st --normalize short-term --target-short-term -18",
         -18.0,
         {{"lib/corrupt.wav", "failed", "not a readable audio file", nullptr},
          {"lib/eight.wav", "failed", "8 channels", nullptr},
          {"lib/good-a.wav", "normalised", "", "st/good-a.wav"},
          {"lib/short.wav", "not measured", "shorter than one 400 ms block", nullptr},
          {"lib/silent.wav", "not measured", "silent", nullptr},
          {"lib/sub/good-b.flac", "normalised", "", "st/sub/good-b.flac"},
          {"lib/two.wav", "not measured", "3 s short-term window", nullptr}}},
    };
    // Both output folders are made before either run.
    w.file ("out").createDirectory();
    w.file ("st").createDirectory();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.catches);
        // --recursive brings in lib/sub, and three workers share the files.
        const auto r = runCli (juce::String ("render lib --recursive -j 3 --json ") + c.options, w.folder);
        // Exit 1: the run completes, but some files failed or were not measured.
        EXPECT_EQ (r.exitCode, 1) << r.err;
        const auto records = recordsOf (r.out);
        ASSERT_EQ (records.size(), (int)c.files.size()) << r.out;
        for (int i = 0; i < records.size(); ++i)
        {
            const auto& expected = c.files[(size_t)i];
            const auto& record = records[i];
            SCOPED_TRACE (expected.input);
            // Records come in input order, numbered from 0, whatever order the workers finish in.
            EXPECT_EQ ((int)record["index"], i);
            EXPECT_EQ (record["input"].toString(), expected.input);
            EXPECT_EQ (record["status"].toString(), expected.status);
            EXPECT_TRUE (record["reason"].toString().contains (expected.reason)) << record["reason"].toString();
            if (juce::String (expected.status) != "normalised")
            {
                // Each file that is not normalised is also announced on stderr as its input, a
                // colon and its status.
                EXPECT_TRUE (r.err.contains (juce::String (expected.input) + ": " + expected.status)) << r.err;
            }
            if (expected.output == nullptr)
                continue;
            EXPECT_EQ (record["output"].toString(), expected.output);
            // The short-term mode never raises: good-a (-30) stays at its level, good-b comes down to -18.
            const double aim =
                juce::String (expected.input) == "lib/good-a.wav" && c.aimLufs > -23.0 ? -30.0 : c.aimLufs;
            // Each output is measured again through analyze.
            const auto analysed = runCli (juce::String ("analyze --json ") + expected.output, w.folder);
            const auto out = recordsOf (analysed.out);
            ASSERT_EQ (out.size(), 1) << analysed.err;
            // The short-term case is told apart by its target above -23 and is judged by its
            // loudest short-term value rather than the integrated one.
            const auto key = c.aimLufs > -23.0 ? "max_short_term_lufs" : "integrated_lufs";
            // Within 0.15 LU of the aim.
            EXPECT_NEAR ((double)out[0][key], aim, 0.15);
        }
    }
    // Only normalised files are written, keeping their subfolder; failed and unmeasured files
    // leave nothing behind.
    EXPECT_EQ (everythingIn (w.file ("out")), juce::StringArray ({"good-a.wav", "sub/good-b.flac", "two.wav"}));
    EXPECT_EQ (everythingIn (w.file ("st")), juce::StringArray ({"good-a.wav", "sub/good-b.flac"}));
}

TEST (CliBatch, OutputNamesAreCheckedAndNothingIsOverwrittenUnasked)
{
    Workspace w;
    writeWav (w, "lib/a.wav", tone (-20.0, 3.0));
    writeWav (w, "lib/b.wav", tone (-26.0, 3.0));
    writeWav (w, "same/a.wav", tone (-20.0, 3.0));
    w.writeAudio ("same/a.flac", tone (-20.0, 3.0), rate, 24, juce::FlacAudioFormat());
    // The input's bytes, compared after every case to show that no run changes an input.
    juce::MemoryBlock inputBytes;
    w.file ("lib/a.wav").loadFileAsData (inputBytes);

    struct Case
    {
        const char* catches;
        std::function<void()> prepare;
        const char* arguments;
        int exitCode;
        const char* reason;                    // in stderr
        std::vector<const char*> outputsAfter; // everything in out/ afterwards
    };
    // A text file where the first output goes, so it shows whether the run kept or replaced it.
    const auto keepMe = [&w] { w.file ("out/a.wav").replaceWithText ("keep me"); };
    // Collisions: in same/ a.wav and a.flac both become a.wav under --format wav, and --name
    // x/{stem}.{ext} sends lib/a.wav and same/a.wav both to x/a.wav, each exit 2 before any work.
    // An output over its own input is refused per file, exit 1, and with lib as the output folder
    // nothing lands in out.
    const Case cases[] = {
        {"an existing output is kept without --overwrite, the others are written",
         keepMe,
         "render lib --output-dir out",
         1,
         "already exists",
         {"a.wav", "b.wav"}},
        {"--overwrite replaces it", keepMe, "render lib --output-dir out --overwrite", 0, "", {"a.wav", "b.wav"}},
        {"two inputs that map to one output are refused before any work",
         {},
         "render same --output-dir out --format wav",
         2,
         "would both be written to",
         {}},
        {"--suffix goes before the extension",
         {},
         "render lib --output-dir out --suffix -R128",
         0,
         "",
         {"a-R128.wav", "b-R128.wav"}},
        {"--name builds the path from the input's parts",
         {},
         "render lib same/a.wav --output-dir out --name x/{stem}.{ext}",
         2,
         "would both be written to",
         {}},
        {"--name with a folder and the format's extension",
         {},
         "render lib --output-dir out --format flac --name {stem}/take",
         0,
         "",
         {"a/take.flac", "b/take.flac"}},
        {"--name may not leave the output folder",
         {},
         "render lib --output-dir out --name ../{stem}",
         2,
         "outside the output folder",
         {}},
        {"--name knows its fields only", {}, "render lib --output-dir out --name {artist}", 2, "--name knows", {}},
        {"-o names one output only", {}, "render lib -o one.wav", 2, "more than one input", {}},
        {"an output over its input is refused",
         {},
         "render lib --output-dir lib --overwrite",
         1,
         "is the input file",
         {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.catches);
        // A fresh, empty out/ per case, so the listing afterwards shows only that case's writes.
        w.file ("out").deleteRecursively();
        w.file ("out").createDirectory();
        if (c.prepare)
            c.prepare();
        const auto r = runCli (c.arguments, w.folder);
        EXPECT_EQ (r.exitCode, c.exitCode) << r.err;
        EXPECT_TRUE (r.err.contains (c.reason)) << r.err;
        juce::StringArray expected;
        for (auto* name : c.outputsAfter)
            expected.add (name);
        EXPECT_EQ (everythingIn (w.file ("out")), expected);
        // With --overwrite the kept text must have become audio at -23 LUFS from the -20 input;
        // otherwise a prepared file must still hold its text.
        if (juce::String (c.arguments).contains ("--overwrite") && expected.contains ("a.wav"))
        {
            EXPECT_NEAR (integratedOf (w.folder, "out/a.wav"), -23.0, 0.15);
        }
        else if (c.prepare)
        {
            EXPECT_EQ (w.file ("out/a.wav").loadFileAsString(), "keep me");
        }
        juce::MemoryBlock now;
        w.file ("lib/a.wav").loadFileAsData (now);
        // No case, the one writing into lib included, may change an input.
        EXPECT_TRUE (now == inputBytes) << "an input was changed";
    }
}

TEST (CliBatch, AFailureOrAnInterruptLeavesNoPartialFile)
{
    Workspace w, captures;
    // Six 12 s stereo tones at 24 bits, each 12 × 48000 × 2 × 3 = 3,456,000 bytes of samples, at
    // levels -20 down to -25.
    for (int i = 0; i < 6; ++i)
        writeWav (w, "lib/take" + juce::String (i) + ".wav", tone (-20.0 - i, 12.0));

    // A file-size limit of 1 MB stands in for a full disk: each output needs about 3.5 MB.
    w.file ("full").createDirectory();
    // The shell's file-size limit makes the CLI's writes fail past 1024 blocks; the CLI path is
    // single-quoted for the shell.
    const auto full = runShell (
        "ulimit -f 1024 && " + clirunner::cliPath().quoted ('\'') + " render lib --output-dir full -j 2", w.folder);
    EXPECT_EQ (full.exitCode, 1) << full.err;
    EXPECT_TRUE (full.err.contains ("write failed")) << full.err;
    // Each failed write is cleaned up, so the folder ends empty.
    EXPECT_EQ (everythingIn (w.file ("full")), juce::StringArray()) << "a partial or temporary file was left";

    // Interrupted while four workers write: exit 128 + SIGTERM, and only complete outputs remain.
    w.file ("out").createDirectory();
    clirunner::CliProcess process ({"render", "lib", "--output-dir", "out", "-j", "4"}, w.folder, captures.folder);
    // The process must be running before polling means anything.
    ASSERT_TRUE (process.started());
    // Waits until a name containing .partial appears in out/, a write in progress, giving up after
    // 60.0.
    const bool writing = process.stopWhen (
        [&] { return everythingIn (w.file ("out")).joinIntoString (" ").contains (".partial"); }, 60.0);
    ASSERT_TRUE (writing) << "no output was ever being written";
    // Terminated while outputs are being written.
    process.sendSignal (SIGTERM);
    const auto r = process.wait();
    // 128 + SIGTERM, which is 143 where SIGTERM is 15.
    EXPECT_EQ (r.exitCode, 128 + SIGTERM) << r.err;
    for (const auto& name : everythingIn (w.file ("out")))
    {
        SCOPED_TRACE (name);
        // Names starting with a dot would be temporaries; none may remain.
        EXPECT_FALSE (name.startsWith (".")) << "a temporary file was left";
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        // Each remaining file must open as audio.
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (w.file ("out/" + name)));
        ASSERT_NE (reader, nullptr);
        // Every remaining output is whole: 12 s at 48 kHz is 576000 samples.
        EXPECT_EQ (reader->lengthInSamples, (juce::int64) (12.0 * rate)) << "an output is incomplete";
    }
}

TEST (CliBatch, OutputsAndReportsDoNotDependOnTheNumberOfWorkers)
{
    Workspace w;
    // Different lengths, so that files finish out of order with several workers; clicks and noise
    // engage the limiter and the correcting passes.
    writeWav (w, "lib/01-long.wav", tone (-18.0, 9.0));
    writeWav (w, "lib/02-clicks.wav", toneWithClicks (-25.0, 4.0));
    // 16-bit, unlike the others.
    writeWav (w, "lib/03-short.wav", tone (-35.0, 1.0), 16);
    writeWav (w, "lib/04-mono.wav", tone (-22.0, 3.0, 1));
    writeWav (w, "lib/05-noise.wav", testsignals::noise (0.3, 5.0, rate, 2, 7));
    writeWav (w, "lib/06-silent.wav", tone (testsignals::silenceDb, 2.0));
    w.file ("one").createDirectory();
    w.file ("four").createDirectory();

    // The same files with one worker and with four; --dual-mono affects only the mono file's
    // measurement.
    const auto one = runCli ("render lib --output-dir one -j 1 --json --dual-mono", w.folder);
    const auto four = runCli ("render lib --output-dir four -j 4 --json --dual-mono", w.folder);
    EXPECT_EQ (one.exitCode, 1) << one.err; // the silent file
    EXPECT_EQ (four.exitCode, 1) << four.err;
    // The JSON, records and values alike, must match once the folder name is swapped.
    EXPECT_EQ (four.out.replace ("four/", "one/"), one.out);
    const auto names = everythingIn (w.file ("one"));
    // Five outputs, because the silent file writes none.
    EXPECT_EQ (names.size(), 5);
    EXPECT_EQ (everythingIn (w.file ("four")), names);
    // Outputs must be byte-identical, not merely equally loud.
    for (const auto& name : names)
        EXPECT_TRUE (sameBytes (w.file ("one/" + name), w.file ("four/" + name))) << name;
    EXPECT_TRUE (one.out.contains ("\"limiter_engaged\": true")) << "the limiter never ran: a weak comparison";
}

TEST (CliBatch, DecisionsPerFile)
{
    Workspace w;
    // -23.3 is 0.3 LU under the target: inside 0.5, outside 0.2.
    writeWav (w, "near.wav", tone (-23.3, 4.0));
    writeWav (w, "loud.wav", tone (-15.0, 4.0));
    writeWav (w, "quiet.wav", tone (-30.0, 4.0));
    writeWav (w, "peaky.wav", toneWithClicks (-27.0, 4.0)); // quiet, yet its clicks pass the ceiling
    writeWav (w, "mono.wav", tone (-20.0, 4.0, 1));         // -23.01 LUFS, or -20.00 as dual mono

    struct File
    {
        const char* input;
        const char* status;
        double outputLufs; // measured by analyze (plain); NAN when nothing is written, asSource for its own level
        bool copied;       // the output is the input's bytes
    };
    struct Case
    {
        const char* catches;
        const char* arguments;
        std::vector<File> files;
    };
    // NaN marks a file for which nothing is written.
    const double none = std::nan ("");
    // 1000 is beyond any loudness, so it can only mean that the output is compared with the
    // input's own level.
    const double asSource = 1000.0;
    // Under --lower-only peaky.wav at -27 is already quieter than -23, yet its clicks pass the
    // ceiling, so it is normalised with its loudness kept; quiet.wav is skipped and copied.
    const Case cases[] = {
        {"dry run: measured and planned, nothing written",
         "render near.wav loud.wav --dry-run",
         {{"near.wav", "planned", none, false}, {"loud.wav", "planned", none, false}}},
        {"within 0.5 LU and under the ceiling: skipped and copied unchanged",
         "render near.wav loud.wav --output-dir out --skip-within 0.5",
         {{"near.wav", "skipped", none, true}, {"loud.wav", "normalised", -23.0, false}}},
        {"0.2 LU is too narrow for 0.3 LU off",
         "render near.wav --output-dir out --skip-within 0.2 --json",
         {{"near.wav", "normalised", -23.0, false}}},
        {"a peak over the ceiling is never skipped",
         "render peaky.wav --output-dir out --target -27 --skip-within 1",
         {{"peaky.wav", "normalised", -27.0, false}}},
        {"lower only: quieter files keep their level; louder ones come down",
         "render quiet.wav loud.wav peaky.wav --output-dir out --lower-only",
         {{"quiet.wav", "skipped", none, true},
          {"loud.wav", "normalised", -23.0, false},
          {"peaky.wav", "normalised", asSource, false}}},
        {"mono as itself", "render mono.wav --output-dir out", {{"mono.wav", "normalised", -23.0, false}}},
        {"mono as dual mono: 3.01 LU louder, so it comes out 3.01 LU lower",
         "render mono.wav --output-dir out --dual-mono",
         {{"mono.wav", "normalised", -26.01, false}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.catches);
        w.file ("out").deleteRecursively();
        w.file ("out").createDirectory();
        // --json is added to every case's arguments.
        const auto r = runCli (juce::String (c.arguments) + " --json", w.folder);
        // Exit 0: every file here ends planned, skipped or normalised.
        EXPECT_EQ (r.exitCode, 0) << r.err;
        auto records = recordsByInput (r.out);
        for (const auto& f : c.files)
        {
            SCOPED_TRACE (f.input);
            // operator[] yields an empty var for an input with no record, so its status check
            // fails instead of crashing.
            const auto& record = records[f.input];
            EXPECT_EQ (record["status"].toString(), f.status) << record["reason"].toString();
            // Outputs keep the input's name under out/.
            const auto output = w.file ("out").getChildFile (f.input);
            // Neither written nor copied: no file may exist.
            if (std::isnan (f.outputLufs) && !f.copied)
            {
                EXPECT_FALSE (output.exists());
                continue;
            }
            ASSERT_TRUE (output.existsAsFile());
            // A copy must match the input byte for byte; otherwise the output's loudness is
            // compared with the target, or with the input file's own measured level for asSource.
            if (f.copied)
                EXPECT_TRUE (sameBytes (output, w.file (f.input)));
            else
                EXPECT_NEAR (integratedOf (w.folder, "out/" + juce::String (f.input)),
                             f.outputLufs == asSource ? integratedOf (w.folder, f.input) : f.outputLufs, 0.12);
        }
    }

    // The dry run's plan is what arithmetic says: -15 LUFS to -23 is -8 dB; -23.3 to -23 is +0.3 dB.
    const auto dry = recordsByInput (runCli ("render near.wav loud.wav --dry-run --json", w.folder).out);
    EXPECT_NEAR ((double)dry.at ("loud.wav")["gain_db"], -8.0, 0.1);
    EXPECT_NEAR ((double)dry.at ("near.wav")["gain_db"], 0.3, 0.1);
    // -8 dB takes the -15 dBFS peak to -23, far below the ceiling, so the plan needs no limiter.
    EXPECT_FALSE ((bool)dry.at ("loud.wav")["limiter_engaged"]);

    // Dual mono: the source reads 3.01 LU louder than as plain mono, and the output stays mono and
    // under the ceiling.
    w.file ("out").deleteRecursively();
    w.file ("out").createDirectory();
    // A plain dry run for the source level, and a dual-mono render for the output.
    const auto plain = recordsOf (runCli ("render mono.wav --dry-run --json", w.folder).out);
    const auto dual = recordsOf (runCli ("render mono.wav --output-dir out --dual-mono --json", w.folder).out);
    ASSERT_EQ (plain.size(), 1);
    ASSERT_EQ (dual.size(), 1);
    // A -20 dB mono tone reads 3.01 LU below the stereo tone's level: -23.01.
    EXPECT_NEAR ((double)plain[0]["source"]["integrated_lufs"], -23.01, 0.1);
    EXPECT_NEAR ((double)dual[0]["source"]["integrated_lufs"] - (double)plain[0]["source"]["integrated_lufs"], 3.01,
                 0.05);
    EXPECT_TRUE ((bool)dual[0]["dual_mono"]);
    // The report keeps one channel.
    EXPECT_EQ ((int)dual[0]["channels"], 1);
    EXPECT_LE ((double)dual[0]["true_peak_16x_dbtp"], -1.0);
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> written (formats.createReaderFor (w.file ("out/mono.wav")));
    ASSERT_NE (written, nullptr);
    // The written file itself has one channel.
    EXPECT_EQ ((int)written->numChannels, 1);
}

TEST (CliBatch, InputListsAndFoldersExpandInOneOrder)
{
    Workspace w;
    writeWav (w, "lib/z.wav", tone (-20.0, 1.0));
    writeWav (w, "lib/sub/a.wav", tone (-21.0, 1.0));
    w.writeAudio ("lib/m.flac", tone (-22.0, 1.0), rate, 16, juce::FlacAudioFormat());
    writeWav (w, "lib/.hidden.wav", tone (-22.0, 1.0));
    writeWav (w, "other.wav", tone (-24.0, 1.0));
    // The list has a CRLF line end and a blank line, both ignored, and names a file and a folder.
    w.file ("list.txt").replaceWithText ("other.wav\r\n\nlib\n");

    struct Case
    {
        const char* catches;
        const char* arguments;
        std::vector<std::pair<const char*, const char*>> inputsAndOutputs; // in input order
    };
    // Folders expand to their files sorted by path after whatever came before them;
    // lib/.hidden.wav never appears; a file reached through a folder keeps its path under it in
    // out/, while one named directly keeps only its name.
    const Case cases[] = {
        {"a list from a file, its folder walked with its subfolders",
         "render --input-list list.txt --recursive --output-dir out --json -j 2",
         {{"other.wav", "out/other.wav"},
          {"lib/m.flac", "out/m.flac"},
          {"lib/sub/a.wav", "out/sub/a.wav"},
          {"lib/z.wav", "out/z.wav"}}},
        {"the same list from stdin",
         "render --input-list - --recursive --output-dir out --json -j 2 < list.txt",
         {{"other.wav", "out/other.wav"},
          {"lib/m.flac", "out/m.flac"},
          {"lib/sub/a.wav", "out/sub/a.wav"},
          {"lib/z.wav", "out/z.wav"}}},
        {"paths first, then the list; a file given directly is named by its name; no subfolder without -r",
         "render lib/sub/a.wav --input-list list.txt --output-dir out --json -j 2",
         {{"lib/sub/a.wav", "out/a.wav"},
          {"other.wav", "out/other.wav"},
          {"lib/m.flac", "out/m.flac"},
          {"lib/z.wav", "out/z.wav"}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.catches);
        w.file ("out").deleteRecursively();
        w.file ("out").createDirectory();
        const auto r = runCli (c.arguments, w.folder);
        EXPECT_EQ (r.exitCode, 0) << r.err;
        const auto records = recordsOf (r.out);
        ASSERT_EQ (records.size(), (int)c.inputsAndOutputs.size()) << r.out << r.err;
        for (int i = 0; i < records.size(); ++i)
        {
            // Indices are consecutive in the expanded order.
            EXPECT_EQ ((int)records[i]["index"], i);
            EXPECT_EQ (records[i]["input"].toString(), c.inputsAndOutputs[(size_t)i].first);
            EXPECT_EQ (records[i]["output"].toString(), c.inputsAndOutputs[(size_t)i].second);
            // Each named output exists on disk.
            EXPECT_TRUE (w.file (c.inputsAndOutputs[(size_t)i].second).existsAsFile());
        }
    }
    // One file named twice would be written twice to one output: refused before any work.
    const auto twice = runCli ("render lib/z.wav lib --output-dir out --overwrite", w.folder);
    EXPECT_EQ (twice.exitCode, 2);
    EXPECT_TRUE (twice.err.contains ("would both be written to")) << twice.err;
    // A list file that does not exist is a usage error, exit 2, and the message names it.
    const auto missingList = runCli ("render --input-list nowhere.txt --output-dir out", w.folder);
    EXPECT_EQ (missingList.exitCode, 2);
    EXPECT_TRUE (missingList.err.contains ("nowhere.txt")) << missingList.err;
}

TEST (CliBatch, ProgressIsALiveLineOnATerminalAndAbsentElsewhere)
{
    Workspace w;
    // Three files of 20 s each.
    for (int i = 0; i < 3; ++i)
        writeWav (w, "lib/take" + juce::String (i) + ".wav", tone (-20.0, 20.0));
    w.file ("out").createDirectory();

    // Under a pseudo-terminal (script(1)) stderr is a terminal.
    const auto command = clirunner::cliPath().quoted ('\'') + " render lib --output-dir out -j 2 --overwrite";
    // script -qec runs the command under a pseudo-terminal and sends its own log to /dev/null;
    // what the terminal shows, stderr included, arrives on script's stdout.
    const auto onTerminal = runShell ("script -qec " + command.quoted ('"') + " /dev/null", w.folder);
    EXPECT_EQ (onTerminal.exitCode, 0) << onTerminal.out;
    // A count out of 3, percent, elapsed and remaining times, a carriage return with an
    // erase-to-end-of-line escape for redrawing in place, and a finished file's line from input to
    // output.
    for (const char* part : {"/3  ", "%  elapsed ", "  remaining ", "\r\033[K", "[3/3] lib/take2.wav -> out/take2.wav"})
        EXPECT_TRUE (onTerminal.out.contains (part)) << part << " missing from " << onTerminal.out.quoted();

    const auto quiet = runShell ("script -qec " + (command + " --quiet").quoted ('"') + " /dev/null", w.folder);
    EXPECT_EQ (quiet.exitCode, 0);
    // --quiet removes both the live line and the per-file lines.
    EXPECT_FALSE (quiet.out.contains ("elapsed") || quiet.out.contains ("[1/3]")) << quiet.out;

    const auto piped = runCli ("render lib --output-dir out -j 2 --overwrite", w.folder);
    EXPECT_EQ (piped.exitCode, 0);
    // Piped, nothing goes to stderr.
    EXPECT_TRUE (piped.err.isEmpty()) << piped.err;
    // Three lines on stdout, one for each of the three files, with no carriage returns.
    EXPECT_EQ (juce::StringArray::fromLines (piped.out.trimEnd()).size(), 3) << piped.out;
    EXPECT_FALSE (piped.out.contains ("\r")) << piped.out;
}
