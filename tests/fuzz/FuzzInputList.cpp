#include "support/FuzzInput.h"

#include "cli/BatchInputs.h"

// The file of paths given to volantra-cli with --input-list, whatever it holds (any bytes, CR LF or LF,
// empty lines, folders, names that do not exist): it expands into one list in order, each entry
// numbered by its place, files found in folders being audio files. Relative paths are taken from this
// process's scratch folder, where a small tree of files waits (so give the fuzzer absolute paths for
// its corpus folders).
namespace
{
juce::File tree()
{
    static const juce::File folder = []
    {
        const auto root = fuzzing::scratchFolder().getChildFile ("tree");
        for (const char* name : {"a.wav", "b.FLAC", "c.txt", ".hidden.wav", "sub/d.mp3", "sub/deeper/e.opus"})
        {
            const auto file = root.getChildFile (name);
            file.getParentDirectory().createDirectory();
            file.replaceWithText ("not audio");
        }
        return root;
    }();
    return folder;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    fuzzing::FuzzInput in (data, size);
    volantra::cli::InputOptions options;
    options.recursive = false; // never walk the machine's folders below a path named in the input
    const auto body = in.rest();
    tree().getParentDirectory().setAsCurrentWorkingDirectory();
    const auto list = fuzzing::scratchFile (body.getData(), body.getSize(), "inputs.txt");
    options.inputList = list.getFullPathName().toStdString();

    const auto expanded = volantra::cli::expandInputs (options, fuzzing::scratchFolder().getChildFile ("skipped"));
    fuzzing::check (expanded.error.isEmpty(), "a readable list is never an error");
    fuzzing::check (expanded.manyInputs, "a list reports each file on its own");

    int lines = 0;
    for (size_t i = 0; i < body.getSize(); ++i)
        lines += body[i] == '\n' ? 1 : 0;
    int named = 0;
    for (size_t i = 0; i < expanded.inputs.size(); ++i)
    {
        const auto& input = expanded.inputs[i];
        fuzzing::check (input.index == (int)i, "each input is numbered by its place");
        fuzzing::check (input.shownName.isNotEmpty(), "each input has a name to show");
        if (input.fromFolder)
            fuzzing::check (volantra::cli::hasAudioExtension (input.file) && !input.file.isDirectory() &&
                                !input.relativePath.startsWithChar ('.'),
                            "a folder gives its audio files, hidden ones aside");
        else
            ++named;
    }
    fuzzing::check (named <= lines + 1, "at most one file per line of the list");
    return 0;
}
