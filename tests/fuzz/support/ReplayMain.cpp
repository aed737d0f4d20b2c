#include "FuzzInput.h"

#include <cstdio>
#include <vector>

// Without libFuzzer (any compiler, any build): feeds every file of the folders or files named on the
// command line through the target once. A corpus that holds nothing is an error, so a moved folder
// cannot pass silently.
extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv) __attribute__ ((weak));

int main (int argc, char** argv)
{
    if (LLVMFuzzerInitialize != nullptr)
        LLVMFuzzerInitialize (&argc, &argv);

    juce::Array<juce::File> inputs;
    for (int i = 1; i < argc; ++i)
    {
        const juce::File path (juce::File::getCurrentWorkingDirectory().getChildFile (argv[i]));
        if (path.isDirectory())
            inputs.addArray (path.findChildFiles (juce::File::findFiles, true));
        else if (path.existsAsFile())
            inputs.add (path);
    }
    inputs.sort();
    if (inputs.isEmpty())
    {
        std::fprintf (stderr, "no corpus files given\n");
        return 2;
    }
    for (const auto& file : inputs)
    {
        std::printf ("%s\n", file.getFullPathName().toRawUTF8());
        std::fflush (stdout);
        juce::MemoryBlock bytes;
        if (!file.loadFileAsData (bytes))
        {
            std::fprintf (stderr, "cannot read %s\n", file.getFullPathName().toRawUTF8());
            return 2;
        }
        LLVMFuzzerTestOneInput (static_cast<const uint8_t*> (bytes.getData()), bytes.getSize());
    }
    std::printf ("%d inputs ran\n", inputs.size());
    return 0;
}
