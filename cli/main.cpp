/*
 * Program entry: hands the command line to volantra::cli::run and returns its result as the exit
 * status.
 */
#include "CliCommands.h"

int main (int argc, char** argv)
{
    return volantra::cli::run (argc, argv);
}
