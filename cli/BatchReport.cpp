/*
 * Writes and reads batch reports as JSON or CSV from one table of Column descriptors, so both
 * formats share field names, kinds, rounding and validation. Each Column pairs a getter, which
 * turns a ReportRecord field into a juce::var (void for none), with a setter that checks a var and
 * stores it. JSON nests the source and output measurements in objects, while CSV flattens them
 * under prefixes and repeats the run's values on every row. readReport checks extension,
 * existence, size and strict UTF-8 before parsing, and writeReport builds the whole text before
 * writing it through a PendingOutput. mergeReports joins shard reports after checking they share
 * one input list and cover each index exactly once.
 */
#include "BatchReport.h"

#include "Csv.h"
#include "PendingOutput.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>

namespace volantra::cli
{
namespace
{
// Written at the root of a JSON report; fromJson refuses any other format name or any version not
// exactly equal.
constexpr const char* formatName = "volantra-cli report";
constexpr int formatVersion = 1;
// Decimals apply only when writing; a value read back is stored as parsed.
constexpr int levelDecimals = 2;   // LUFS, LU, dB, dBTP
constexpr int secondsDecimals = 3; // durations
// Beyond any level, gain or duration a run reports (1e12 s is some 30,000 years), and small enough
// that a number's decimals round the same way each time it is written and read.
constexpr double largestNumber = 1.0e12;
// A report nests four deep (the report, its files, a file, a side's measurements); anything much
// deeper is not one, and is refused before the parsed tree's recursive copies and dumps could
// exhaust the stack.
constexpr int deepestJson = 16;

// The only words status accepts when read, matched case-sensitively.
const char* const statusWords[] = {"normalised", "skipped", "planned", "not measured",
                                   "missed",     "failed",  "pass",    "fail"};
} // namespace

bool isReportStatus (const juce::String& word)
{
    return std::any_of (std::begin (statusWords), std::end (statusWords), [&] (const char* w) { return word == w; });
}

// The notMeasured value and any non-finite level become empty fields. The 16x true peak is filled
// only when supplied.
Measurements Measurements::from (const LoudnessResults& r, float rangeLowLufs, float rangeHighLufs,
                                 std::optional<float> truePeak16xDbtp)
{
    const auto measured = [] (float v) -> std::optional<double>
    {
        if (v == LoudnessResults::notMeasured || !std::isfinite (v))
            return std::nullopt;
        return (double)v;
    };
    Measurements m;
    m.integratedLufs = measured (r.programLoudness);
    m.maxMomentaryLufs = measured (r.maxMomentaryLoudness);
    m.maxShortTermLufs = measured (r.maxShortTermLoudness);
    m.loudnessRangeLu = measured (r.loudnessRange);
    // The ends exist only with a range.
    if (m.loudnessRangeLu.has_value())
    {
        m.loudnessRangeLowLufs = measured (rangeLowLufs);
        m.loudnessRangeHighLufs = measured (rangeHighLufs);
    }
    m.maxTruePeakDbtp = measured (r.maxTruePeak);
    if (truePeak16xDbtp.has_value())
        m.truePeak16xDbtp = measured (*truePeak16xDbtp);
    return m;
}

// Optionals compare equal when both are empty; present values compare as exact doubles.
bool Measurements::operator== (const Measurements& o) const noexcept
{
    return integratedLufs == o.integratedLufs && maxMomentaryLufs == o.maxMomentaryLufs &&
           maxShortTermLufs == o.maxShortTermLufs && loudnessRangeLu == o.loudnessRangeLu &&
           loudnessRangeLowLufs == o.loudnessRangeLowLufs && loudnessRangeHighLufs == o.loudnessRangeHighLufs &&
           maxTruePeakDbtp == o.maxTruePeakDbtp && truePeak16xDbtp == o.truePeak16xDbtp;
}

bool ReportRecord::operator== (const ReportRecord& o) const noexcept
{
    return index == o.index && input == o.input && output == o.output && status == o.status && reason == o.reason &&
           preset == o.preset && source == o.source && delivered == o.delivered && gainDb == o.gainDb &&
           limiterEngaged == o.limiterEngaged && largestGainReductionDb == o.largestGainReductionDb &&
           passes == o.passes && finalThresholdDbtp == o.finalThresholdDbtp && durationSeconds == o.durationSeconds &&
           sampleRateHz == o.sampleRateHz && channels == o.channels;
}

// Any other extension gives none, which both writeReport and readReport refuse with an error.
std::optional<ReportFormat> reportFormatFor (const juce::File& file)
{
    if (file.hasFileExtension ("json"))
        return ReportFormat::json;
    if (file.hasFileExtension ("csv"))
        return ReportFormat::csv;
    return std::nullopt;
}

namespace
{
//==============================================================================
// A value of a report field between the record and its text: void for none (null, empty), else a
// string, an integer, a boolean or a number rounded to the field's decimals.
enum class Kind
{
    text,
    integer,
    number,
    boolean
};

// One report field: name is the JSON member and the CSV header (measurement columns get a prefix
// in CSV). decimals matters only for numbers.
struct Column
{
    juce::String name;
    Kind kind;
    int decimals;
    std::function<juce::var (const ReportRecord&)> get;
    // A void argument means the field is empty: optional fields are cleared, and required ones are
    // refused by callers before set is called.
    std::function<bool (ReportRecord&, const juce::var&)> set; // false: a value this field cannot hold
    bool required = false;                                     // may not be empty
};

// Example: -0.004 at 2 decimals scales to -0.4 and rounds to -0, which becomes 0. NaN and
// infinities fail the test below and come back unchanged.
double rounded (double value, int decimals)
{
    const double scale = std::pow (10.0, decimals);
    // Where the scaled value has no fraction left to round (and would soon overflow), the value is
    // kept as it is.
    if (!(std::abs (value * scale) < 0x1p51))
        return value;
    const double r = std::round (value * scale) / scale;
    return r == 0.0 ? 0.0 : r; // never "-0.00"
}

// An empty optional gives void, written as null in JSON and as an empty CSV field.
juce::var numberVar (const std::optional<double>& v, int decimals)
{
    return v.has_value() ? juce::var (rounded (*v, decimals)) : juce::var();
}

// Integer vars are accepted too, because JSON text such as -23 parses as an integer even in a
// number column.
bool isNumberVar (const juce::var& v)
{
    return v.isDouble() || v.isInt() || v.isInt64();
}

// A template over the owning type, so the same builder serves fields of ReportRecord and of the
// Measurements inside it. owner gives write access and view gives read access. The getter rounds;
// the setter does not.
template <typename Owner>
Column numberColumn (juce::String name, int decimals, std::optional<double> Owner::*member,
                     std::function<Owner&(ReportRecord&)> owner, std::function<const Owner&(const ReportRecord&)> view)
{
    return {std::move (name), Kind::number, decimals,
            [member, view, decimals] (const ReportRecord& r) { return numberVar (view (r).*member, decimals); },
            [member, owner] (ReportRecord& r, const juce::var& v)
            {
                if (v.isVoid())
                    owner (r).*member = std::nullopt;
                else if (isNumberVar (v) && std::abs ((double)v) < largestNumber)
                    owner (r).*member = (double)v;
                else
                    return false;
                return true;
            }};
}

Column recordNumber (const char* name, int decimals, std::optional<double> ReportRecord::*member)
{
    return numberColumn<ReportRecord> (
        name, decimals, member, [] (ReportRecord& r) -> ReportRecord& { return r; },
        [] (const ReportRecord& r) -> const ReportRecord& { return r; });
}

// Accepts only integer vars strictly between -2^30 and 2^30, so the cast to int cannot overflow. A
// JSON 2.0 arrives as a double and is refused.
Column recordInteger (const char* name, std::optional<int> ReportRecord::*member)
{
    return {name, Kind::integer, 0,
            [member] (const ReportRecord& r)
            { return (r.*member).has_value() ? juce::var (*(r.*member)) : juce::var(); },
            [member] (ReportRecord& r, const juce::var& v)
            {
                if (v.isVoid())
                    r.*member = std::nullopt;
                else if ((v.isInt() || v.isInt64()) && (juce::int64)v > -(1 << 30) && (juce::int64)v < (1 << 30))
                    r.*member = (int)v;
                else
                    return false;
                return true;
            }};
}

// An empty string is written as void and void is read back as an empty string, so absent and empty
// are the same field.
Column recordText (const char* name, juce::String ReportRecord::*member)
{
    return {name, Kind::text, 0,
            [member] (const ReportRecord& r) { return (r.*member).isEmpty() ? juce::var() : juce::var (r.*member); },
            [member] (ReportRecord& r, const juce::var& v)
            {
                if (!v.isVoid() && !v.isString())
                    return false;
                r.*member = v.toString();
                return true;
            }};
}

// The eight measurements of one side (source or output); in JSON an object of that name, in CSV
// columns prefixed with it.
std::vector<Column> measurementColumns (Measurements ReportRecord::*side)
{
    const auto owner = [side] (ReportRecord& r) -> Measurements& { return r.*side; };
    const auto view = [side] (const ReportRecord& r) -> const Measurements& { return r.*side; };
    // This order is the order of the JSON members and of the CSV columns.
    const std::pair<const char*, std::optional<double> Measurements::*> fields[] = {
        {"integrated_lufs", &Measurements::integratedLufs},
        {"max_momentary_lufs", &Measurements::maxMomentaryLufs},
        {"max_short_term_lufs", &Measurements::maxShortTermLufs},
        {"loudness_range_lu", &Measurements::loudnessRangeLu},
        {"loudness_range_low_lufs", &Measurements::loudnessRangeLowLufs},
        {"loudness_range_high_lufs", &Measurements::loudnessRangeHighLufs},
        {"max_true_peak_dbtp", &Measurements::maxTruePeakDbtp},
        {"true_peak_16x_dbtp", &Measurements::truePeak16xDbtp},
    };
    std::vector<Column> columns;
    // Every measurement is a level, written with levelDecimals.
    for (const auto& [name, member] : fields)
        columns.push_back (numberColumn<Measurements> (name, levelDecimals, member, owner, view));
    return columns;
}

const std::vector<Column>& sourceColumns()
{
    // Built once on first use. csvColumns keeps pointers into these vectors, which stay valid
    // because they live until the program ends.
    static const auto columns = measurementColumns (&ReportRecord::source);
    return columns;
}

const std::vector<Column>& outputColumns()
{
    static const auto columns = measurementColumns (&ReportRecord::delivered);
    return columns;
}

// The record's own fields before and after the two groups of measurements.
const std::vector<Column>& leadingColumns()
{
    // index and status are the required leading fields; index accepts any non-negative integer.
    static const std::vector<Column> columns = {
        {"index", Kind::integer, 0, [] (const ReportRecord& r) { return juce::var (r.index); },
         [] (ReportRecord& r, const juce::var& v)
         {
             if (!(v.isInt() || v.isInt64()) || (juce::int64)v < 0)
                 return false;
             r.index = (juce::int64)v;
             return true;
         },
         true},
        recordText ("input", &ReportRecord::input),
        recordText ("output", &ReportRecord::output),
        {"status", Kind::text, 0, [] (const ReportRecord& r) { return juce::var (r.status); },
         [] (ReportRecord& r, const juce::var& v)
         {
             // status must be a string among statusWords, so a report with an unknown status is
             // refused.
             if (!v.isString() || !isReportStatus (v.toString()))
                 return false;
             r.status = v.toString();
             return true;
         },
         true},
        recordText ("reason", &ReportRecord::reason),
        recordText ("preset", &ReportRecord::preset),
    };
    return columns;
}

const std::vector<Column>& trailingColumns()
{
    // passes is the only required trailing field.
    static const std::vector<Column> columns = {
        recordNumber ("gain_db", levelDecimals, &ReportRecord::gainDb),
        {"limiter_engaged", Kind::boolean, 0,
         [] (const ReportRecord& r)
         { return r.limiterEngaged.has_value() ? juce::var (*r.limiterEngaged) : juce::var(); },
         [] (ReportRecord& r, const juce::var& v)
         {
             // Only a real boolean is taken: a JSON true, or the exact CSV text that fieldValue
             // turns into one.
             if (v.isVoid())
                 r.limiterEngaged = std::nullopt;
             else if (v.isBool())
                 r.limiterEngaged = (bool)v;
             else
                 return false;
             return true;
         }},
        recordNumber ("largest_gain_reduction_db", levelDecimals, &ReportRecord::largestGainReductionDb),
        {"passes", Kind::integer, 0, [] (const ReportRecord& r) { return juce::var (r.passes); },
         [] (ReportRecord& r, const juce::var& v)
         {
             // Accepts integers from 0 through 1000 inclusive.
             if (!(v.isInt() || v.isInt64()) || (juce::int64)v < 0 || (juce::int64)v > 1000)
                 return false;
             r.passes = (int)v;
             return true;
         },
         true},
        recordNumber ("final_threshold_dbtp", levelDecimals, &ReportRecord::finalThresholdDbtp),
        recordNumber ("duration_seconds", secondsDecimals, &ReportRecord::durationSeconds),
        recordInteger ("sample_rate_hz", &ReportRecord::sampleRateHz),
        recordInteger ("channels", &ReportRecord::channels),
    };
    return columns;
}

//==============================================================================
// Locale-independent text of numbers.
juce::String numberText (double value, int decimals)
{
    // Room for any finite double in fixed notation (309 digits before the point).
    char text[400];
    // Fixed notation with '.' whatever the locale: 1.5 at 2 decimals is "1.50".
    const auto written = std::to_chars (text, text + sizeof (text), value, std::chars_format::fixed, decimals);
    // to_chars writes no terminator, so the length comes from the end pointer.
    return juce::String (text, (size_t)(written.ptr - text));
}

// from_chars must consume the whole text, with no leading spaces or '+', and "1e3" is taken. Empty
// text, out-of-range values and the infinities or NaN it can parse are all refused.
std::optional<double> parseNumber (const juce::String& text)
{
    const auto s = text.toStdString();
    double value = 0.0;
    const auto [end, error] = std::from_chars (s.data(), s.data() + s.size(), value);
    if (s.empty() || error != std::errc() || end != s.data() + s.size() || !std::isfinite (value))
        return std::nullopt;
    return value;
}

// "3.0" is refused because parsing stops at the point, and a value beyond long long fails with an
// error.
std::optional<juce::int64> parseInteger (const juce::String& text)
{
    const auto s = text.toStdString();
    long long value = 0;
    const auto [end, error] = std::from_chars (s.data(), s.data() + s.size(), value);
    if (s.empty() || error != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return (juce::int64)value;
}

// Void gives an empty field. Numbers arrive already rounded by the getter and are written with the
// column's decimals.
juce::String fieldText (const Column& column, const juce::var& v)
{
    if (v.isVoid())
        return {};
    switch (column.kind)
    {
        case Kind::number:
            return numberText ((double)v, column.decimals);
        case Kind::boolean:
            return (bool)v ? "true" : "false";
        case Kind::integer:
            return juce::String ((juce::int64)v);
        case Kind::text:
            break;
    }
    return v.toString();
}

// The value of a CSV field for the column; false when the text is not of the column's kind.
bool fieldValue (const Column& column, const juce::String& text, juce::var& v)
{
    v = juce::var();
    if (text.isEmpty())
        return true;
    switch (column.kind)
    {
        case Kind::text:
            v = text;
            return true;
        case Kind::number:
            if (const auto n = parseNumber (text))
                v = *n;
            return !v.isVoid();
        case Kind::integer:
            if (const auto n = parseInteger (text))
                v = *n;
            return !v.isVoid();
        case Kind::boolean:
            if (text == "true" || text == "false")
                v = text == "true";
            return !v.isVoid();
    }
    return false;
}

// A value quoted in an error, cut short: a damaged report may hold a megabyte where a number belongs.
juce::String shown (const juce::String& text)
{
    constexpr int longest = 60;
    return text.length() > longest ? text.substring (0, longest) + "..." : text;
}

// "index/count", or empty with no shard; used as a CSV cell and as the key for comparing shards.
juce::String shardText (const std::optional<Shard>& shard)
{
    return shard.has_value() ? juce::String (shard->index) + "/" + juce::String (shard->count) : juce::String();
}

// Empty text means no shard and succeeds. Otherwise the outcome is parseShard's, with error left
// as it set it.
bool readShard (const juce::String& text, std::optional<Shard>& shard, juce::String& error)
{
    shard.reset();
    if (text.isEmpty())
        return true;
    shard = parseShard (text, error);
    return shard.has_value();
}

// Every CSV column in order: the record's, the source's, the output's, the rest, then the run's.
struct CsvColumn
{
    const Column* column;
    juce::String name;
};

// Order: leading fields, source_ measurements, output_ measurements, trailing fields. For example
// "source_integrated_lufs"; output measurements use "output_" here but the "output_measurements"
// group in JSON.
std::vector<CsvColumn> csvColumns()
{
    std::vector<CsvColumn> columns;
    for (const auto& c : leadingColumns())
        columns.push_back ({&c, c.name});
    for (const auto& c : sourceColumns())
        columns.push_back ({&c, "source_" + c.name});
    for (const auto& c : outputColumns())
        columns.push_back ({&c, "output_" + c.name});
    for (const auto& c : trailingColumns())
        columns.push_back ({&c, c.name});
    return columns;
}

// Appended after the record's columns. fromCsv reads them through runAt in this order: inputs,
// list_fingerprint, shard.
const char* const runColumns[] = {"inputs", "list_fingerprint", "shard"};
} // namespace

//==============================================================================
namespace
{
// JSON through nlohmann-json, whose numbers are written and read the same whatever the locale (JUCE's
// JSON writes a comma-decimal locale's commas into numbers).
using Json = nlohmann::ordered_json;

// Bool is tested before the integer kinds; void becomes JSON null.
Json jsonOf (const juce::var& v)
{
    if (v.isVoid())
        return nullptr;
    if (v.isBool())
        return (bool)v;
    if (v.isInt() || v.isInt64())
        return (juce::int64)v;
    if (v.isDouble())
        return (double)v;
    return v.toString().toStdString();
}

// JSON integers become int64 vars and floats become doubles, so number setters accept both and
// integer setters only the first.
juce::var varOf (const Json& j)
{
    if (j.is_boolean())
        return j.get<bool>();
    if (j.is_number_integer())
        return (juce::int64)j.get<long long>();
    if (j.is_number_float())
        return j.get<double>();
    if (j.is_string())
        return juce::String::fromUTF8 (j.get_ref<const std::string&>().c_str());
    if (j.is_null())
        return {};
    return juce::String ("(") + j.type_name() + ")"; // a structure where a value belongs: never valid
}

// Text that is not valid UTF-8 (a file name from a damaged file system, say) is written with the
// replacement character: dump would otherwise throw.
std::string dumped (const Json& j, int indent = -1)
{
    // ensure_ascii is off, so non-ASCII text is written as UTF-8 rather than escaped.
    return j.dump (indent, ' ', false, Json::error_handler_t::replace);
}

// Compact, one-line and cut short, for quoting a value in an error.
juce::String jsonText (const Json& j)
{
    return shown (juce::String::fromUTF8 (dumped (j).c_str()));
}
} // namespace

// ordered_json keeps insertion order: leading fields, then the "source" and "output_measurements"
// objects, then trailing fields. At the root, shard is written as null rather than left out. The
// text is indented by 2 and ends with a newline.
juce::String toJson (const BatchReport& report)
{
    const auto group = [] (const std::vector<Column>& columns, const ReportRecord& r)
    {
        auto object = Json::object();
        for (const auto& c : columns)
            object[c.name.toStdString()] = jsonOf (c.get (r));
        return object;
    };

    auto files = Json::array();
    for (const auto& r : report.records)
    {
        auto object = Json::object();
        for (const auto& c : leadingColumns())
            object[c.name.toStdString()] = jsonOf (c.get (r));
        object["source"] = group (sourceColumns(), r);
        object["output_measurements"] = group (outputColumns(), r);
        for (const auto& c : trailingColumns())
            object[c.name.toStdString()] = jsonOf (c.get (r));
        files.push_back (std::move (object));
    }

    Json root = Json::object();
    root["format"] = formatName;
    root["version"] = formatVersion;
    root["inputs"] = report.totalInputs;
    root["list_fingerprint"] = report.listFingerprint.toStdString();
    root["shard"] = report.shard.has_value() ? Json (shardText (report.shard).toStdString()) : Json (nullptr);
    root["files"] = std::move (files);
    return juce::String::fromUTF8 (dumped (root, 2).c_str()) + "\n";
}

// On false, report may be left partly filled and error says why; use report only after a true
// return.
bool fromJson (const juce::String& text, BatchReport& report, juce::String& error)
{
    Json root;
    bool tooDeep = false;
    try
    {
        // A structure nested deeper than a report is dropped as it is read, and the report refused.
        root = Json::parse (
            text.toStdString(),
            [&tooDeep] (int depth, Json::parse_event_t event, Json&)
            {
                // An object or array starting at depth 16 or more is discarded by returning false,
                // so parsing continues but tooDeep marks the report refused.
                if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
                    depth >= deepestJson)
                {
                    tooDeep = true;
                    return false;
                }
                return true;
            });
    }
    catch (const Json::exception& e)
    {
        error = juce::String ("not JSON (") + e.what() + ")";
        return false;
    }
    if (tooDeep)
    {
        error = "not a report of volantra-cli (nested deeper than " + juce::String (deepestJson) + " levels)";
        return false;
    }
    // Returns a copy, and null for a missing member or a non-object, so absent and null are
    // treated alike as "missing".
    const auto member = [] (const Json& object, const char* name) -> Json
    { return object.is_object() && object.contains (name) ? object[name] : Json (nullptr); };

    // Format is checked before version, so unrelated JSON is called "not a report" rather than a
    // report of another version.
    if (member (root, "format") != Json (formatName) || !member (root, "files").is_array())
    {
        error = "not a report of volantra-cli";
        return false;
    }
    if (member (root, "version") != Json (formatVersion))
    {
        error = "a report of version " + jsonText (member (root, "version")) + "; this tool reads version " +
                juce::String (formatVersion);
        return false;
    }

    report = {};
    const auto inputs = member (root, "inputs");
    // inputs must be a non-negative JSON integer; 3.0 is refused.
    if (!inputs.is_number_integer() || inputs.get<long long>() < 0)
    {
        error = "\"inputs\" is not a count";
        return false;
    }
    report.totalInputs = (juce::int64)inputs.get<long long>();
    const auto fingerprint = member (root, "list_fingerprint");
    // A fingerprint that is not a string is read as empty, without an error.
    report.listFingerprint = fingerprint.is_string() ? juce::String (fingerprint.get<std::string>()) : juce::String();
    const auto shard = member (root, "shard");
    // A shard that is null or not a string means no shard.
    if (!readShard (shard.is_string() ? juce::String (shard.get<std::string>()) : juce::String(), report.shard, error))
        return false;

    int number = 0;
    for (const auto& file : root["files"])
    {
        ++number;
        ReportRecord r;
        // Errors number files from 1 and name grouped fields with their group, e.g. file 3:
        // source.integrated_lufs is not valid ("abc").
        const auto apply = [&] (const Column& c, const Json& object, const juce::String& where)
        {
            const auto value = member (object, c.name.toRawUTF8());
            const auto v = varOf (value);
            // The required check comes first, so a missing index or status reads "missing" instead
            // of reaching the setter.
            if ((c.required && v.isVoid()) || !c.set (r, v))
            {
                error = "file " + juce::String (number) + ": " + where + c.name + " is " +
                        (value.is_null() ? juce::String ("missing") : "not valid (" + jsonText (value) + ")");
                return false;
            }
            return true;
        };
        for (const auto& c : leadingColumns())
            if (!apply (c, file, {}))
                return false;
        // A group may be absent or null, leaving all its measurements empty, but any other type is
        // refused.
        for (const char* side : {"source", "output_measurements"})
            if (const auto group = member (file, side); !group.is_object() && !group.is_null())
            {
                error = "file " + juce::String (number) + ": " + side + " is not a group of measurements (" +
                        jsonText (group) + ")";
                return false;
            }
        for (const auto& c : sourceColumns())
            if (!apply (c, member (file, "source"), "source."))
                return false;
        for (const auto& c : outputColumns())
            if (!apply (c, member (file, "output_measurements"), "output_measurements."))
                return false;
        for (const auto& c : trailingColumns())
            if (!apply (c, file, {}))
                return false;
        // Records stay in file order; sorting by index happens only in mergeReports.
        report.records.push_back (std::move (r));
    }
    return true;
}

// With no records only the header is written, so such a CSV carries no inputs, fingerprint or
// shard; mergeReports allows for this.
juce::String toCsv (const BatchReport& report)
{
    const auto columns = csvColumns();
    csv::Row header;
    for (const auto& c : columns)
        header.push_back (c.name);
    for (const auto* name : runColumns)
        header.push_back (name);

    juce::String text = csv::row (header);
    for (const auto& r : report.records)
    {
        csv::Row row;
        for (const auto& c : columns)
            row.push_back (fieldText (*c.column, c.column->get (r)));
        row.push_back (juce::String (report.totalInputs));
        row.push_back (report.listFingerprint);
        row.push_back (shardText (report.shard));
        text << csv::row (row);
    }
    return text;
}

bool fromCsv (const juce::String& text, BatchReport& report, juce::String& error)
{
    std::vector<csv::Row> rows;
    if (!csv::parse (text, rows, error))
        return false;
    const auto columns = csvColumns();
    if (rows.empty())
    {
        error = "no header row";
        return false;
    }

    // Columns are found by name, so that a spreadsheet that reorders them still reads.
    std::map<juce::String, size_t> positions;
    // Unknown extra columns are ignored. With duplicated header names the later position wins.
    for (size_t i = 0; i < rows.front().size(); ++i)
        positions[rows.front()[i]] = i;
    std::vector<size_t> at;
    for (const auto& c : columns)
    {
        const auto found = positions.find (c.name);
        if (found == positions.end())
        {
            error = "no column " + c.name + ": not a report of volantra-cli";
            return false;
        }
        at.push_back (found->second);
    }
    size_t runAt[std::size (runColumns)];
    for (size_t i = 0; i < std::size (runColumns); ++i)
    {
        const auto found = positions.find (runColumns[i]);
        if (found == positions.end())
        {
            error = juce::String ("no column ") + runColumns[i] + ": not a report of volantra-cli";
            return false;
        }
        runAt[i] = found->second;
    }

    report = {};
    for (size_t line = 1; line < rows.size(); ++line)
    {
        const auto& row = rows[line];
        // A short row reads its missing cells as empty.
        const auto cell = [&] (size_t i) { return i < row.size() ? row[i] : juce::String(); };
        // The header counts as row 1, so rows[1] is reported as "row 2".
        const auto where = "row " + juce::String ((int)line + 1) + ": ";
        ReportRecord r;
        for (size_t i = 0; i < columns.size(); ++i)
        {
            const auto& c = *columns[i].column;
            juce::var v;
            // An empty cell is reported as missing, and any other failure as not valid, quoting
            // the cell.
            if (!fieldValue (c, cell (at[i]), v) || (c.required && v.isVoid()) || !c.set (r, v))
            {
                error =
                    where + columns[i].name + " is " +
                    (cell (at[i]).isEmpty() ? juce::String ("missing") : "not valid (" + shown (cell (at[i])) + ")");
                return false;
            }
        }
        // The run's values repeat on every row and must agree.
        const auto inputs = parseInteger (cell (runAt[0]));
        // Compared against the values the previous row stored; these equal the first row's, since
        // each row must agree before it is kept.
        std::optional<Shard> shard;
        if (!inputs.has_value() || *inputs < 0)
        {
            error = where + "inputs is not a count (" + shown (cell (runAt[0])) + ")";
            return false;
        }
        if (!readShard (cell (runAt[2]), shard, error))
        {
            error = where + error;
            return false;
        }
        const auto shardOrNone = shardText (shard);
        if (line > 1 && (*inputs != report.totalInputs || cell (runAt[1]) != report.listFingerprint ||
                         shardOrNone != shardText (report.shard)))
        {
            error = where + "inputs, list_fingerprint or shard differ from the first row's";
            return false;
        }
        report.totalInputs = *inputs;
        report.listFingerprint = cell (runAt[1]);
        report.shard = shard;
        report.records.push_back (std::move (r));
    }
    return true;
}

//==============================================================================
bool writeReport (const juce::File& file, const BatchReport& report, juce::String& error)
{
    // The whole text is built before any file is touched.
    const auto format = reportFormatFor (file);
    if (!format.has_value())
    {
        error = file.getFileName() + ": a report is written as .json or .csv";
        return false;
    }
    const auto text = *format == ReportFormat::json ? toJson (report) : toCsv (report);
    auto pending = PendingOutput::create (file, error);
    // On nullptr, false is returned with whatever error create left.
    if (pending == nullptr)
        return false;
    {
        // The inner scope destroys the stream before writeError is consulted.
        auto stream = pending->createStream();
        stream->write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    }
    if (pending->writeError().isNotEmpty())
    {
        error = "cannot write the report (" + pending->writeError() + ")";
        return false;
    }
    // publish returns an error text; empty means success.
    error = pending->publish (true);
    return error.isEmpty();
}

namespace
{
// Well-formed UTF-8 as Unicode defines it (no overlong forms, no surrogates, nothing past U+10FFFF),
// without NUL.
bool isStrictUtf8 (const char* text, size_t size)
{
    const auto* p = reinterpret_cast<const unsigned char*> (text);
    const auto* const end = p + size;
    while (p < end)
    {
        const unsigned char lead = *p++;
        if (lead == 0)
            return false;
        if (lead < 0x80)
            continue;
        int following = 0;
        unsigned char lowest = 0x80, highest = 0xbf; // the second byte's range
        if (lead >= 0xc2 && lead <= 0xdf)
            following = 1;
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            following = 2;
            lowest = lead == 0xe0 ? 0xa0 : 0x80;
            highest = lead == 0xed ? 0x9f : 0xbf;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            following = 3;
            lowest = lead == 0xf0 ? 0x90 : 0x80;
            highest = lead == 0xf4 ? 0x8f : 0xbf;
        }
        else
            return false;
        // Also rejects a sequence cut off by the end of the text. Only the second byte has a
        // narrowed range; later bytes need just the 10xxxxxx pattern.
        if (end - p < following || *p < lowest || *p > highest)
            return false;
        for (int i = 1; i < following; ++i)
            if ((p[i] & 0xc0) != 0x80)
                return false;
        p += following;
    }
    return true;
}
} // namespace

bool readReport (const juce::File& file, BatchReport& report, juce::String& error)
{
    const auto format = reportFormatFor (file);
    if (!format.has_value())
    {
        error = "a report is a .json or .csv file";
        return false;
    }
    if (!file.existsAsFile())
    {
        error = "no such file";
        return false;
    }
    // JUCE's text takes its length as an int.
    if (file.getSize() > std::numeric_limits<int>::max())
    {
        error = "too large to be a report (" + juce::File::descriptionOfSizeInBytes (file.getSize()) + ")";
        return false;
    }
    juce::MemoryBlock bytes;
    if (!file.loadFileAsData (bytes))
    {
        error = "cannot be read";
        return false;
    }
    // JUCE's conversion assumes valid UTF-8 (it reads past the end of some invalid sequences) and stops
    // at a NUL, which would silently drop the rest of the report.
    if (!isStrictUtf8 (static_cast<const char*> (bytes.getData()), bytes.getSize()))
    {
        error = "damaged: not UTF-8 text";
        return false;
    }
    // The length is passed explicitly, so the whole checked buffer is converted.
    const auto text = juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int)bytes.getSize());
    return *format == ReportFormat::json ? fromJson (text, report, error) : fromCsv (text, report, error);
}

// partNames runs parallel to parts and names each in errors. merged is valid only on a true
// return.
bool mergeReports (const std::vector<BatchReport>& parts, const juce::StringArray& partNames, BatchReport& merged,
                   juce::String& error)
{
    merged = {};
    // The run's identity from the first report that holds a file; an empty slice (a CSV without rows
    // carries none) agrees with any.
    const BatchReport* reference = nullptr;
    int referenceNumber = 0;
    // Only records or a fingerprint give a report its identity; a shard alone does not.
    for (size_t i = 0; i < parts.size() && reference == nullptr; ++i)
        if (!parts[i].records.empty() || parts[i].listFingerprint.isNotEmpty())
        {
            reference = &parts[i];
            referenceNumber = (int)i;
        }
    // When no part identifies a run, as when every part is an empty CSV, the merge succeeds with
    // nothing in it.
    if (reference == nullptr)
        return true;

    std::map<juce::String, int> shardsSeen;
    std::map<juce::int64, int> owner; // index -> the report that holds it
    for (size_t i = 0; i < parts.size(); ++i)
    {
        const auto& part = parts[i];
        const auto& name = partNames[(int)i];
        const bool identified = !part.records.empty() || part.listFingerprint.isNotEmpty();
        // Parts without identity skip this comparison but still go through the shard checks.
        if (identified &&
            (part.totalInputs != reference->totalInputs || part.listFingerprint != reference->listFingerprint))
        {
            error = name + " and " + partNames[referenceNumber] + " are reports of different input lists (" +
                    juce::String (part.totalInputs) + " files, list " + part.listFingerprint + " against " +
                    juce::String (reference->totalInputs) + " files, list " + reference->listFingerprint + ")";
            return false;
        }
        if (part.shard.has_value())
        {
            const auto key = shardText (part.shard);
            // Two parts of the same shard, e.g. both "2/4", are refused.
            if (const auto seen = shardsSeen.find (key); seen != shardsSeen.end())
            {
                error = name + " and " + partNames[seen->second] + " are both reports of shard " + key;
                return false;
            }
            shardsSeen[key] = (int)i;
            // The count is compared only when the reference itself names a shard.
            if (reference->shard.has_value() && part.shard->count != reference->shard->count)
            {
                error = name + " is a shard of " + juce::String (part.shard->count) + ", " +
                        partNames[referenceNumber] + " one of " + juce::String (reference->shard->count);
                return false;
            }
        }
        for (const auto& r : part.records)
        {
            // Indices are never negative, because the index setter refuses that, so only the upper
            // bound needs checking.
            if (r.index >= reference->totalInputs)
            {
                error = name + ": file " + juce::String (r.index) + " (" + r.input + ") is outside the list of " +
                        juce::String (reference->totalInputs) + " files";
                return false;
            }
            if (const auto seen = owner.find (r.index); seen != owner.end())
            {
                error = "file " + juce::String (r.index) + " (" + r.input + ") is in both " + partNames[seen->second] +
                        " and " + name;
                return false;
            }
            // owner, ordered by index, serves the duplicate check here and the scan for missing
            // indices below.
            owner[r.index] = (int)i;
            merged.records.push_back (r);
        }
    }

    // Every index held lies inside the list and is held once, so the count of missing files is a
    // difference; only the first few are looked for (a damaged count may claim billions of files).
    const auto missingCount = reference->totalInputs - (juce::int64)owner.size();
    // Example: totalInputs 5 with indices {0, 1, 3} held gives missingCount 2, and the scan names
    // 2 and 4.
    if (missingCount > 0)
    {
        constexpr int shown = 10;
        juce::StringArray missing;
        auto held = owner.begin();
        // Walks indices in step with owner's ascending keys: each index either matches the next
        // held one or is a gap. The walk stops after 10 gaps.
        for (juce::int64 index = 0; index < reference->totalInputs && missing.size() < shown; ++index)
        {
            if (held != owner.end() && held->first == index)
                ++held;
            else
                missing.add (juce::String (index));
        }
        error = juce::String (missingCount) + " of the " + juce::String (reference->totalInputs) +
                " files are in none of the reports (a shard not run or not given?): " + missing.joinIntoString (", ") +
                (missingCount > shown ? ", ..." : "");
        return false;
    }

    // Records were appended part by part in the order given, so they are put back in list order
    // here.
    std::sort (merged.records.begin(), merged.records.end(),
               [] (const ReportRecord& a, const ReportRecord& b) { return a.index < b.index; });
    // merged.shard stays empty from the reset above, since the merged report covers the whole
    // list.
    merged.totalInputs = reference->totalInputs;
    merged.listFingerprint = reference->listFingerprint;
    return true;
}
} // namespace volantra::cli
