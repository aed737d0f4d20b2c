#pragma once

#include "Options.h"

// The subcommands. Each returns the exit status: 0 success, 1 a file failed, 2 bad usage, or 128 + the
// signal that interrupted it.
namespace volantra::cli
{
int analyzeCommand (const AnalyzeOptions& options);
int renderCommand (const RenderOptions& options);
int tagCommand (const TagOptions& options);
} // namespace volantra::cli
