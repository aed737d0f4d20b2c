#pragma once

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

void addCheckOptions (CLI::App& command, CheckOptions& options);
void addMergeReportsOptions (CLI::App& command, MergeReportsOptions& options);

// Exit status: 0 every file passed, 1 any did not (or could not be checked), 2 bad usage.
int checkCommand (const CheckOptions& options);
// Exit status: 0 merged, 1 a report unreadable or the reports refused, 2 bad usage.
int mergeReportsCommand (const MergeReportsOptions& options);
} // namespace volantra::cli
