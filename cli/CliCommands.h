/*
 * Declares run, which turns argc and argv into the tool's exit status.
 */
#pragma once

namespace volantra::cli
{
int run (int argc, char** argv);
}
