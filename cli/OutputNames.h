#pragma once

#include "BatchInputs.h"

#include "standalone/OutputFormat.h"

#include <string>

// Where a render of many inputs writes each output: under --output-dir, named after the input's path
// relative to the folder it was found in (or its name when given directly), in the extension of the
// format written, with --suffix before the extension or after --name's template.
namespace volantra::cli
{
struct NamingOptions
{
    std::string suffix;       // --suffix
    std::string nameTemplate; // --name: {stem} {dir} {ext} {preset}
    std::string presetName;   // what {preset} stands for
};

// Empty when the template is usable, else why not (an unknown field, an absolute path).
juce::String checkNameTemplate (const std::string& nameTemplate);

// The output's path relative to the output folder ('/' separated).
juce::String outputRelativeName (const BatchInput& input, const NamingOptions& naming, FileFormat format);
} // namespace volantra::cli
