/*
 * Reads the fuzzed bytes with readReport, holds the parsed BatchReport to the range rules in
 * checkPromises, then sends it through writtenAndRead twice, once per format, and compares each
 * written record with the one read. Finally it merges the report alone with mergeReports. Every
 * file goes into the scratch folder under a fixed name, so each run overwrites the files the last
 * one left. Nothing is written unless the first read succeeds; a refused read only has its error
 * text checked.
 */
#include "support/FuzzInput.h"

#include "cli/BatchReport.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

// A report that volantra-cli merge-reports is given, whatever it holds. The first byte picks the
// file's name (even: report.json, odd: report.csv), the rest is the file, read as merge-reports reads
// it. A damaged report is an error with a reason, never a crash or an escaped exception; a report
// that reads holds only what the format allows, is written again in either format without drift,
// and merges on its own exactly when it covers its whole input list.
namespace
{
using namespace volantra::cli;

// An absent optional passes. A present one must be finite, so a parsed NaN or infinity fails.
bool measuredOrNot (const std::optional<double>& v)
{
    return !v.has_value() || std::isfinite (*v);
}

// Applied both to the report first read and to each report read back in writtenAndRead. For
// example, a shard with count 3 allows index 0, 1 or 2 only.
void checkPromises (const BatchReport& report)
{
    fuzzing::check (report.totalInputs >= 0, "the input count is a count");
    fuzzing::check (!report.shard.has_value() || (report.shard->count >= 1 && report.shard->index >= 0 &&
                                                  report.shard->index < report.shard->count),
                    "a shard is a slice I of N");
    for (const auto& r : report.records)
    {
        fuzzing::check (r.index >= 0, "a record's index is a place in the list");
        fuzzing::check (isReportStatus (r.status), "a record's status is one of the report's words");
        fuzzing::check (r.passes >= 0, "passes are a count");
        for (const auto* m : {&r.source, &r.delivered})
            for (const auto* v :
                 {&m->integratedLufs, &m->maxMomentaryLufs, &m->maxShortTermLufs, &m->loudnessRangeLu,
                  &m->loudnessRangeLowLufs, &m->loudnessRangeHighLufs, &m->maxTruePeakDbtp, &m->truePeak16xDbtp})
                fuzzing::check (measuredOrNot (*v), "a measurement is a finite number or not measured");
        for (const auto* v : {&r.gainDb, &r.largestGainReductionDb, &r.finalThresholdDbtp, &r.durationSeconds})
            fuzzing::check (measuredOrNot (*v), "a value is a finite number or none");
    }
}

// The size test comes first because three-iterator std::equal reads as many elements from b as a
// has.
bool sameRecords (const BatchReport& a, const BatchReport& b)
{
    return a.records.size() == b.records.size() && std::equal (a.records.begin(), a.records.end(), b.records.begin());
}

// Written as merge-reports writes its output and read back: it reads, and writing that gives the
// same text again.
BatchReport writtenAndRead (const BatchReport& report, const char* name)
{
    // Fixed names, so this file and its "again-" twin are overwritten on every call.
    const auto file = fuzzing::scratchFolder().getChildFile (name);
    juce::String error;
    fuzzing::check (writeReport (file, report, error), "a report that was read can be written");
    BatchReport read;
    fuzzing::check (readReport (file, read, error), "a report written from one that was read reads back");
    checkPromises (read);
    fuzzing::check (read.records.size() == report.records.size(), "every record is written");
    const auto again = fuzzing::scratchFolder().getChildFile (juce::String ("again-") + name);
    fuzzing::check (writeReport (again, read, error), "a report read back can be written again");
    // The text of the first write is compared with the text written from what was read back. A
    // value rounded once on the way out still passes; only a change on the second pass fails.
    fuzzing::check (again.loadFileAsString() == file.loadFileAsString(), "nothing drifts through a read");
    return read;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    fuzzing::FuzzInput in (data, size);
    // Only the lowest bit of the first byte counts: 4 gives report.json and 7 gives report.csv.
    const bool json = (in.byte() & 1) == 0;
    const auto body = in.rest();
    const auto file = fuzzing::scratchFile (body.getData(), body.getSize(), json ? "report.json" : "report.csv");

    BatchReport report;
    juce::String error;
    // A refused read returns here, so every check below sees only reports that parsed.
    if (!readReport (file, report, error))
    {
        fuzzing::check (error.isNotEmpty(), "a refused report says why");
        return 0;
    }
    checkPromises (report);

    // merge-reports writes either format, whatever it read.
    const auto asJson = writtenAndRead (report, "written.json");
    // Both round trips start from the original report, not from each other's output.
    const auto asCsv = writtenAndRead (report, "written.csv");
    fuzzing::check (asJson.records.size() == report.records.size() && asCsv.records.size() == report.records.size(),
                    "every record is written");
    // The two read-back reports must match under the records' own operator==, so the two formats
    // have to agree after rounding.
    fuzzing::check (sameRecords (asJson, asCsv), "JSON and CSV hold the same records");
    fuzzing::check (asJson.totalInputs == report.totalInputs && asJson.listFingerprint == report.listFingerprint &&
                        asJson.shard.has_value() == report.shard.has_value(),
                    "JSON keeps the run's identity");
    // CSV repeats the run's identity on each row; without rows it has none.
    if (!report.records.empty())
        fuzzing::check (asCsv.totalInputs == report.totalInputs && asCsv.listFingerprint == report.listFingerprint &&
                            asCsv.shard.has_value() == report.shard.has_value(),
                        "CSV keeps the run's identity");
    for (size_t i = 0; i < report.records.size(); ++i)
    {
        const auto& r = report.records[i];
        const auto& w = asJson.records[i];
        fuzzing::check (w.index == r.index && w.input == r.input && w.output == r.output && w.status == r.status &&
                            w.reason == r.reason && w.preset == r.preset && w.passes == r.passes &&
                            w.limiterEngaged == r.limiterEngaged && w.sampleRateHz == r.sampleRateHz &&
                            w.channels == r.channels,
                        "a record's text, counts and flags are written as they were read");
        // The tolerance is half a unit in the last written decimal, plus a few ulps of the value.
        // With 2 decimals, a read -6.504 may come back as -6.50, since 0.004 ≤ 0.005 +
        // 4·eps·6.504.
        const auto keepsDecimals =
            [] (const std::optional<double>& read, const std::optional<double>& written, int decimals)
        {
            if (read.has_value() != written.has_value())
                return false;
            const double step = std::pow (10.0, -decimals);
            return !read.has_value() || std::abs (*written - *read) <=
                                            step / 2 + 4 * std::numeric_limits<double>::epsilon() * std::abs (*read);
        };
        bool kept = keepsDecimals (r.gainDb, w.gainDb, 2) &&
                    keepsDecimals (r.finalThresholdDbtp, w.finalThresholdDbtp, 2) &&
                    keepsDecimals (r.largestGainReductionDb, w.largestGainReductionDb, 2) &&
                    keepsDecimals (r.durationSeconds, w.durationSeconds, 3);
        // The source and delivered measurements of the read and written record are paired, and all
        // eight values of each pair get two decimals.
        for (const auto& [m, n] : {std::pair (&r.source, &w.source), std::pair (&r.delivered, &w.delivered)})
            kept = kept && keepsDecimals (m->integratedLufs, n->integratedLufs, 2) &&
                   keepsDecimals (m->maxMomentaryLufs, n->maxMomentaryLufs, 2) &&
                   keepsDecimals (m->maxShortTermLufs, n->maxShortTermLufs, 2) &&
                   keepsDecimals (m->loudnessRangeLu, n->loudnessRangeLu, 2) &&
                   keepsDecimals (m->loudnessRangeLowLufs, n->loudnessRangeLowLufs, 2) &&
                   keepsDecimals (m->loudnessRangeHighLufs, n->loudnessRangeHighLufs, 2) &&
                   keepsDecimals (m->maxTruePeakDbtp, n->maxTruePeakDbtp, 2) &&
                   keepsDecimals (m->truePeak16xDbtp, n->truePeak16xDbtp, 2);
        fuzzing::check (kept, "a number is written to its decimals, a missing one stays missing");
    }

    // A report on its own merges exactly when it holds each file of its list once.
    BatchReport merged;
    // The call passes one report and one name in initialiser lists. Either outcome is checked:
    // success against the list, refusal for a reason.
    if (mergeReports ({report}, {"report"}, merged, error))
    {
        // A report with no records and an empty fingerprint carries no identity, so a successful
        // merge of it must hold zero records whatever totalInputs says. Otherwise the merge must
        // hold totalInputs records, e.g. 5 for a list of five.
        const bool identified = !report.records.empty() || report.listFingerprint.isNotEmpty();
        fuzzing::check ((juce::int64)merged.records.size() == (identified ? report.totalInputs : 0),
                        "a merge holds every file of the list");
        // The i-th merged record must carry index i, so the merge holds indices 0 to n-1 in order,
        // none missing or repeated.
        for (size_t i = 0; i < merged.records.size(); ++i)
            fuzzing::check (merged.records[i].index == (juce::int64)i, "a merge is in input order");
    }
    else
        fuzzing::check (error.isNotEmpty(), "a refused merge says why");
    return 0;
}
