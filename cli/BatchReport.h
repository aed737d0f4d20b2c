#pragma once

#include "Shards.h"

#include "processor/LoudnessResults.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

// The report of a run over many files: one record per file, written as JSON or CSV and read back
// (to merge the reports of shards). Numbers are written the same whatever the locale, with fixed
// decimals; a value that was not measured is null in JSON and an empty field in CSV, never -70 or
// -infinity.
namespace volantra::cli
{
// The statuses a record may hold: how a file of a render ended ("normalised", "skipped", "planned",
// "not measured", "missed", "failed") and the verdict of a check ("pass", "fail").
bool isReportStatus (const juce::String& word);

// One file's measurements: the five of the meter, the ends of its loudness range and the 16x
// reference's true peak (beside the meter's BS.1770 one). Empty: not measured.
struct Measurements
{
    std::optional<double> integratedLufs, maxMomentaryLufs, maxShortTermLufs, loudnessRangeLu;
    std::optional<double> loudnessRangeLowLufs, loudnessRangeHighLufs;
    std::optional<double> maxTruePeakDbtp; // the meter's (BS.1770, 4x)
    std::optional<double> truePeak16xDbtp; // the 16x reference's

    // From the meter's values (-70 or not finite: not measured) and the 16x peak (-infinity, for
    // silence, is not measured either).
    static Measurements from (const LoudnessResults& results, float rangeLowLufs, float rangeHighLufs,
                              std::optional<float> truePeak16xDbtp = std::nullopt);

    bool operator== (const Measurements& o) const noexcept;
};

struct ReportRecord
{
    juce::int64 index = 0; // the file's place in the full input list (before any shard)
    juce::String input;
    juce::String output;            // empty: nothing written
    juce::String status = "failed"; // isReportStatus
    juce::String reason;            // empty for a plain success
    juce::String preset;            // the delivery preset used, empty for none
    Measurements source, delivered;
    std::optional<double> gainDb;
    std::optional<bool> limiterEngaged;
    std::optional<double> largestGainReductionDb;
    int passes = 0; // render passes run
    std::optional<double> finalThresholdDbtp;
    std::optional<double> durationSeconds;
    std::optional<int> sampleRateHz, channels;

    bool operator== (const ReportRecord& o) const noexcept;
};

struct BatchReport
{
    juce::int64 totalInputs = 0;  // files in the full input list
    juce::String listFingerprint; // listFingerprint() of the full list
    std::optional<Shard> shard;   // the slice this report covers, none for a whole run
    std::vector<ReportRecord> records;
};

enum class ReportFormat
{
    json,
    csv
};

// By the file name's extension (.json, .csv); none for any other.
std::optional<ReportFormat> reportFormatFor (const juce::File& file);

juce::String toJson (const BatchReport& report);
juce::String toCsv (const BatchReport& report);
// False, with error saying what is wrong, for text that is not such a report.
bool fromJson (const juce::String& text, BatchReport& report, juce::String& error);
bool fromCsv (const juce::String& text, BatchReport& report, juce::String& error);

// Written under a hidden name beside the destination and renamed over it once complete, so that a
// reader never sees half a report; an existing report there is replaced.
bool writeReport (const juce::File& file, const BatchReport& report, juce::String& error);
bool readReport (const juce::File& file, BatchReport& report, juce::String& error);

// Joins the reports of the slices of one run, in input order by index. Refused (false, error says
// why) when they come from different input lists, when two hold the same file or the same slice,
// when an index lies outside the list, or when files of the list are in none of them.
bool mergeReports (const std::vector<BatchReport>& parts, const juce::StringArray& partNames, BatchReport& merged,
                   juce::String& error);
} // namespace volantra::cli
