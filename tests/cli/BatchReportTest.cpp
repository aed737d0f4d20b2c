// Reports of runs over many files: the record as JSON and CSV and back, the CSV format itself, the
// slices of an input list, and the merge of slice reports.
#include "cli/BatchReport.h"
#include "cli/Csv.h"
#include "cli/Shards.h"
#include "support/ScopedLocale.h"
#include "support/Workspace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

using namespace volantra::cli;

namespace
{
// A record with every field set, text that needs quoting, and values with exactly the written
// decimals so that they read back equal.
ReportRecord fullRecord (juce::int64 index, const juce::String& input)
{
    ReportRecord r;
    r.index = index;
    r.input = input;
    r.output = "out/" + input;
    r.status = "missed";
    // The reason holds a comma, quotes and a line break at once, so the CSV writer has to quote
    // the field and double its quotes, and the JSON writer has to escape both the quotes and the
    // newline.
    r.reason = "its true peak is 0.25 dB over the \"-1.0\" dBTP ceiling, after 3 passes\nsee the log";
    r.preset = "ebu-r128";
    // Eight values, assigned to the measurement fields in their declared order; each is a multiple
    // of 0.25, which a double holds exactly, so the two-decimal text the writers produce parses
    // back to the identical value and records can be compared with plain equality.
    r.source = {-18.5, -12.25, -14.75, 6.5, -24.5, -18.0, -0.5, -0.25};
    r.delivered = {-23.0, -17.5, -19.25, 6.25, -29.0, -22.75, -1.25, -0.75};
    r.gainDb = -4.5;
    r.limiterEngaged = true;
    r.largestGainReductionDb = 1.75;
    r.passes = 3;
    r.finalThresholdDbtp = -1.5;
    // Three decimals, as durations are written (2.5 comes out as "2.500" further down), so the
    // text is exactly "12.345" and reading it yields the same nearest double.
    r.durationSeconds = 12.345;
    r.sampleRateHz = 44100;
    r.channels = 2;
    return r;
}

// A file that could not be opened: nothing measured, nothing written.
ReportRecord failedRecord (juce::int64 index, const juce::String& input)
{
    ReportRecord r;
    r.index = index;
    r.input = input;
    // Only index, input, status and reason are set; output, gain and both measurement groups keep
    // their defaults, which the writers must emit as null in JSON and as empty cells in CSV rather
    // than as numbers.
    r.status = "failed";
    r.reason = "not an audio file";
    return r;
}

BatchReport sampleReport()
{
    // Three inputs with the middle one failed; the second path contains a comma and a space, so
    // its CSV cell must be quoted, and the third carries non-ASCII UTF-8 bytes.
    BatchReport report;
    report.totalInputs = 3;
    // The fingerprint is taken over the same three paths, in the same order as the records.
    report.listFingerprint = listFingerprint ({"a.wav", "b, c.wav", "d\xc3\xa9.flac"});
    report.records = {fullRecord (0, "a.wav"), failedRecord (1, "b, c.wav"),
                      fullRecord (2, juce::String::fromUTF8 ("d\xc3\xa9.flac"))};
    return report;
}

std::vector<csv::Row> parsedCsv (const juce::String& text)
{
    // EXPECT rather than ASSERT, so a parse failure is recorded with its message and whatever rows
    // were read are still returned to the caller.
    std::vector<csv::Row> rows;
    juce::String error;
    EXPECT_TRUE (csv::parse (text, rows, error)) << error;
    return rows;
}

// The value of a column of a CSV report's data row, by the header's name.
juce::String csvCell (const juce::String& text, const juce::String& column, size_t row = 1)
{
    // Row 0 is the header: the column's position is found there and the cell at that position is
    // taken from the requested row, 1 being the first record; at() throws instead of reading past
    // a short row.
    const auto rows = parsedCsv (text);
    for (size_t i = 0; i < rows.front().size(); ++i)
        if (rows.front()[i] == column)
            return rows.at (row).at (i);
    // A missing column is a non-fatal failure, so the remaining checks of the calling test still
    // run.
    ADD_FAILURE() << "no column " << column;
    return {};
}
} // namespace

TEST (Csv, FieldsThatNeedQuotingSurviveARoundTrip)
{
    // catches names what each case guards against and is shown through SCOPED_TRACE when that case
    // fails.
    struct Case
    {
        const char* catches;
        juce::String value;
        bool quoted;
    };
    // The last case repeats a quote and a comma 262,144 times (1 << 18), a field of 1,048,576
    // characters in which every quote must be doubled.
    const Case cases[] = {
        {"plain text is left alone", "plain", false},
        {"an empty field stays empty", "", false},
        {"a comma would split the field", "a,b", true},
        {"a quote must be doubled", "say \"hi\"", true},
        {"a line break would end the row", "two\nlines", true},
        {"a CRLF inside a field", "two\r\nlines", true},
        {"leading and trailing spaces are kept", " padded ", true},
        {"UTF-8 passes through", juce::String::fromUTF8 ("caf\xc3\xa9 \xe2\x80\x94 \xe6\x97\xa5"), false},
        {"a long field is read whole (as when a quote is never closed)",
         juce::String::repeatedString ("a\"b,", 1 << 18), true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.catches);
        // The first character of the written field shows whether the writer quoted it: quoting
        // must happen exactly when the value needs it, not always.
        EXPECT_EQ (csv::field (c.value).startsWithChar ('"'), c.quoted) << csv::field (c.value);
        // Two rows in one text: the value between neighbours checks that field boundaries survive,
        // and the value alone checks that a row of just that field, the empty one included, still
        // reads back as a row and is not skipped as a blank line.
        const auto rows = parsedCsv (csv::row ({"first", c.value, "last"}) + csv::row ({c.value}));
        // ASSERT ends the whole test before rows[1] is indexed if the count is wrong.
        ASSERT_EQ (rows.size(), 2u);
        EXPECT_EQ (rows[0], (csv::Row{"first", c.value, "last"}));
        EXPECT_EQ (rows[1], csv::Row{c.value});
    }
}

TEST (Csv, ReadsWhatSpreadsheetsWriteAndRefusesBrokenQuoting)
{
    // Bare LF line ends are accepted as well as CRLF.
    EXPECT_EQ (parsedCsv ("a,b\nc,d\n"), (std::vector<csv::Row>{{"a", "b"}, {"c", "d"}})) << "LF line ends";
    // An empty line produces no row, while a trailing comma produces an empty last field, so the
    // two are told apart.
    EXPECT_EQ (parsedCsv ("a,b\r\n\r\nc,\r\n"), (std::vector<csv::Row>{{"a", "b"}, {"c", ""}}))
        << "blank lines and an empty last field";
    EXPECT_EQ (parsedCsv ("a,\"\"\n"), (std::vector<csv::Row>{{"a", ""}})) << "a quoted empty field";

    // Called directly because the failing return value is what is checked here; parsedCsv would
    // count these failures as errors.
    std::vector<csv::Row> rows;
    juce::String error;
    // A quote opened and never closed must fail the parse rather than swallow the rest of the
    // text, here the b, into one field.
    EXPECT_FALSE (csv::parse ("a,\"never closed\nb", rows, error));
    EXPECT_TRUE (error.contains ("never closed")) << error;
    // Characters between a closing quote and the next separator are refused; rows and error are
    // reused, so the reason checked is the one from this second call.
    EXPECT_FALSE (csv::parse ("a,\"closed\"junk\n", rows, error));
    EXPECT_TRUE (error.contains ("after a closing quote")) << error;
}

TEST (BatchReport, JsonAndCsvReadBackEveryField)
{
    const auto report = sampleReport();
    // The same round trip runs for both formats, with the trace naming the format on failure.
    for (const auto format : {ReportFormat::json, ReportFormat::csv})
    {
        SCOPED_TRACE (format == ReportFormat::json ? "JSON" : "CSV");
        const auto text = format == ReportFormat::json ? toJson (report) : toCsv (report);
        BatchReport read;
        juce::String error;
        // On failure both the reason and the whole text are printed, and the test stops before
        // comparing records.
        ASSERT_TRUE (format == ReportFormat::json ? fromJson (text, read, error) : fromCsv (text, read, error))
            << error << "\n"
            << text;
        EXPECT_EQ (read.totalInputs, report.totalInputs);
        EXPECT_EQ (read.listFingerprint, report.listFingerprint);
        // sampleReport never sets a shard, so neither reader may invent one.
        EXPECT_FALSE (read.shard.has_value());
        ASSERT_EQ (read.records.size(), report.records.size());
        // Each record, the failed one with its absent values included, must compare equal field by
        // field.
        for (size_t i = 0; i < report.records.size(); ++i)
            EXPECT_TRUE (read.records[i] == report.records[i]) << "record " << i;
        // Written again, the text is the same: nothing drifts through a read.
        EXPECT_EQ (format == ReportFormat::json ? toJson (read) : toCsv (read), text);
    }
}

TEST (BatchReport, NotMeasuredIsNullOrEmptyNeverAFloorValue)
{
    // What the meter gives for a silent file: -70 everywhere, and the 16x peak of silence.
    ReportRecord r;
    r.index = 0;
    r.input = "silence.wav";
    r.status = "not measured";
    r.reason = "silent";
    // Measurements::from must turn each floor and the infinite peak into an absent value, which
    // the checks below require of the source group.
    r.source = Measurements::from (LoudnessResults{}, -70.0f, -70.0f, -std::numeric_limits<float>::infinity());
    // The delivered group is built without the fourth argument.
    r.delivered = Measurements::from (LoudnessResults{}, -70.0f, -70.0f);
    BatchReport report;
    report.totalInputs = 1;
    report.records = {r};

    // juce::JSON turns a JSON null into a void var, which is what isVoid detects below.
    const auto json = juce::JSON::parse (toJson (report));
    const auto& source = json["files"][0]["source"];
    for (const char* field :
         {"integrated_lufs", "max_momentary_lufs", "max_short_term_lufs", "loudness_range_lu",
          "loudness_range_low_lufs", "loudness_range_high_lufs", "max_true_peak_dbtp", "true_peak_16x_dbtp"})
    {
        SCOPED_TRACE (field);
        // The key must be written with null, not dropped, so every record carries the same keys.
        EXPECT_TRUE (source.getDynamicObject()->hasProperty (field)) << "present, as null";
        EXPECT_TRUE (source[field].isVoid()) << juce::JSON::toString (source[field]);
        // Each JSON key appears in CSV as a column named source_ followed by the key, and its cell
        // must be empty.
        EXPECT_EQ (csvCell (toCsv (report), juce::String ("source_") + field), "");
    }
    // Gain and output were never set, so they are null as well.
    EXPECT_TRUE (json["files"][0]["gain_db"].isVoid());
    EXPECT_TRUE (json["files"][0]["output"].isVoid());
    // A scan of the whole text in both formats: no -70 floor and no infinity, in any spelling that
    // contains inf, may appear anywhere.
    for (const auto& text : {toJson (report), toCsv (report)})
    {
        EXPECT_FALSE (text.contains ("-70")) << text;
        EXPECT_FALSE (text.containsIgnoreCase ("inf")) << text;
    }

    // A measured LRA of 0 (a steady tone) is a value, and its ends exist only with a range.
    LoudnessResults steady{-20.0f, -20.0f, -20.0f, 0.0f, -0.5f};
    // An LRA of 0 is measured, not missing: it stays 0 and its low end is present.
    const auto m = Measurements::from (steady, -20.0f, -20.0f);
    EXPECT_EQ (m.loudnessRangeLu, 0.0);
    EXPECT_EQ (m.loudnessRangeLowLufs, -20.0);
    // Here the fourth result, which held the 0 range above, is the -70 floor, so there is no range
    // and its low end stays empty.
    const auto noRange = Measurements::from ({-20.0f, -70.0f, -20.0f, -70.0f, -0.5f}, -21.0f, -19.0f);
    EXPECT_FALSE (noRange.loudnessRangeLowLufs.has_value());
}

TEST (BatchReport, NumbersHaveFixedDecimalsWhateverTheLocale)
{
    // Switches the process locale to German, whose decimal separator is a comma.
    ScopedLocale german ("de_DE.UTF-8");
    // Without that locale every check below would pass trivially, so the test stops.
    ASSERT_TRUE (german.active()) << "de_DE.UTF-8 is not installed (scripts/install-deps makes it)";
    char probe[16];
    // printf-style formatting follows the locale, so the probe proves that any writer built on it
    // would now print a comma.
    std::snprintf (probe, sizeof (probe), "%.1f", 1.5);
    ASSERT_STREQ (probe, "1,5") << "the locale is really in force";

    BatchReport report;
    report.totalInputs = 1;
    auto r = failedRecord (0, "x.wav");
    r.status = "normalised";
    r.reason.clear();
    r.gainDb = -3.456;               // rounded half away from zero
    r.source.integratedLufs = -23.0; // trailing zeros kept
    r.finalThresholdDbtp = -0.001;   // no negative zero
    r.durationSeconds = 2.5;
    report.records = {r};

    const auto csvText = toCsv (report);
    // Two decimals for gain: -3.456 becomes -3.46.
    EXPECT_EQ (csvCell (csvText, "gain_db"), "-3.46");
    EXPECT_EQ (csvCell (csvText, "source_integrated_lufs"), "-23.00");
    // -0.001 rounds to zero and must be written without its sign.
    EXPECT_EQ (csvCell (csvText, "final_threshold_dbtp"), "0.00");
    // Durations carry three decimals: 2.5 is written 2.500.
    EXPECT_EQ (csvCell (csvText, "duration_seconds"), "2.500");
    const auto jsonText = toJson (report);
    // The JSON carries the same rounded text after a colon and a space.
    EXPECT_TRUE (jsonText.contains ("\"gain_db\": -3.46")) << jsonText;
    EXPECT_FALSE (jsonText.contains ("3,46")) << jsonText;

    // And both read back under the same locale.
    BatchReport fromCsvText, fromJsonText;
    juce::String error;
    // Both readers must parse point-separated numbers while the comma locale is still in force.
    ASSERT_TRUE (fromCsv (csvText, fromCsvText, error)) << error;
    ASSERT_TRUE (fromJson (jsonText, fromJsonText, error)) << error;
    // Exact equality with -3.46 shows that the value read is the rounded text, not the -3.456 that
    // was stored.
    EXPECT_EQ (fromCsvText.records.at (0).gainDb, -3.46);
    EXPECT_EQ (fromJsonText.records.at (0).gainDb, -3.46);
    EXPECT_EQ (fromCsvText.records.at (0).durationSeconds, 2.5);
}

TEST (BatchReport, DamagedReportsAreRefusedWithTheReason)
{
    // Most damaged texts are a good report with one substring replaced, so each case breaks
    // exactly one thing.
    const auto good = toCsv (sampleReport());
    const auto goodJson = toJson (sampleReport());
    struct Case
    {
        const char* catches;
        bool json;
        juce::String text;
        const char* reason;
    };
    // The different-runs case replaces the last ",3," of the CSV with ",4," so that the last row
    // disagrees with the first; the group case keeps the original object under an unused key so
    // the JSON stays well formed; the megabyte case puts 1,048,576 nines where -4.50 stood.
    const Case cases[] = {
        {"not JSON at all", true, "{\"files\": [", "not JSON"},
        {"JSON of something else", true, "{\"files\": []}", "not a report"},
        {"a newer version", true, goodJson.replace ("\"version\": 1", "\"version\": 2"), "version 2"},
        {"a status nobody knows", true, goodJson.replace ("\"missed\"", "\"great\""), "status"},
        {"an index that is not a count", true, goodJson.replace ("\"index\": 2", "\"index\": -2"), "index"},
        {"a number that is text", true, goodJson.replace ("\"gain_db\": -4.5", "\"gain_db\": \"loud\""), "gain_db"},
        {"a CSV without the report's columns", false, "name,value\r\na,1\r\n", "no column"},
        {"a number that is not one", false, good.replace ("-4.50", "\"-4,50\""), "gain_db"},
        {"rows of different runs", false,
         good.upToLastOccurrenceOf (",3,", false, false) + ",4," + good.fromLastOccurrenceOf (",3,", false, false),
         "differ from the first row"},
        {"measurements that are not a group", true,
         goodJson.replace ("\"source\": {", "\"source\": \"loud\", \"unused\": {"), "source is not"},
        {"an integer beyond 64 bits' negative end (its magnitude overflows)", true,
         goodJson.replace ("\"channels\": 2", "\"channels\": -9223372036854775808"), "channels"},
        {"a number no run reports, JSON", true, goodJson.replace ("\"gain_db\": -4.5", "\"gain_db\": 1e300"),
         "gain_db"},
        {"a number no run reports, CSV", false, good.replace ("-4.50", "-1000000000000.00"), "gain_db"},
        {"a megabyte where a number belongs", false,
         good.replace ("-4.50", juce::String::repeatedString ("9", 1 << 20)), "gain_db"},
        // Nested far deeper than a report (the parsed tree is copied and printed recursively).
        {"nesting deep enough to exhaust the stack", true,
         goodJson.replace ("\"gain_db\": -4.5", "\"gain_db\": " + juce::String::repeatedString ("[", 1 << 20) +
                                                    juce::String::repeatedString ("]", 1 << 20)),
         "nested deeper"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.catches);
        BatchReport read;
        juce::String error;
        // Every case must be refused; the damaged text is printed when one is accepted.
        EXPECT_FALSE (c.json ? fromJson (c.text, read, error) : fromCsv (c.text, read, error)) << c.text;
        EXPECT_TRUE (error.contains (c.reason)) << error;
        // Under 200 characters even for the megabyte and deep-nesting inputs, so the reason may
        // not quote the offending text whole.
        EXPECT_LT (error.length(), 200) << "the reason is one readable line";
    }
}

TEST (BatchReport, AReportThatIsNotCleanUtf8IsRefused)
{
    // Each put into a record's reason. JUCE's text conversion expects valid UTF-8 (and reads past the
    // end of some invalid sequences); a NUL would end the text there and drop the records after it.
    struct Case
    {
        const char* catches;
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"two, three and four byte characters", "caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9d\x84\x9e", true},
        {"a sequence cut short by the end of the file", "\xe2\x82", false},
        {"a lone continuation byte", "\x80", false},
        {"an overlong slash", "\xc0\xaf", false},
        {"an overlong three-byte form", "\xe0\x80\xaf", false},
        {"a UTF-16 surrogate (nlohmann-json refuses to write it)", "\xed\xa0\x80", false},
        {"past U+10FFFF", "\xf4\x90\x80\x80", false},
        {"a five-byte form", "\xf8\x88\x80\x80\x80", false},
        {"a NUL", std::string ("a\0b", 3), false},
    };
    // A scratch folder; each case rewrites the same file in it.
    Workspace w;
    for (const auto* name : {"report.json", "report.csv"})
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (name) + ": " + c.catches);
            const auto file = w.file (name);
            // The failed record's reason occurs once in either format and marks where the bytes
            // go: inside the second record's reason.
            const auto marker = juce::String ("not an audio file");
            const auto text =
                (reportFormatFor (file) == ReportFormat::json ? toJson (sampleReport()) : toCsv (sampleReport()))
                    .toStdString();
            // The insert position depends on the marker, so its absence stops the test.
            const auto at = text.find (marker.toStdString());
            ASSERT_NE (at, std::string::npos);
            auto damaged = text;
            // Inserted directly after the marker, before the quote or separator that closes the
            // field.
            damaged.insert (at + (size_t)marker.length(), c.bytes);
            // Cut at the end of the file too, where a sequence cut short runs past the last byte.
            for (const auto& bytes : {damaged, text + c.bytes})
            {
                // replaceWithData writes the exact bytes, with no text conversion on the way.
                ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
                BatchReport read;
                juce::String error;
                const bool ok = readReport (file, read, error);
                // Valid bytes are checked only where they sit inside the reason; appended after
                // the end, they lie outside any field and no outcome is required of them.
                if (c.valid && bytes == damaged)
                {
                    ASSERT_TRUE (ok) << error;
                    // The reason reads back as the marker followed by exactly the inserted bytes.
                    EXPECT_EQ (read.records.at (1).reason.toStdString(), marker.toStdString() + c.bytes);
                }
                else if (!c.valid)
                {
                    // Invalid bytes are refused at either position, with a reason naming UTF-8.
                    EXPECT_FALSE (ok);
                    EXPECT_TRUE (error.contains ("not UTF-8")) << error;
                }
            }
        }
}

TEST (BatchReport, AReportLongerThanJuceTextCanHoldIsRefusedUnread)
{
    Workspace w;
    const auto file = w.file ("huge.csv");
    ASSERT_TRUE (file.create().wasOk());
    // Sparse: no disk or memory is spent unless the reader loads it.
    std::filesystem::resize_file (file.getFullPathName().toStdString(), (std::uintmax_t)1 << 31);
    BatchReport read;
    juce::String error;
    // The file is 1 << 31 = 2,147,483,648 bytes, one past the largest int, so the reader must
    // refuse it by its size and say so.
    EXPECT_FALSE (readReport (file, read, error));
    EXPECT_TRUE (error.contains ("too large")) << error;
}

TEST (BatchReport, TextThatIsNotUnicodeIsWrittenAsTheReplacementCharacter)
{
    // A file name from a damaged file system: JUCE holds the lone surrogate, which JSON cannot.
    auto report = sampleReport();
    report.records[0].input = "a" + juce::String::charToString (0xd800) + ".wav";
    const auto json = toJson (report);
    BatchReport read;
    juce::String error;
    // Writing succeeds regardless; the text reads back with the characters around the surrogate
    // intact and U+FFFD among them.
    ASSERT_TRUE (fromJson (json, read, error)) << error;
    EXPECT_TRUE (read.records[0].input.startsWith ("a")) << read.records[0].input;
    EXPECT_TRUE (read.records[0].input.endsWith (".wav")) << read.records[0].input;
    EXPECT_TRUE (read.records[0].input.containsChar (0xfffd)) << read.records[0].input;
}

TEST (BatchReport, WrittenThroughATemporaryFileAndRenamed)
{
    Workspace w;
    const auto report = sampleReport();
    juce::String error;
    for (const auto* name : {"report.json", "report.csv"})
    {
        SCOPED_TRACE (name);
        const auto file = w.file (name);
        // An older file under the same name must be replaced.
        ASSERT_TRUE (file.replaceWithText ("an older report"));
        ASSERT_TRUE (writeReport (file, report, error)) << error;
        // The file holds exactly what the writer for its extension produces.
        EXPECT_EQ (file.loadFileAsString(),
                   reportFormatFor (file) == ReportFormat::json ? toJson (report) : toCsv (report));
        BatchReport read;
        ASSERT_TRUE (readReport (file, read, error)) << error;
        EXPECT_EQ (read.records.size(), report.records.size());
    }
    // Two files after both writes, counted without hidden ones and then with them, so a leftover
    // temporary is caught whether or not its name makes it hidden.
    EXPECT_EQ (
        w.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 2);
    EXPECT_EQ (w.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 2)
        << "no temporary file is left";

    // An extension other than .json or .csv is refused with that reason.
    EXPECT_FALSE (writeReport (w.file ("report.txt"), report, error));
    EXPECT_TRUE (error.contains (".json or .csv")) << error;
    // A missing parent folder fails the write, and the writer does not create the folder.
    EXPECT_FALSE (writeReport (w.file ("missing/report.json"), report, error));
    EXPECT_FALSE (w.file ("missing").exists());
}

//==============================================================================
TEST (Shards, SliceNotationAndTheHash)
{
    struct Case
    {
        const char* text;
        int index, count; // count 0: refused
    };
    // Spaces around the numbers are allowed; an index equal to the count, a zero count, a negative
    // index, a missing or extra part, letters and empty text are refused.
    const Case cases[] = {{"0/1", 0, 1},  {"2/3", 2, 3}, {" 1 / 4 ", 1, 4}, {"3/3", 0, 0},   {"1/0", 0, 0},
                          {"-1/3", 0, 0}, {"1", 0, 0},   {"a/b", 0, 0},     {"1/3/5", 0, 0}, {"", 0, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        juce::String error;
        const auto shard = parseShard (c.text, error);
        ASSERT_EQ (shard.has_value(), c.count > 0) << error;
        // On success the index and count must match; on failure the error must name the --shard
        // option.
        if (shard.has_value())
            EXPECT_EQ (std::make_pair (shard->index, shard->count), std::make_pair (c.index, c.count));
        else
            EXPECT_TRUE (error.contains ("--shard")) << error;
    }

    // The published FNV-1a 64 test vectors: a slice must not change with the machine or the build.
    EXPECT_EQ (fnv1a64 ("", 0), 0xcbf29ce484222325ull);
    EXPECT_EQ (fnv1a64 ("a", 1), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ (fnv1a64 ("foobar", 6), 0x85944171f73967e8ull);
    // shardOf is the path's 64-bit hash modulo the count, so "foobar" with 7 lands where this
    // remainder says.
    EXPECT_EQ (shardOf ("foobar", 7), (int)(0x85944171f73967e8ull % 7));
    // The path's UTF-8 bytes, not its UTF-16 or the platform's code page.
    const char utf8[] = "caf\xc3\xa9/x.wav";
    EXPECT_EQ (pathHash (juce::String::fromUTF8 (utf8)), fnv1a64 (utf8, sizeof (utf8) - 1));

    // A fingerprint tells lists apart by content and order, and where one path ends.
    EXPECT_EQ (listFingerprint ({"a", "b"}), listFingerprint ({"a", "b"}));
    EXPECT_NE (listFingerprint ({"a", "b"}), listFingerprint ({"b", "a"}));
    // "ab","c" and "a","bc" join to the same bytes, so the fingerprint must mark where each path
    // ends.
    EXPECT_NE (listFingerprint ({"ab", "c"}), listFingerprint ({"a", "bc"}));
    // The empty list still gives a 16-character fingerprint.
    EXPECT_EQ (listFingerprint ({}).length(), 16);
}

namespace
{
// The report of a run over paths, each record's content its own, split as --shard I/N splits it.
BatchReport wholeRun (const juce::StringArray& paths)
{
    BatchReport report;
    // The whole run counts every path and fingerprints the list as given.
    report.totalInputs = paths.size();
    report.listFingerprint = listFingerprint (paths);
    // Every third record from index 1 fails (1, 4, 7 and 10 of twelve), so failed records with
    // absent values are spread over the slices.
    for (int i = 0; i < paths.size(); ++i)
        report.records.push_back (i % 3 == 1 ? failedRecord (i, paths[i]) : fullRecord (i, paths[i]));
    return report;
}

BatchReport withCount (BatchReport report, juce::int64 totalInputs)
{
    // Only the count changes, so it can claim more files than the records hold.
    report.totalInputs = totalInputs;
    return report;
}

BatchReport slice (const BatchReport& whole, int index, int count)
{
    // A copy keeps the total and fingerprint of the whole list, which every slice of one run
    // shares.
    BatchReport part = whole;
    part.shard = Shard{index, count};
    part.records.clear();
    // A record belongs to the slice its path hashes to, the rule --shard applies, and the records
    // keep the whole run's order.
    for (const auto& r : whole.records)
        if (shardOf (r.input, count) == index)
            part.records.push_back (r);
    return part;
}
} // namespace

TEST (MergeReports, SlicesMergeIntoTheWholeRunsReport)
{
    juce::StringArray paths;
    // Twelve paths in three album folders of four tracks each, for example "album 1/track 5.wav"
    // for i = 5.
    for (int i = 0; i < 12; ++i)
        paths.add ("album " + juce::String (i / 4) + "/track " + juce::String (i) + ".wav");
    const auto whole = wholeRun (paths);
    // Shards listed out of order, and as the reports a scheduler would gather.
    const std::vector<BatchReport> parts = {slice (whole, 2, 3), slice (whole, 0, 3), slice (whole, 1, 3)};
    // No slice holds all twelve, so the merge really has three parts to join.
    for (const auto& part : parts)
        ASSERT_LT (part.records.size(), whole.records.size()) << "the hash spreads the paths";

    BatchReport merged;
    juce::String error;
    // One file name per part, in the parts' order.
    ASSERT_TRUE (mergeReports (parts, {"s2.json", "s0.json", "s1.json"}, merged, error)) << error;
    // The merge must reproduce the whole run's text exactly in both formats, which requires the
    // records back in index order whatever order the parts came in.
    EXPECT_EQ (toJson (merged), toJson (whole));
    EXPECT_EQ (toCsv (merged), toCsv (whole));
}

TEST (MergeReports, GapsOverlapsAndOtherRunsAreRefused)
{
    juce::StringArray paths{"a.wav", "b.wav", "c.wav", "d.wav", "e.wav", "f.wav"};
    const auto whole = wholeRun (paths);
    // Same length with the last path changed, so its fingerprint differs from the whole list's.
    auto otherList = slice (wholeRun ({"a.wav", "b.wav", "c.wav", "d.wav", "e.wav", "g.wav"}), 1, 3);
    auto outside = slice (whole, 1, 3);
    // Index 6 in a list of six, whose indices run 0 to 5.
    outside.records.push_back (fullRecord (6, "z.wav"));
    // A slice of a four-way split, mixed below with a three-way one.
    auto fourWay = slice (whole, 1, 4);

    struct Case
    {
        const char* catches;
        std::vector<BatchReport> parts;
        const char* reason;
    };
    // For the trillion count, 1,000,000,000,000 - 6 = 999,999,999,994 files are missing and only
    // the first ten indices, 6 to 15, are named before the ellipsis; with a count of 9 the three
    // missing, 6, 7 and 8, are all named.
    const Case cases[] = {
        {"a shard missing", {slice (whole, 0, 3), slice (whole, 2, 3)}, "in none of the reports"},
        {"the same shard twice",
         {slice (whole, 0, 3), slice (whole, 0, 3), slice (whole, 1, 3)},
         "both reports of shard"},
        {"one file in two reports", {whole, slice (whole, 1, 3)}, "is in both"},
        {"a shard of another list", {slice (whole, 0, 3), otherList, slice (whole, 2, 3)}, "different input lists"},
        {"an index beyond the list", {slice (whole, 0, 3), outside, slice (whole, 2, 3)}, "outside the list"},
        {"shards of different splits", {slice (whole, 0, 3), fourWay}, "a shard of 4"},
        // Counted, not listed: a damaged count must not walk a trillion indices.
        {"a count far beyond the files held",
         {withCount (whole, 1000000000000)},
         "999999999994 of the 1000000000000 files are in none of the reports (a shard not run or not given?): 6, 7, 8, "
         "9, 10, 11, 12, 13, 14, 15, ..."},
        {"a few files missing, all named",
         {withCount (whole, 9)},
         "3 of the 9 files are in none of the reports "
         "(a shard not run or not given?): 6, 7, 8"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.catches);
        juce::StringArray names;
        // Generated names, one per part, given to the merge alongside the reports.
        for (size_t i = 0; i < c.parts.size(); ++i)
            names.add ("part" + juce::String ((int)i) + ".json");
        BatchReport merged;
        juce::String error;
        // Every case is refused with its reason.
        EXPECT_FALSE (mergeReports (c.parts, names, merged, error));
        EXPECT_TRUE (error.contains (c.reason)) << error;
    }
}
