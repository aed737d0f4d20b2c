/*
 * Measures each given audio file headlessly with the analysis processor and prints the results
 * either as a table per file or, with json, as one JSON array after all files. Inputs are expanded
 * from paths and an input list; each file is opened, a fresh processor is prepared for it, an
 * analysis pass runs with terminal progress, and the processor's results are read once the pass
 * completes. Returns 2 when no input is given or expansion fails, 1 when a file fails, is
 * truncated or an input folder is empty, and the interrupt's exit code when a pass stops on a
 * signal.
 */
#include "Commands.h"

#include "Console.h"
#include "Interrupts.h"

#include "standalone/FileMetadata.h"
#include "standalone/OfflinePass.h"

#include <functional>

namespace volantra::cli
{
namespace
{

// The bext chunk's loudness fields of a file, as ", \"bext\": {...}", or nothing without a bext chunk.
juce::String jsonBext (const juce::File& file)
{
    const auto metadata = readMetadata (file);
    if (!metadata.hasBext)
        return {};
    juce::String fields;
    if (const auto loudness = bextLoudnessOf (metadata))
    {
        // The names must stay in the order of the loudness array's fields; bextLoudnessFieldCount
        // bounds the loop over these five.
        const char* names[] = {"loudness_value", "loudness_range", "max_true_peak_level", "max_momentary_loudness",
                               "max_short_term_loudness"};
        for (int i = 0; i < bextLoudnessFieldCount; ++i)
        {
            const auto v = (*loudness)[(size_t)i];
            // Values are held in hundredths, so -2300 is written as -23.00; bextNotMeasured
            // becomes null.
            fields << ", \"" << names[i]
                   << "\": " << (v == bextNotMeasured ? juce::String ("null") : juce::String ((double)v / 100.0, 2));
        }
    }
    // With a bext chunk but no loudness fields, only the version is written.
    return ", \"bext\": {\"version\": " + juce::String (bextVersionOf (metadata)) + fields + "}";
}

} // namespace

int analyzeCommand (const AnalyzeOptions& options)
{
    const bool json = options.json;
    if (options.inputs.paths.empty() && options.inputs.inputList.empty())
    {
        printError ("analyze: no files given (volantra-cli analyze --help lists the options)");
        return 2;
    }
    const auto expanded = expandInputs (options.inputs);
    if (expanded.error.isNotEmpty())
    {
        printError ("analyze: " + expanded.error);
        return 2;
    }

    // Empty folders count as failures but do not stop the other inputs.
    bool anyFailed = !expanded.emptyFolders.isEmpty();
    for (const auto& problem : expanded.emptyFolders)
        printError (problem);
    juce::StringArray jsonObjects;
    for (const auto& input : expanded.inputs)
    {
        const auto& name = input.shownName;
        const auto& file = input.file;
        auto opened = openAudioFile (file, IfTruncated::openWhatIsThere);
        if (opened.reader == nullptr)
        {
            printError (name + ": " + opened.error);
            anyFailed = true;
            continue;
        }
        if (opened.truncated)
        {
            // Measured all the same, so that what is there can be judged, but never as a success.
            const double rate = opened.reader->sampleRate;
            // Lengths in seconds come from sample counts: a header declaring 480,000 samples at 48
            // kHz reads 10.00 s.
            printError (name + ": truncated: its header declares " +
                        juce::String ((double)opened.declaredLength / rate, 2) + " s of audio but the file holds " +
                        juce::String ((double)opened.reader->lengthInSamples / rate, 2) + " s; measured what is there");
            anyFailed = true;
        }

        AnalizeAudioProcessor processor (ProcessorForm::headless);
        prepareForFile (processor, *opened.reader);
        TerminalProgress progress ("Analysing " + name);
        const auto outcome = runAnalysisPass (processor, *opened.reader, std::ref (progress));
        if (!outcome.completed)
        {
            printError (name + ": " + outcome.error);
            anyFailed = true;
            // An interrupted pass ends the whole command at once, without printing the JSON
            // gathered so far.
            if (interruptSignal() != 0)
                return interruptExitCode (interruptSignal());
            continue;
        }

        const auto r = processor.results.load();
        // The first character of jsonResults' text is dropped so its fields follow on inside the
        // object begun with file; the bext part is empty when the file has none.
        if (json)
            jsonObjects.add ("{\"file\": " + jsonString (name) + ", " +
                             fileFacts (opened.reader->sampleRate, (int)opened.reader->numChannels,
                                        (double)opened.reader->lengthInSamples / opened.reader->sampleRate) +
                             ", \"truncated\": " + (opened.truncated ? "true" : "false") + jsonBext (file) + ", " +
                             jsonResults (r).substring (1));
        else
        {
            const double seconds = (double)opened.reader->lengthInSamples / opened.reader->sampleRate;
            printOut (name + "  (" + juce::String (opened.reader->sampleRate, 0) + " Hz, " +
                      juce::String ((int)opened.reader->numChannels) + " ch, " + juce::String (seconds, 2) + " s)\n" +
                      tableResults (r, "  "));
        }
        // Output is flushed after each file so it appears before the next file's analysis starts.
        flushOut();
    }

    // In JSON mode nothing reaches stdout until every file is done, when the whole array is
    // printed.
    if (json)
        printOut ("[" + jsonObjects.joinIntoString (",\n ") + "]\n");
    return anyFailed ? 1 : 0;
}
} // namespace volantra::cli
