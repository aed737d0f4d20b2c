#include "Commands.h"

#include "Console.h"
#include "Interrupts.h"
#include "PendingOutput.h"

#include "standalone/CheckedRender.h"
#include "standalone/FileMetadata.h"
#include "standalone/OfflinePass.h"
#include "standalone/OutputFormat.h"
#include "standalone/RenderDelivery.h"

#include <cmath>
#include <functional>
#include <sys/stat.h>

namespace volantra::cli
{
namespace
{
// The formats the render command writes, by the file name's extension.
const char* const writtenFormats = "WAV (.wav, .bwf), FLAC (.flac) or AIFF (.aif, .aiff)";

juce::String jsonOutputFormat (const OutputChoice& choice)
{
    juce::StringArray notes;
    for (const auto& note : choice.notes)
        notes.add (jsonString (note));
    return "{\"container\": " + jsonString (describe (choice.spec.format)) +
           ", \"sample_format\": " + jsonString (describe (choice.spec.sample)) +
           ", \"dither\": " + (choice.spec.dither ? "true" : "false") + ", \"notes\": [" + notes.joinIntoString (", ") +
           "]}";
}

juce::String jsonStrings (const juce::StringArray& items)
{
    juce::StringArray quotedItems;
    for (const auto& item : items)
        quotedItems.add (jsonString (item));
    return "[" + quotedItems.joinIntoString (", ") + "]";
}

bool sameFile (const juce::File& a, const juce::File& b)
{
    if (a == b)
        return true;
    struct stat sa
    {
    }, sb{};
    return stat (a.getFullPathName().toRawUTF8(), &sa) == 0 && stat (b.getFullPathName().toRawUTF8(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

} // namespace

int renderCommand (const RenderOptions& options)
{
    juce::String inputName (options.inputs.empty() ? std::string() : options.inputs.front());
    juce::String outputName (options.output);
    const juce::String outputDirName (options.outputDir), formatWord (options.formatWord);
    const bool json = options.json, overwrite = options.overwrite;
    const auto parameters = options.loudness.parameters();
    if (options.inputs.size() > 1)
    {
        printError ("render: more than one input given (" + inputName + ", " + juce::String (options.inputs[1]) + ")");
        return 2;
    }
    if (inputName.isEmpty() || outputName.isEmpty() == outputDirName.isEmpty())
    {
        printError ("render: needs an input file and either -o OUTPUT or --output-dir FOLDER");
        return 2;
    }
    const auto askedFormat = options.format;
    const auto askedBits = options.bits;

    // Refused before any work: a name whose format we do not write would only fail at the end.
    if (outputName == "-")
    {
        printError ("render: cannot write to standard output; -o needs a file name ending in " +
                    juce::String (writtenFormats));
        return 2;
    }
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto input = cwd.getChildFile (inputName);
    auto output = cwd.getChildFile (outputName);
    std::optional<FileFormat> outputFormat = askedFormat;
    if (outputName.isNotEmpty())
    {
        const auto named = fileFormatForName (output);
        if (!named.has_value())
        {
            printError (outputName + ": cannot write this format; the formats written are " +
                        juce::String (writtenFormats));
            return 2;
        }
        if (askedFormat.has_value() && *askedFormat != *named)
        {
            printError ("render: --format " + formatWord + " disagrees with the output name " + outputName);
            return 2;
        }
        outputFormat = named;
    }

    auto opened = openAudioFile (input);
    if (opened.reader == nullptr)
    {
        printError (inputName + ": " + opened.error);
        return 1;
    }
    if (outputDirName.isNotEmpty())
    {
        const auto folder = cwd.getChildFile (outputDirName);
        if (!outputFormat.has_value())
            outputFormat = defaultFileFormatFor (*opened.reader);
        output = folder.getChildFile (input.getFileNameWithoutExtension() + extensionOf (*outputFormat));
        outputName = output.getRelativePathFrom (cwd);
        if (!folder.isDirectory())
        {
            printError (outputDirName + ": output folder does not exist");
            return 1;
        }
    }
    auto delivery = chooseRenderOutput (*opened.reader, input, *outputFormat, askedBits, options.dither, options.bwf);
    auto& choice = delivery.choice;
    const auto& notKept = delivery.notKept;
    for (const auto& note : choice.notes)
        printError (outputName + ": " + note);
    for (const auto& item : notKept)
        printError (outputName + ": not kept (" + describe (choice.spec.format) + " cannot hold it): " + item);
    if (!output.getParentDirectory().isDirectory())
    {
        printError (outputName + ": output folder does not exist");
        return 1;
    }
    if (output.isDirectory())
    {
        printError (outputName + ": is a folder");
        return 1;
    }
    if (output.exists() && sameFile (input, output))
    {
        printError (outputName + ": is the input file; the input is never overwritten");
        return 1;
    }
    if (output.exists() && !overwrite)
    {
        printError (outputName + ": already exists (use --overwrite to replace it)");
        return 1;
    }

    auto& reader = *opened.reader;
    AnalizeAudioProcessor processor (ProcessorForm::headless);
    processor.setNormalizationParameters (parameters);

    prepareForFile (processor, reader);
    TerminalProgress analysing ("Analysing " + inputName);
    auto outcome = runAnalysisPass (processor, reader, std::ref (analysing));
    if (!outcome.completed)
    {
        printError (inputName + ": " + outcome.error);
        return interruptSignal() != 0 ? interruptExitCode (interruptSignal()) : 1;
    }
    const auto sourceResults = processor.results.load();
    if (!isNormalizable (sourceResults, parameters))
    {
        const bool silent = sourceResults.programLoudness == LoudnessResults::notMeasured;
        printError (inputName + ": cannot be normalised: " +
                    (silent ? juce::String ("nothing was measured (silent, or shorter than 0.4 s)")
                            : juce::String ("no short-term loudness (shorter than 3 s); use --normalize program")) +
                    "; nothing written");
        return 1;
    }

    // Each pass is written under a hidden name next to the output; only the last one is moved there,
    // and only when complete and checked, so that a failure or an interrupt never leaves a partial
    // file behind.
    std::unique_ptr<PendingOutput> pending;
    const auto plan = planNormalization (sourceResults, parameters, ProcessingMode::render);
    choice.spec.codingHistoryLine = codingHistoryLine (choice.spec, plan);
    auto targets = [&] (int, juce::String& error)
    {
        pending.reset(); // the previous pass's file goes
        pending = PendingOutput::create (output, error);
        if (pending == nullptr)
            return RenderTarget();
        auto* written = pending.get();
        return makeRenderTarget (
            pending->createStream(), written->file(), [written] { return written->writeError(); }, choice.spec, input,
            error);
    };

    CheckedRenderOptions checkOptions;
    checkOptions.maxPasses = options.singlePass ? 1 : 3;
    TerminalProgress rendering ("Rendering " + outputName);
    TerminalProgress again ("Rendering " + outputName + " again");
    const auto checked = runCheckedRender (processor, reader, targets, checkOptions,
                                           [&] (int passNumber, double fraction)
                                           { return passNumber == 1 ? rendering (fraction) : again (fraction); });
    if (!checked.outcome.completed)
    {
        if (pending != nullptr)
            pending->discard();
        printError (outputName + ": " + checked.outcome.error);
        return interruptSignal() != 0 ? interruptExitCode (interruptSignal()) : 1;
    }
    if (interruptSignal() != 0)
        return interruptExitCode (interruptSignal()); // the pending output goes with it
    const auto problem = pending->publish (overwrite);
    if (problem.isNotEmpty())
    {
        printError (outputName + ": " + problem);
        return 1;
    }

    const auto& last = checked.passes.back();
    const auto outputResults = last.output;
    const double gainDb = (double)last.gainDb;
    const double gainLinear = std::pow (10.0, gainDb / 20.0);
    const auto misses = describeMisses (checked);

    if (json)
    {
        juce::StringArray passes;
        for (const auto& pass : checked.passes)
            passes.add ("{\"gain_db\": " + juce::String (pass.gainDb, 2) +
                        ", \"threshold_dbtp\": " + juce::String (pass.thresholdDb, 2) +
                        ", \"limiter_engaged\": " + (pass.limiterEngaged ? "true" : "false") +
                        ", \"true_peak_16x_dbtp\": " + jsonValue (pass.deliveredPeakDbtp) +
                        ", \"integrated_lufs\": " + jsonValue (pass.output.programLoudness) +
                        ", \"max_short_term_lufs\": " + jsonValue (pass.output.maxShortTermLoudness) + "}");
        printOut ("{\"input\": " + jsonString (inputName) + ", \"output\": " + jsonString (outputName) + ", " +
                  fileFacts (reader) + ", \"output_format\": " + jsonOutputFormat (choice) + ", \"bext_written\": " +
                  (choice.spec.writeBext ? "true" : "false") + ", \"metadata_not_kept\": " + jsonStrings (notKept) +
                  ", \"gain_db\": " + juce::String (gainDb, 2) + ", \"gain_linear\": " + juce::String (gainLinear, 9) +
                  ", \"limiter_engaged\": " + (last.limiterEngaged ? "true" : "false") + ", \"source\": " +
                  jsonResults (sourceResults) + ", \"output_measurements\": " + jsonResults (outputResults) +
                  ", \"ceiling_dbtp\": " + juce::String (checked.ceilingDbtp, 2) +
                  ", \"aim_lufs\": " + juce::String (checked.aimLufs, 2) +
                  ", \"true_peak_16x_dbtp\": " + jsonValue (last.deliveredPeakDbtp) +
                  ", \"meets_ceiling\": " + (checked.meetsCeiling ? "true" : "false") +
                  ", \"meets_loudness\": " + (checked.meetsLoudness ? "true" : "false") +
                  ", \"normalised\": " + (checked.normalised() ? "true" : "false") + ", \"passes\": [" +
                  passes.joinIntoString (", ") + "]}\n");
    }
    else
    {
        printOut (inputName + "\n" + tableResults (sourceResults, "  "));
        int number = 0;
        for (const auto& pass : checked.passes)
            printOut ("Pass " + juce::String (++number) + ": gain " + juce::String (pass.gainDb, 2) + " dB, limiter " +
                      (pass.limiterEngaged ? "engaged at " + juce::String (pass.thresholdDb, 2) + " dBTP"
                                           : juce::String ("not engaged")) +
                      "; delivered " + juce::String (pass.deliveredPeakDbtp, 2) + " dBTP (16x), " +
                      juce::String (pass.deliveredLoudness, 1) + " LUFS\n");
        printOut (outputName + "\n" + tableResults (outputResults, "  "));
        printOut (checked.normalised() ? juce::String ("Normalised: within the ceiling and the loudness\n")
                                       : "NOT normalised: " + misses.joinIntoString ("; ") + "\n");
    }
    if (!checked.normalised())
    {
        printError (outputName + ": written but not normalised: " + misses.joinIntoString ("; ") + " after " +
                    juce::String ((int)checked.passes.size()) + (checked.passes.size() == 1 ? " pass" : " passes"));
        return 1;
    }
    return 0;
}
} // namespace volantra::cli
