// Delivery presets, the check command, reports and shards, run as a user runs the tool.
#include "support/CliRunner.h"
#include "support/Signals.h"
#include "support/Workspace.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <map>

namespace
{
using clirunner::runCli;
using clirunner::runShell;
// The sample rate of every generated file. Seconds become frames through it: for example, rate * 2
// is 96000 frames for the two seconds of silence in the check test.
constexpr double rate = 48000.0;

// A stereo 1 kHz tone whose loudness is its peak level in LUFS, as 24-bit WAV.
juce::File tone (const Workspace& w, const juce::String& name, double lufs, double seconds = 4.0)
{
    // The result is a single-segment, two-channel buffer written at 24 bits. The returned File is
    // usually ignored, and callers refer to the file by its name relative to the workspace folder.
    return w.writeAudio (name, testsignals::toneSegments ({{lufs, seconds}}, rate, 2), rate, 24,
                         juce::WavAudioFormat());
}

// Every file under folder: its relative path and its bytes.
std::map<juce::String, juce::MemoryBlock> folderContents (const juce::File& folder)
{
    // The map is keyed by the path relative to the scanned folder and ordered by std::map. Two
    // output folders built in different runs therefore compare equal with operator== when they
    // hold the same tree and bytes, whatever order the directory iterator returns.
    std::map<juce::String, juce::MemoryBlock> contents;
    // The search is recursive, so files in subfolders such as "disc 1" are included under their
    // relative path.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
        entry.getFile().loadFileAsData (contents[entry.getFile().getRelativePathFrom (folder)]);
    return contents;
}

// Parses report or stdout text that a test expects to be JSON.
juce::var parsedJson (const juce::String& text)
{
    const auto json = juce::JSON::parse (text);
    // This is a non-fatal check that prints the offending text. The var is returned anyway, so the
    // test carries on and its own later checks report which value is missing.
    EXPECT_TRUE (json.isObject() || json.isArray()) << text;
    return json;
}
} // namespace

// Covers three things: the preset listing, the usage error for an unknown preset, and how a
// preset's values combine with explicit options on render.
TEST (CliPresets, ListedWithEveryValueAndUsedByRender)
{
    Workspace w;
    // --list-presets takes no input files; the workspace folder only serves as the working
    // directory.
    const auto listed = runCli ("--list-presets", w.folder);
    ASSERT_EQ (listed.exitCode, 0) << listed.err;
    // The four preset names, the options a preset may set, and the word "tolerance". contains() is
    // a substring test, so each string only has to appear somewhere in stdout.
    for (const auto* expected : {"ebu-r128", "atsc-a85", "streaming", "podcast", "--target", "--target-short-term",
                                 "--ceiling", "--release", "--knee", "--normalize", "tolerance", "--dual-mono"})
        EXPECT_TRUE (listed.out.contains (expected)) << expected << "\n" << listed.out;

    const auto unknown = runCli ("render --preset broadcast in.wav -o out.wav", w.folder);
    // Exit code 2 marks a usage error. It is also expected below for check without --preset and
    // for an out-of-range --shard, and is distinct from 1 for a failed check.
    EXPECT_EQ (unknown.exitCode, 2);
    EXPECT_TRUE (unknown.err.contains ("ebu-r128")) << "names the presets: " << unknown.err;

    // The input sits at -30 LUFS, below every expected output level, so each case needs positive
    // gain.
    tone (w, "in.wav", -30.0);
    struct Case
    {
        const char* catches;
        const char* options;
        double outputLufs, ceilingDbtp;
    };
    // Each case gives the expected output loudness and ceiling. In the third case, streaming
    // supplies the -14 LUFS target but the -3 ceiling given before it is kept, so an explicit
    // option wins whatever its position.
    const Case cases[] = {
        {"the preset's target and ceiling", "--preset atsc-a85", -24.0, -2.0},
        {"an explicit target wins over the preset's; its ceiling stays", "--preset atsc-a85 --target -20", -20.0, -2.0},
        {"options before the preset win too", "--ceiling -3 --preset streaming", -14.0, -3.0},
    };
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.catches);
        // Each case gets its own output name (out1.wav, out2.wav, ...), so no case runs into the
        // refusal to replace an existing output without --overwrite.
        const auto out = "out" + juce::String (++n) + ".wav";
        // The case's options go last, so the option order tested in each case comes straight from
        // its Case string.
        const auto r = runCli ("render in.wav -o " + out + " --json " + c.options, w.folder);
        ASSERT_EQ (r.exitCode, 0) << r.err;
        const auto json = parsedJson (r.out);
        // The output loudness is measured, so it gets 0.1 LU of tolerance. The ceiling is the
        // reported setting, so it is compared to 1e-3.
        EXPECT_NEAR ((double)json["output_measurements"]["integrated_lufs"], c.outputLufs, 0.1);
        EXPECT_NEAR ((double)json["ceiling_dbtp"], c.ceilingDbtp, 1e-3);
    }
}

// Checks each file alone against ebu-r128, then all five in one run with a JSON report, and
// finally check without a preset.
TEST (CliCheck, PassesAndFailsAgainstThePresetAndReportsWhy)
{
    Workspace w;
    // -23.2 LUFS is 0.2 LU under the target, inside the +-0.5 LU window. loud.wav, at -20, is 3 LU
    // above it.
    tone (w, "on-target.wav", -23.2);
    tone (w, "loud.wav", -20.0);
    // Two seconds of digital silence give no measurable loudness, which the check must report as a
    // failure rather than a number.
    juce::AudioBuffer<float> silence (2, (int)rate * 2);
    silence.clear();
    w.writeAudio ("silent.wav", silence, rate, 16, juce::WavAudioFormat());
    // On target, but with one full-scale sample: over the -1 dBTP ceiling.
    auto clicked = testsignals::toneSegments ({{-23.0, 4.0}}, rate, 2);
    // Channel 0 at one second (frame 48000) is set to 1.0, full scale. This puts the peak above
    // the ceiling while the tone keeps the file on target.
    clicked.setSample (0, (int)rate, 1.0f);
    w.writeAudio ("clicked.wav", clicked, rate, 24, juce::WavAudioFormat());

    struct Case
    {
        const char* file;
        int exitCode;
        const char* verdict;
        const char* says;
    };
    // The order matters: the report loop below reuses cases[i] for the i-th record. missing.wav is
    // never created, and it exits 1 like a failed check but with the ERROR verdict.
    const Case cases[] = {
        {"on-target.wav", 0, "PASS", "within -23.0 LUFS +-0.5 LU"},
        {"loud.wav", 1, "FAIL", "LU above -23.0 LUFS"},
        {"clicked.wav", 1, "FAIL", "over the -1.0 dBTP ceiling"},
        {"silent.wav", 1, "FAIL", "not measured"},
        {"missing.wav", 1, "ERROR", "no such file"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        const auto r = runCli (juce::String ("check --preset ebu-r128 ") + c.file, w.folder);
        EXPECT_EQ (r.exitCode, c.exitCode) << r.out << r.err;
        // The verdict word must lead stdout, not merely appear in it.
        EXPECT_TRUE (r.out.startsWith (c.verdict)) << r.out;
        EXPECT_TRUE (r.out.contains (c.says)) << r.out;
    }

    // All at once, in one report: one failure makes the run fail, and every file has its record.
    const auto all = runCli ("check --preset ebu-r128 --report check.json on-target.wav loud.wav clicked.wav "
                             "silent.wav missing.wav",
                             w.folder);
    // One passing file does not save the run: any failure makes the exit code 1.
    EXPECT_EQ (all.exitCode, 1);
    const auto report = parsedJson (w.file ("check.json").loadFileAsString());
    const auto& files = report["files"];
    ASSERT_EQ (files.size(), 5);
    // The report's statuses differ from the printed verdicts. A measured miss is "fail", while a
    // file that could not be read is "failed".
    const char* statuses[] = {"pass", "fail", "fail", "fail", "failed"};
    for (int i = 0; i < 5; ++i)
    {
        SCOPED_TRACE (cases[i].file);
        // "index" is the file's position on the command line, so the records appear in argument
        // order.
        EXPECT_EQ ((int)files[i]["index"], i);
        EXPECT_EQ (files[i]["status"].toString(), statuses[i]);
        EXPECT_EQ (files[i]["preset"].toString(), "ebu-r128");
        EXPECT_TRUE (files[i]["reason"].toString().contains (cases[i].says)) << files[i]["reason"].toString();
    }
    // For clicked.wav, the reason must also name which peak value decided the failure.
    EXPECT_TRUE (files[2]["reason"].toString().contains ("decided by")) << "says which peak decides";
    // JSON null parses to a void var, so silence must leave integrated_lufs null rather than a
    // floor value.
    EXPECT_TRUE (files[3]["source"]["integrated_lufs"].isVoid()) << "silence: null, not -70";
    // A file that was never opened has no sample-rate field at all.
    EXPECT_TRUE (files[4]["sample_rate_hz"].isVoid()) << "never opened";

    // check without --preset is a usage error (exit 2), and stderr names the option that is
    // needed.
    const auto usage = runCli ("check on-target.wav", w.folder);
    EXPECT_EQ (usage.exitCode, 2);
    EXPECT_TRUE (usage.err.contains ("--preset")) << usage.err;
}

// The reference is the five values analyze --json prints. The test compares them with the check
// reports in JSON and in CSV, both written with a locale that uses a decimal comma.
TEST (CliReports, HoldTheValuesTheMeterPrintsInJsonAndCsvWhateverTheLocale)
{
    Workspace w;
    // Two levels and some noise: every one of the five values differs.
    auto programme = testsignals::toneSegments ({{-18.0, 5.0}, {-28.0, 5.0}}, rate, 2, 440.0);
    // The noise lasts 10 seconds with seed 7, matching the programme length, so addFrom sums it
    // into each channel over every sample.
    const auto hiss = testsignals::noise (0.01, 10.0, rate, 2, 7);
    for (int c = 0; c < 2; ++c)
        programme.addFrom (c, 0, hiss, c, 0, programme.getNumSamples());
    w.writeAudio ("programme.wav", programme, rate, 24, juce::WavAudioFormat());

    // analyze --json prints an array, and [0] is the single file.
    const auto analysed = runCli ("analyze --json programme.wav", w.folder);
    ASSERT_EQ (analysed.exitCode, 0) << analysed.err;
    const auto meter = parsedJson (analysed.out)[0];

    // Both runs share one shell group, each with LC_ALL set to a German locale. A formatter that
    // followed that locale would write "-18,50", which would break both the JSON numbers and the
    // comma-separated CSV.
    const auto r =
        runShell ("{ LC_ALL=de_DE.UTF-8 " + clirunner::cliPath().quoted ('\'') +
                      " check --preset streaming programme.wav --report r.json; LC_ALL=de_DE.UTF-8 " +
                      clirunner::cliPath().quoted ('\'') + " check --preset streaming programme.wav --report r.csv; }",
                  w.folder);
    // The group's status is the last command's status, from the CSV run. The programme is far
    // below the streaming target of -14 LUFS, so check exits 1.
    EXPECT_EQ (r.exitCode, 1) << "far from -14 LUFS: " << r.err;

    const auto json = parsedJson (w.file ("r.json").loadFileAsString())["files"][0]["source"];
    juce::StringArray lines;
    // trim() drops the trailing newline, so a header and one record give exactly two lines.
    lines.addLines (w.file ("r.csv").loadFileAsString().trim());
    ASSERT_EQ (lines.size(), 2);
    juce::StringArray header, row;
    // Passing the quote character keeps commas inside quoted fields, such as file names, from
    // splitting cells.
    header.addTokens (lines[0], ",", "\"");
    row.addTokens (lines[1], ",", "\"");

    const char* fields[] = {"integrated_lufs", "max_momentary_lufs", "max_short_term_lufs", "loudness_range_lu",
                            "max_true_peak_dbtp"};
    for (const auto* field : fields)
    {
        SCOPED_TRACE (field);
        ASSERT_TRUE (meter[field].isDouble() || meter[field].isInt()) << analysed.out;
        const double printed = meter[field];
        // Exact equality: the JSON report must carry the very number analyze printed, not a
        // re-rounded one.
        EXPECT_EQ ((double)json[field], printed);
        // CSV columns carry the prefix "source_". If a column is missing, indexOf gives -1 and
        // StringArray returns an empty string for that index, so the comparison fails instead of
        // crashing.
        const auto cell = row[header.indexOf (juce::String ("source_") + field)];
        // juce::String (double, 2) always writes two decimals with a point. For example, -21.347
        // becomes "-21.35".
        EXPECT_EQ (cell, juce::String (printed, 2)) << "fixed decimals with a point";
    }
    // The range's ends frame the range, and the 16x peak is its own value: oversampling four times
    // further it finds the inter-sample peaks of the noise that the meter's 4x misses, never fewer.
    const double low = json["loudness_range_low_lufs"], high = json["loudness_range_high_lufs"];
    // The three values are each rounded to 0.01, so the difference of the ends may stray from the
    // range by about 0.01, hence 0.011.
    EXPECT_NEAR (high - low, (double)json["loudness_range_lu"], 0.011);
    const double reference = json["true_peak_16x_dbtp"], meterPeak = meter["max_true_peak_dbtp"];
    // The 16x reference may sit at most 0.05 dB below the meter's peak, allowing for rounding of
    // both values.
    EXPECT_GE (reference, meterPeak - 0.05);
    // It may sit at most 1 dB above the meter's peak.
    EXPECT_LE (reference, meterPeak + 1.0);
}

// Seven files are checked in one run and again in three shards, for both report formats. The
// merged shard reports must equal the single-run report byte for byte. The test then covers a gap,
// an overlap and an out-of-range shard.
TEST (CliShards, ThreeShardsMergeIntoTheReportOfOneRun)
{
    Workspace w;
    juce::StringArray names;
    for (int i = 0; i < 7; ++i)
    {
        const auto name = "track" + juce::String (i) + ".wav";
        // Levels run from -26 to -20 LUFS in 1 dB steps, one second each. Only track3, at -23,
        // lies within the ebu-r128 window.
        tone (w, name, -26.0 + i, 1.0);
        names.add (name);
    }
    const auto files = names.joinIntoString (" ");
    for (const auto* extension : {"json", "csv"})
    {
        SCOPED_TRACE (extension);
        const juce::String ext (extension);
        // Joining the names with spaces is enough because the generated names contain no spaces.
        const auto whole = runCli ("check --preset ebu-r128 --report whole." + ext + " " + files, w.folder);
        EXPECT_EQ (whole.exitCode, 1) << "most tracks miss -23 LUFS";
        juce::StringArray shardReports;
        int checked = 0;
        for (int shard = 0; shard < 3; ++shard)
        {
            const auto name = "shard" + juce::String (shard) + "." + ext;
            // Each shard's exit code is ignored, since shards with and without track3 fail
            // differently. Only the report each shard writes is used.
            runCli ("check --preset ebu-r128 --shard " + juce::String (shard) + "/3 --report " + name + " " + files,
                    w.folder);
            const auto text = w.file (name).loadFileAsString();
            // For CSV, count the lines after the header; for JSON, count the records in "files".
            // Across the three shards the counts must add up to seven.
            checked += ext == "csv" ? juce::StringArray::fromLines (text.trim()).size() - 1
                                    : parsedJson (text)["files"].size();
            shardReports.add (name);
        }
        // Together with the byte-for-byte merge below, this shows the shards split the files with
        // no overlap and nothing left out.
        EXPECT_EQ (checked, names.size()) << "every file in exactly one shard";

        // Merged in any order of the shards' reports.
        const auto merged =
            runCli ("merge-reports merged." + ext + " shard2." + ext + " shard0." + ext + " shard1." + ext, w.folder);
        ASSERT_EQ (merged.exitCode, 0) << merged.err;
        // The whole text is compared, so the merged file must also match the single run's
        // formatting and any run-level fields.
        EXPECT_EQ (w.file ("merged." + ext).loadFileAsString(), w.file ("whole." + ext).loadFileAsString());

        // shard1 is left out, so its files are in no report. The merge must exit 1 and write no
        // file.
        const auto gap = runCli ("merge-reports gap." + ext + " shard0." + ext + " shard2." + ext, w.folder);
        EXPECT_EQ (gap.exitCode, 1);
        EXPECT_TRUE (gap.err.contains ("in none of the reports")) << gap.err;
        EXPECT_FALSE (w.file ("gap." + ext).exists()) << "nothing written when refused";
    }
    // Passing the same shard's report twice is an overlap, and the message names that shard as
    // "0/3".
    const auto overlap = runCli ("merge-reports o.json shard0.json shard0.json shard1.json shard2.json", w.folder);
    EXPECT_EQ (overlap.exitCode, 1);
    EXPECT_TRUE (overlap.err.contains ("both reports of shard 0/3")) << overlap.err;
    // Shard numbers count from 0, so 3/3 is out of range and gives the usage exit code 2.
    const auto badShard = runCli ("check --preset ebu-r128 --shard 3/3 " + files, w.folder);
    EXPECT_EQ (badShard.exitCode, 2);
    EXPECT_TRUE (badShard.err.contains ("--shard")) << badShard.err;
}

// A recursive render is run once whole and once in three shards. The merged report and the
// rendered files must match the single run's.
TEST (CliShards, RenderShardsMergeIntoTheReportAndOutputsOfOneRun)
{
    Workspace w;
    // The subfolder name contains a space, and every file name contains a comma and a space. This
    // exercises path handling and CSV quoting.
    w.file ("library/disc 1").createDirectory();
    juce::StringArray names;
    for (int i = 0; i < 6; ++i)
    {
        // The first three files go into "disc 1", the rest directly into library. Levels run from
        // -30 to -20 LUFS in 2 dB steps.
        const auto name = juce::String (i < 3 ? "library/disc 1/" : "library/") + "song, " + juce::String (i) + ".wav";
        tone (w, name, -30.0 + 2 * i, 1.0);
        names.add (name);
    }
    w.file ("out").createDirectory();
    // The runs share every option except --shard and --report, so the outputs should not depend on
    // how the files were split.
    const juce::String common = "render --recursive library --output-dir out --preset streaming -j 2 --quiet";

    const auto whole = runCli (common + " --report whole.csv", w.folder);
    ASSERT_EQ (whole.exitCode, 0) << whole.err;
    // The single run's output tree is saved first; there must be one output per input.
    const auto wholeOutputs = folderContents (w.file ("out"));
    ASSERT_EQ (wholeOutputs.size(), names.size());
    // The output folder is emptied and recreated, so the shard runs must produce every output
    // afresh.
    w.file ("out").deleteRecursively();
    w.file ("out").createDirectory();

    for (int shard = 0; shard < 3; ++shard)
    {
        const auto r =
            runCli (common + " --shard " + juce::String (shard) + "/3 --report part" + juce::String (shard) + ".json",
                    w.folder);
        ASSERT_EQ (r.exitCode, 0) << r.err;
    }
    // JSON shard reports are merged into a CSV file. The format comes from the destination, and
    // the result must equal the whole run's CSV.
    const auto merged = runCli ("merge-reports merged.csv part0.json part1.json part2.json", w.folder);
    ASSERT_EQ (merged.exitCode, 0) << merged.err;
    EXPECT_EQ (w.file ("merged.csv").loadFileAsString(), w.file ("whole.csv").loadFileAsString());

    // The comparison uses relative paths, so the subfolder layout of the outputs must match too,
    // not just the bytes.
    EXPECT_EQ (folderContents (w.file ("out")), wholeOutputs) << "the same files, byte for byte";

    // The record of a rendered file: what the render did and what it delivered.
    const auto report = parsedJson (w.file ("part0.json").loadFileAsString());
    ASSERT_GT (report["files"].size(), 0);
    const auto& first = report["files"][0];
    EXPECT_EQ (first["status"].toString(), "normalised");
    EXPECT_EQ (first["preset"].toString(), "streaming");
    EXPECT_NEAR ((double)first["output_measurements"]["integrated_lufs"], -14.0, 0.1);
    // The gain is the target minus the source loudness. For example, a source at -26 LUFS needs
    // +12 dB.
    EXPECT_NEAR ((double)first["gain_db"], -14.0 - (double)first["source"]["integrated_lufs"], 0.01);
    EXPECT_GE ((int)first["passes"], 1);
    // The final threshold equals the streaming ceiling of -1 dBTP, and the output's 16x true peak
    // stays at or below it.
    EXPECT_NEAR ((double)first["final_threshold_dbtp"], -1.0, 1e-6);
    EXPECT_LE ((double)first["output_measurements"]["true_peak_16x_dbtp"], -1.0);
    EXPECT_EQ (report["shard"].toString(), "0/3");
    // "inputs" counts every file the run found (six), not just the files this shard handled.
    EXPECT_EQ ((int)report["inputs"], names.size());
}

TEST (CliPresets, NamesOutputsAfterThePreset)
{
    Workspace w;
    tone (w, "in.wav", -30.0, 1.0);
    w.file ("out").createDirectory();
    // The name template expands {stem} and {preset}, so in.wav rendered with the podcast preset
    // becomes in-podcast.wav in out.
    const auto r = runCli ("render in.wav --output-dir out --name '{stem}-{preset}' --preset podcast", w.folder);
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_TRUE (w.file ("out/in-podcast.wav").existsAsFile());
}

// A mono voice at -25 LUFS is rendered with the podcast preset, whose target is -16 LUFS.
TEST (CliPresets, PodcastMeasuresAMonoFileAsDualMono)
{
    Workspace w;
    // One channel at -25 LUFS, 24-bit.
    w.writeAudio ("voice.wav", testsignals::toneSegments ({{-25.0, 4.0}}, rate, 1), rate, 24, juce::WavAudioFormat());
    const auto r = runCli ("render voice.wav -o out.wav --json --preset podcast", w.folder);
    ASSERT_EQ (r.exitCode, 0) << r.err;
    const auto json = parsedJson (r.out);
    // The podcast preset switches on dual-mono measurement for the mono input, which the JSON
    // reports.
    EXPECT_TRUE ((bool)json["dual_mono"]);
    EXPECT_NEAR ((double)json["output_measurements"]["integrated_lufs"], -16.0, 0.1);
    // Measured as the mono file it is, the output is 3.01 LU quieter than the dual-mono target.
    const auto analysed = runCli ("analyze --json out.wav", w.folder);
    // Dual mono counts the single channel twice, adding 3.01 LU. Measured plainly, the -16 LUFS
    // output therefore reads about -19.01.
    EXPECT_NEAR ((double)parsedJson (analysed.out)[0]["integrated_lufs"], -16.0 - 3.01, 0.1);
    // And the check against the same preset measures it the same way: it passes.
    const auto checked = runCli ("check --preset podcast out.wav", w.folder);
    EXPECT_EQ (checked.exitCode, 0) << checked.out;
    // The check must report the file within the preset's -16.0 LUFS target.
    EXPECT_TRUE (checked.out.contains ("within -16.0 LUFS")) << checked.out;
}
