/*
 * Parses the command line with CLI11 and runs the one subcommand chosen, returning its exit
 * status. registerCommands gives each subcommand its options, all held in one AllOptions, and a
 * parser callback that stores in chosen a closure over those options. runCommand calls that
 * closure only after the whole parse succeeded and --list-presets was not given. Help, version and
 * parse errors thrown by the parse become exit status 0 or 2. run installs the interrupt handlers
 * first and, at the end, turns a failed write to standard output into a failure.
 */
#include "CliCommands.h"

#include "Commands.h"
#include "Console.h"
#include "Interrupts.h"
#include "Presets.h"
#include "ReportCommands.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>

#ifndef VOLANTRA_VERSION
#error "VOLANTRA_VERSION must be the project's version"
#endif

namespace volantra::cli
{
namespace
{
// The version is joined in by string-literal concatenation, so VOLANTRA_VERSION must expand to a
// string literal; the #error above stops a build where it is not defined at all.
const char* const aboutText =
    "volantra-cli: loudness measurement and normalisation with a true-peak limiter, Volantra " VOLANTRA_VERSION;

const char* const footerText =
    "Reads WAV (8 to 32-bit PCM, 12/20-bit PCM, 32/64-bit float, A-law, u-law), RF64, AIFF/AIFC, FLAC,\n"
    "Ogg Vorbis, Ogg Opus and MP3, mono to 5.1. Not supported: AAC/M4A (no decoder here) and more than\n"
    "six channels (7.1 and up). Exit status: 0 success, 1 a file failed or missed its target, 2 bad\n"
    "usage, 128 + the signal when interrupted. 'volantra-cli COMMAND --help' lists a command's options.";

// Descriptions wrapped to fit 100 columns beside the 30 of the option names, so that --help reads on
// an ordinary terminal; CLI11 indents each continued line.
class WrappingFormatter : public CLI::Formatter
{
public:
    // Greedy word wrap. Words are split on whitespace, so the base description's own line breaks
    // and runs of spaces are lost, and a word longer than 70 characters stands alone and unbroken.
    // For example, a 6-character word after a 65-character line gives 65 + 1 + 6 = 72 > 70, so it
    // starts a new line.
    std::string make_option_desc (const CLI::Option* option) const override
    {
        constexpr size_t width = 70;
        std::string wrapped, line;
        std::istringstream words (CLI::Formatter::make_option_desc (option));
        for (std::string word; words >> word;)
        {
            if (!line.empty() && line.size() + 1 + word.size() > width)
            {
                wrapped += line + "\n";
                line.clear();
            }
            line += (line.empty() ? "" : " ") + word;
        }
        // The last line gets no trailing newline, and an empty description stays empty.
        return wrapped + line;
    }
};

// The options of every subcommand, filled by the parser.
struct AllOptions
{
    AnalyzeOptions analyze;
    RenderOptions render;
    TagOptions tag;
    CheckOptions check;
    MergeReportsOptions mergeReports;
};

// Declares a subcommand: its name, one line for the help, its options, and what runs it once the
// arguments are parsed. Every subcommand is registered in registerCommands and nowhere else.
template <typename Options>
void addCommand (CLI::App& app, std::function<int()>& chosen, const char* name, const char* about, Options& options,
                 void (*declare) (CLI::App&, Options&), int (*runCommand) (const Options&))
{
    auto* command = app.add_subcommand (name, about);
    declare (*command, options);
    // CLI11 calls this once the subcommand's arguments are parsed. It only records what to run, so
    // no command starts before the whole parse succeeds. The options are captured by reference, so
    // AllOptions must outlive the call of chosen; runCommand keeps both in its own frame.
    command->callback ([&chosen, &options, runCommand]
                       { chosen = [&options, runCommand] { return runCommand (options); }; });
}

void registerCommands (CLI::App& app, AllOptions& options, std::function<int()>& chosen)
{
    addCommand (app, chosen, "analyze", "print the five loudness measurements of each file", options.analyze,
                addAnalyzeOptions, analyzeCommand);
    addCommand (app, chosen, "render", "normalise a file to a loudness target under a true-peak ceiling",
                options.render, addRenderOptions, renderCommand);
    addCommand (app, chosen, "tag", "write ReplayGain or R128 gain tags instead of re-encoding", options.tag,
                addTagOptions, tagCommand);
    addCommand (app, chosen, "check", "pass or fail each file against a delivery preset, without rendering",
                options.check, addCheckOptions, checkCommand);
    addCommand (app, chosen, "merge-reports", "join the reports of shards into the report of the whole run",
                options.mergeReports, addMergeReportsOptions, mergeReportsCommand);
}

int runCommand (int argc, char** argv)
{
    CLI::App app (aboutText, "volantra-cli");
    app.footer (footerText);
    app.formatter (std::make_shared<WrappingFormatter>());
    app.set_version_flag ("--version", "volantra-cli " VOLANTRA_VERSION);
    // A repeated option takes its last value, as most tools do.
    app.option_defaults()->multi_option_policy (CLI::MultiOptionPolicy::TakeLast);
    // Zero subcommands are allowed so that --list-presets or --version parse on their own; more
    // than one is a parse error, exit 2.
    app.require_subcommand (0, 1);

    AllOptions options;
    std::function<int()> chosen;
    registerCommands (app, options, chosen);
    bool listPresets = false;
    app.add_flag ("--list-presets", listPresets, "print every delivery preset (--preset NAME) with all its values");

    // With no arguments at all, the tool's help goes to stderr with status 2, the same as for bad
    // usage.
    if (argc < 2)
    {
        std::cerr << app.help();
        return 2;
    }
    try
    {
        app.parse (argc, argv);
    }
    catch (const CLI::CallForHelp&)
    {
        // The help of the subcommand asked about, else of the tool.
        const CLI::App* about = &app;
        // get_subcommands lists the subcommands that were parsed; the last one's help is printed,
        // or the tool's when there is none.
        for (const auto* command : app.get_subcommands())
            about = command;
        printOut (about->help());
        return 0;
    }
    catch (const CLI::CallForAllHelp&)
    {
        printOut (app.help ("", CLI::AppFormatMode::All));
        return 0;
    }
    catch (const CLI::CallForVersion& e)
    {
        printOut (juce::String (e.what()) + "\n");
        return 0;
    }
    catch (const CLI::ParseError& e)
    {
        // The error names the subcommand reached, both as a prefix and in the hint, e.g. "render:
        // ... (volantra-cli render --help lists the options)"; with no subcommand, both are left
        // out.
        const auto parsed = app.get_subcommands();
        const juce::String where = parsed.empty() ? juce::String() : juce::String (parsed.back()->get_name()) + ": ";
        printError (where + e.what() + " (volantra-cli " +
                    (parsed.empty() ? juce::String() : juce::String (parsed.back()->get_name()) + " ") +
                    "--help lists the options)");
        return 2;
    }

    // Checked before chosen is called, so --list-presets wins over any subcommand given with it.
    if (listPresets)
    {
        printOut (describePresets());
        return 0;
    }
    // Empty when the arguments parsed but named no subcommand.
    if (!chosen)
    {
        printError ("no command given");
        std::cerr << app.help();
        return 2;
    }
    return chosen();
}
} // namespace

int run (int argc, char** argv)
{
    installInterruptHandlers();
    const int code = runCommand (argc, argv);
    // Flushing before the check makes buffered output count. A command that returned 0 still exits
    // 1 when stdout could not be written, and a failing status is kept as it was.
    flushOut();
    if (stdoutWriteError() != 0)
    {
        printError ("cannot write to standard output (" + juce::String (std::strerror (stdoutWriteError())) + ")");
        return code == 0 ? 1 : code;
    }
    return code;
}
} // namespace volantra::cli
