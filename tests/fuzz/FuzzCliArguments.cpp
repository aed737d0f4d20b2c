#include "support/FuzzInput.h"

#include "cli/Options.h"

#include <CLI/CLI.hpp>

#include <cmath>
#include <string>
#include <vector>

// The command line of volantra-cli, as the tool's own option declarations parse it: any arguments
// (split from the input at line breaks) either fail with a usage error or give options the commands
// can use, whose loudness parameters are the processor's normalised values (0 to 1).
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    std::vector<std::string> words{"volantra-cli"};
    std::string word;
    for (size_t i = 0; i < size && words.size() < 64; ++i)
    {
        if (data[i] == '\n')
        {
            words.push_back (word);
            word.clear();
        }
        else
        {
            word.push_back ((char)data[i]);
        }
    }
    words.push_back (word);
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back (w.data());

    CLI::App app ("volantra-cli", "volantra-cli");
    app.option_defaults()->multi_option_policy (CLI::MultiOptionPolicy::TakeLast);
    app.require_subcommand (0, 1);
    volantra::cli::AnalyzeOptions analyze;
    volantra::cli::RenderOptions render;
    volantra::cli::TagOptions tag;
    volantra::cli::addAnalyzeOptions (*app.add_subcommand ("analyze"), analyze);
    volantra::cli::addRenderOptions (*app.add_subcommand ("render"), render);
    volantra::cli::addTagOptions (*app.add_subcommand ("tag"), tag);
    try
    {
        app.parse ((int)argv.size(), argv.data());
    }
    catch (const CLI::Error&)
    {
        return 0; // help, version or a usage error: the tool prints it and exits
    }

    // The single-precision mapping of a range's minimum may land a rounding step beside 0 (--release
    // 0.025 gives -1e-8): a few steps either side still name the same setting.
    constexpr float roundingSteps = 1.0e-6f;
    const auto p = render.loudness.parameters();
    for (float v : {p.programLoudnessTarget, p.maxShortTermLoudnessTarget, p.maxTruePeakTarget, p.limiterReleaseTime,
                    p.limiterKneeWidth})
        fuzzing::check (std::isfinite (v) && v >= -roundingSteps && v <= 1.0f + roundingSteps,
                        "a parsed parameter is a normalised value");
    return 0;
}
