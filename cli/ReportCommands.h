#pragma once

#include "BatchInputs.h"
#include "BatchReport.h"
#include "FileOutcome.h"

#include <optional>
#include <string>
#include <vector>

namespace CLI
{
class App;
}

// The commands around reports: the delivery check of files against a preset, and the merge of the
// reports of shards.
namespace volantra::cli
{
struct CheckOptions
{
    std::vector<std::string> files;
    std::string preset;
    std::string report; // .json or .csv; none when empty
    std::string shard;  // I/N; all files when empty
};

struct MergeReportsOptions
{
    std::string output;
    std::vector<std::string> inputs;
};

// The report of a run and its slice: --report and --shard checked before any work, the inputs of the
// slice chosen from the whole list, the records gathered in input order and written at the end.
class RunReport
{
public:
    // False (and says why) for a report name that is neither .json nor .csv, or a slice that is not I/N.
    bool configure (const std::string& reportName, const std::string& shardText, const char* command);

    // The inputs of the slice, their indices those of the whole list, which the report identifies.
    std::vector<BatchInput> select (const std::vector<BatchInput>& all);

    bool wanted() const noexcept { return file != juce::File(); }
    void add (ReportRecord record) { report.records.push_back (std::move (record)); }
    // Writes the report, when one was asked for; false (and says why) when that fails.
    bool write (const char* command);

private:
    juce::File file;
    juce::String name;
    BatchReport report;
};

// The record of one file of a render.
ReportRecord recordOf (const FileOutcome& outcome, const juce::String& presetName);

// --report FILE and --shard I/N, as render and check take them.
void addReportOptions (CLI::App& command, std::string& report, std::string& shard);
void addCheckOptions (CLI::App& command, CheckOptions& options);
void addMergeReportsOptions (CLI::App& command, MergeReportsOptions& options);

// Exit status: 0 every file passed, 1 any did not (or could not be checked), 2 bad usage.
int checkCommand (const CheckOptions& options);
// Exit status: 0 merged, 1 a report unreadable or the reports refused, 2 bad usage.
int mergeReportsCommand (const MergeReportsOptions& options);
} // namespace volantra::cli
