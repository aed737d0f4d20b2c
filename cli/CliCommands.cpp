#include "CliCommands.h"

#include "GainTags.h"
#include "Interrupts.h"
#include "PendingOutput.h"

#include "standalone/CheckedRender.h"
#include "standalone/FileMetadata.h"
#include "standalone/OfflinePass.h"
#include "standalone/OutputFormat.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace volantra::cli
{
namespace
{
void printError (const juce::String& message)
{
    std::fprintf (stderr, "volantra-cli: %s\n", message.toRawUTF8());
}

// The first failure to write the results to stdout (its errno), 0 while none: results that do not
// arrive (a full disk, a closed pipe, /dev/full) are a failure of the command, never a success.
int stdoutError = 0;

void noteStdoutResult (int result)
{
    if (result == EOF && stdoutError == 0)
        stdoutError = errno != 0 ? errno : EIO;
}

void printOut (const juce::String& text)
{
    noteStdoutResult (std::fputs (text.toRawUTF8(), stdout));
}

void flushOut()
{
    noteStdoutResult (std::fflush (stdout));
}

// The formats the render command writes, by the file name's extension.
const char* const writtenFormats = "WAV (.wav, .bwf), FLAC (.flac) or AIFF (.aif, .aiff)";

const char* usageText = "usage:\n"
                        "  volantra-cli analyze [--json] FILE...\n"
                        "  volantra-cli tag [--album] [--dry-run] FILE...\n"
                        "  volantra-cli render IN (-o OUT | --output-dir DIR) [--format wav|flac|aiff]\n"
                        "                      [--bits 16|24|32f] [--no-dither] [--bwf] [--target LUFS]\n"
                        "                      [--target-short-term LUFS] [--normalize program|short-term]\n"
                        "                      [--ceiling DBTP] [--release SECONDS] [--knee DB] [--overwrite]\n"
                        "                      [--single-pass] [--json]\n"
                        "\n"
                        "  Reads WAV (8 to 32-bit PCM, 12/20-bit PCM, 32/64-bit float, A-law, u-law), RF64,\n"
                        "  AIFF/AIFC, FLAC, Ogg Vorbis, Ogg Opus and MP3, mono to 5.1. Not supported: AAC/M4A\n"
                        "  (no decoder here) and more than six channels (7.1 and up).\n"
                        "\n"
                        "  -o OUT               the output; its extension decides the format (.wav .bwf .flac\n"
                        "                       .aif .aiff)\n"
                        "  --output-dir DIR     the output is DIR/<input name> with the format's extension: the\n"
                        "                       --format given, else the source's when lossless, else WAV\n"
                        "  --bits               16, 24 or 32f (32-bit float); default: the source's where the\n"
                        "                       format holds it, else the nearest; lossy sources give 32f WAV\n"
                        "  --no-dither          no TPDF dither when writing 16 bits or fewer\n"
                        "  --bwf                a WAV output gets a bext chunk (BWF) with its loudness fields even\n"
                        "                       when the source has none\n"
                        "\n"
                        "  tag writes gain tags instead of re-encoding: ReplayGain 2.0 (gain to -18 LUFS, linear\n"
                        "  true peak) in FLAC, Ogg Vorbis and MP3 files, R128 gains (to -23 LUFS) in Opus files.\n"
                        "  --album              album values too, the files measured as one programme\n"
                        "  --dry-run            prints what would be written and writes nothing\n"
                        "  --target             target programme loudness, -30 to -12 LUFS (default -23)\n"
                        "  --target-short-term  target max short-term loudness, -30 to -12 LUFS (default -20)\n"
                        "  --normalize          which measurement meets its target (default program)\n"
                        "  --ceiling            target max true peak, -12 to 0 dBTP (default -1)\n"
                        "  --release            limiter release time, 0.025 to 2 s (default 0.05)\n"
                        "  --knee               limiter knee width, 0 to 10 dB (default 6)\n"
                        "  --single-pass        render once; the result is still checked (default: up to three\n"
                        "                       passes until the output meets the ceiling and the loudness)\n";

// -70 means nothing was measured; a value that is not finite is never printed as a number either.
// Progress of a pass on stderr, only when stderr is a terminal (never in pipes, logs or tests), at
// most every few percent. Returns false once the user interrupted.
class TerminalProgress
{
public:
    explicit TerminalProgress (juce::String whatToShow)
        : what (std::move (whatToShow))
        , enabled (isatty (fileno (stderr)) != 0)
    {
    }

    ~TerminalProgress()
    {
        if (enabled && shownPercent >= 0)
            std::fputs ("\r\033[K", stderr);
    }

    bool operator() (double fraction)
    {
        const int percent = (int)(fraction * 100.0);
        if (enabled && percent != shownPercent && (percent - shownPercent >= 2 || percent == 100))
        {
            shownPercent = percent;
            std::fprintf (stderr, "\r%s %3d%%", what.toRawUTF8(), percent);
            std::fflush (stderr);
        }
        return interruptSignal() == 0;
    }

private:
    juce::String what;
    bool enabled;
    int shownPercent = -1;
};

bool isMeasured (float v)
{
    return v != LoudnessResults::notMeasured && std::isfinite (v);
}

juce::String tableValue (float v, const char* unit)
{
    return isMeasured (v) ? juce::String (v, 1) + " " + unit : juce::String ("-");
}

juce::String jsonValue (float v)
{
    return isMeasured (v) ? juce::String (v, 2) : juce::String ("null");
}

juce::String jsonString (const juce::String& s)
{
    return juce::JSON::toString (juce::var (s));
}

juce::String jsonResults (const LoudnessResults& r)
{
    return "{\"integrated_lufs\": " + jsonValue (r.programLoudness) +
           ", \"max_momentary_lufs\": " + jsonValue (r.maxMomentaryLoudness) +
           ", \"max_short_term_lufs\": " + jsonValue (r.maxShortTermLoudness) +
           ", \"loudness_range_lu\": " + jsonValue (r.loudnessRange) +
           ", \"max_true_peak_dbtp\": " + jsonValue (r.maxTruePeak) + "}";
}

juce::String tableResults (const LoudnessResults& r, const juce::String& indent)
{
    juce::String s;
    s << indent << "Integrated loudness   " << tableValue (r.programLoudness, "LUFS") << "\n";
    s << indent << "Max momentary         " << tableValue (r.maxMomentaryLoudness, "LUFS") << "\n";
    s << indent << "Max short-term        " << tableValue (r.maxShortTermLoudness, "LUFS") << "\n";
    s << indent << "Loudness range        " << tableValue (r.loudnessRange, "LU") << "\n";
    s << indent << "Max true peak         " << tableValue (r.maxTruePeak, "dBTP") << "\n";
    return s;
}

juce::String fileFacts (const juce::AudioFormatReader& reader)
{
    const double seconds = (double)reader.lengthInSamples / reader.sampleRate;
    return "\"sample_rate\": " + juce::String (reader.sampleRate, 0) +
           ", \"channels\": " + juce::String ((int)reader.numChannels) +
           ", \"duration_seconds\": " + juce::String (seconds, 3);
}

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

// The bext chunk's loudness fields of a file, as ", \"bext\": {...}", or nothing without a bext chunk.
juce::String jsonBext (const juce::File& file)
{
    const auto metadata = readMetadata (file);
    if (!metadata.hasBext)
        return {};
    juce::String fields;
    if (const auto loudness = bextLoudnessOf (metadata))
    {
        const char* names[] = {"loudness_value", "loudness_range", "max_true_peak_level", "max_momentary_loudness",
                               "max_short_term_loudness"};
        for (int i = 0; i < bextLoudnessFieldCount; ++i)
        {
            const auto v = (*loudness)[(size_t)i];
            fields << ", \"" << names[i]
                   << "\": " << (v == bextNotMeasured ? juce::String ("null") : juce::String ((double)v / 100.0, 2));
        }
    }
    return ", \"bext\": {\"version\": " + juce::String (bextVersionOf (metadata)) + fields + "}";
}

// The five bext loudness fields for a measurement.
BextLoudness bextFieldsFor (const LoudnessResults& r)
{
    return {bextFieldFor (r.programLoudness, isMeasured (r.programLoudness)),
            bextFieldFor (r.loudnessRange, isMeasured (r.loudnessRange)),
            bextFieldFor (r.maxTruePeak, isMeasured (r.maxTruePeak)),
            bextFieldFor (r.maxMomentaryLoudness, isMeasured (r.maxMomentaryLoudness)),
            bextFieldFor (r.maxShortTermLoudness, isMeasured (r.maxShortTermLoudness))};
}

// One coding-history line in the form of EBU R 98 for what the render writes.
juce::String codingHistoryLine (const OutputSpec& spec, const NormalizationPlan& plan)
{
    const auto mode = spec.channels == 1   ? juce::String ("mono")
                      : spec.channels == 2 ? juce::String ("stereo")
                                           : juce::String (spec.channels) + "chn";
    const double gainDb = 20.0 * std::log10 ((double)plan.gain);
    return "A=PCM,F=" + juce::String (juce::roundToInt (spec.sampleRateHz)) +
           ",W=" + juce::String (bitsOf (spec.sample)) + ",M=" + mode + ",T=Volantra " + JucePlugin_VersionString +
           "; gain " + juce::String (gainDb, 2) + " dB; limiter " + (plan.limiterEngaged ? "on" : "off");
}

//==============================================================================
int analyzeCommand (const juce::StringArray& args)
{
    bool json = false;
    juce::StringArray files;
    for (const auto& a : args)
    {
        if (a == "--json")
            json = true;
        else if (a.startsWith ("-") && a.length() > 1)
        {
            printError ("analyze: unknown option " + a);
            return 2;
        }
        else
            files.add (a);
    }
    if (files.isEmpty())
    {
        printError ("analyze: no files given");
        std::fputs (usageText, stderr);
        return 2;
    }

    bool anyFailed = false;
    juce::StringArray jsonObjects;
    for (const auto& name : files)
    {
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (name);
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
            if (interruptSignal() != 0)
                return interruptExitCode (interruptSignal());
            continue;
        }

        const auto r = processor.results.load();
        if (json)
            jsonObjects.add ("{\"file\": " + jsonString (name) + ", " + fileFacts (*opened.reader) +
                             ", \"truncated\": " + (opened.truncated ? "true" : "false") + jsonBext (file) + ", " +
                             jsonResults (r).substring (1));
        else
        {
            const double seconds = (double)opened.reader->lengthInSamples / opened.reader->sampleRate;
            printOut (name + "  (" + juce::String (opened.reader->sampleRate, 0) + " Hz, " +
                      juce::String ((int)opened.reader->numChannels) + " ch, " + juce::String (seconds, 2) + " s)\n" +
                      tableResults (r, "  "));
        }
        flushOut();
    }

    if (json)
        printOut ("[" + jsonObjects.joinIntoString (",\n ") + "]\n");
    return anyFailed ? 1 : 0;
}

//==============================================================================
struct RangeOption
{
    const char* flag;
    const char* unit;
    double minimum, maximum;
    int parameterIndex;
};

const RangeOption rangeOptions[] = {
    {"--target", "LUFS", -30.0, -12.0, 0}, {"--target-short-term", "LUFS", -30.0, -12.0, 1},
    {"--ceiling", "dBTP", -12.0, 0.0, 2},  {"--release", "s", 0.025, 2.0, 3},
    {"--knee", "dB", 0.0, 10.0, 4},
};

// The normalised parameter value for a physical one, computed as the window's sliders do, so that
// the maximum maps to exactly 1.
float normalised (double value, const RangeOption& o)
{
    const float c = 1.0f / (float)(o.maximum - o.minimum);
    return (float)value * c + (1.0f - c * (float)o.maximum);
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

int renderCommand (const juce::StringArray& args)
{
    juce::String inputName, outputName, outputDirName, formatWord, bitsWord;
    bool json = false, overwrite = false, dither = true, bwf = false, singlePass = false;
    NormalizationParameters parameters;
    float* parameterSlots[] = {&parameters.programLoudnessTarget, &parameters.maxShortTermLoudnessTarget,
                               &parameters.maxTruePeakTarget, &parameters.limiterReleaseTime,
                               &parameters.limiterKneeWidth};

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        auto nextValue = [&] (juce::String& out) -> bool
        {
            if (i + 1 >= args.size())
            {
                printError ("render: " + a + " needs a value");
                return false;
            }
            out = args[++i];
            return true;
        };

        if (a == "--json")
            json = true;
        else if (a == "--overwrite")
            overwrite = true;
        else if (a == "--single-pass")
            singlePass = true;
        else if (a == "--no-dither")
            dither = false;
        else if (a == "--bwf")
            bwf = true;
        else if (a == "-o" || a == "--output")
        {
            if (!nextValue (outputName))
                return 2;
        }
        else if (a == "--output-dir")
        {
            if (!nextValue (outputDirName))
                return 2;
        }
        else if (a == "--format")
        {
            if (!nextValue (formatWord))
                return 2;
            if (!fileFormatForWord (formatWord).has_value())
            {
                printError ("render: --format must be wav, flac or aiff (got " + formatWord + ")");
                return 2;
            }
        }
        else if (a == "--bits")
        {
            if (!nextValue (bitsWord))
                return 2;
            if (!sampleFormatForWord (bitsWord).has_value())
            {
                printError ("render: --bits must be 16, 24 or 32f (got " + bitsWord + ")");
                return 2;
            }
        }
        else if (a == "--normalize")
        {
            juce::String v;
            if (!nextValue (v))
                return 2;
            if (v == "program")
                parameters.programLoudnessOrMaxShortTermNormalization = 0;
            else if (v == "short-term")
                parameters.programLoudnessOrMaxShortTermNormalization = 1;
            else
            {
                printError ("render: --normalize must be program or short-term (got " + v + ")");
                return 2;
            }
        }
        else if (a.startsWith ("-") && a.length() > 1)
        {
            const RangeOption* option = nullptr;
            for (const auto& o : rangeOptions)
                if (a == o.flag)
                    option = &o;
            if (option == nullptr)
            {
                printError ("render: unknown option " + a);
                return 2;
            }
            juce::String text;
            if (!nextValue (text))
                return 2;
            const auto utf8 = text.trim().toStdString();
            char* end = nullptr;
            const double value = std::strtod (utf8.c_str(), &end);
            const bool numeric = !utf8.empty() && end != nullptr && *end == '\0';
            if (!numeric || !std::isfinite (value) || value < option->minimum || value > option->maximum)
            {
                printError ("render: " + juce::String (option->flag) + " must be a number from " +
                            juce::String (option->minimum) + " to " + juce::String (option->maximum) + " " +
                            option->unit + " (got " + text + ")");
                return 2;
            }
            *parameterSlots[option->parameterIndex] = normalised (value, *option);
        }
        else if (inputName.isEmpty())
            inputName = a;
        else
        {
            printError ("render: more than one input given (" + inputName + ", " + a + ")");
            return 2;
        }
    }

    if (inputName.isEmpty() || outputName.isEmpty() == outputDirName.isEmpty())
    {
        printError ("render: needs an input file and either -o OUTPUT or --output-dir FOLDER");
        std::fputs (usageText, stderr);
        return 2;
    }
    const auto askedFormat = fileFormatForWord (formatWord);
    const auto askedBits = sampleFormatForWord (bitsWord);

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
    auto choice = chooseOutput (*opened.reader, *outputFormat, askedBits, dither);
    for (const auto& note : choice.notes)
        printError (outputName + ": " + note);
    const auto metadata = std::make_shared<FileMetadata> (readMetadata (input));
    choice.spec.metadata = metadata;
    choice.spec.writeBext = choice.spec.format == FileFormat::wav && (bwf || metadata->hasBext);
    const auto notKept = metadataNotKept (*metadata, choice.spec.format, choice.spec.writeBext);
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
        RenderTarget target;
        pending.reset(); // the previous pass's file goes
        pending = PendingOutput::create (output, error);
        if (pending == nullptr)
            return target;
        target.writer = createAudioWriter (pending->createStream(), choice.spec, error);
        if (target.writer == nullptr)
            return target;
        auto* written = pending.get();
        target.writeError = [written] { return written->writeError(); };
        target.readBack = [written]
        { return std::unique_ptr<juce::AudioFormatReader> (audioFormats().createReaderFor (written->file())); };
        if (choice.spec.writeBext)
            target.beforeClose = [] (juce::AudioFormatWriter& writer, const LoudnessResults& measured)
            {
                setBextLoudness (writer, bextFieldsFor (measured));
                return juce::String();
            };
        if (metadata->hasFlacMetadata && choice.spec.format == FileFormat::flac)
            target.afterClose = [written, &input] { return copyFlacMetadata (input, written->file()); };
        return target;
    };

    CheckedRenderOptions options;
    options.maxPasses = singlePass ? 1 : 3;
    TerminalProgress rendering ("Rendering " + outputName);
    TerminalProgress again ("Rendering " + outputName + " again");
    const auto checked = runCheckedRender (processor, reader, targets, options,
                                           [&] (int passNumber, double fraction)
                                           { return passNumber == 1 ? rendering (fraction) : again (fraction); });
    if (!checked.outcome.completed)
    {
        const auto writeProblem = pending != nullptr ? pending->writeError() : juce::String();
        if (pending != nullptr)
            pending->discard();
        const auto& error = checked.outcome.error;
        printError (outputName + ": " + (error == "write error" ? "write failed (" + writeProblem + ")" : error));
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
    const juce::String measure = checked.shortTermMode ? "max short-term loudness" : "integrated loudness";
    juce::StringArray misses;
    if (!checked.meetsCeiling)
        misses.add ("its true peak is " + juce::String (last.deliveredPeakDbtp - checked.ceilingDbtp, 2) +
                    " dB over the " + juce::String (checked.ceilingDbtp, 1) + " dBTP ceiling");
    if (!checked.meetsLoudness)
        misses.add ("its " + measure + " is " + juce::String (last.deliveredLoudness, 1) + " LUFS, not " +
                    juce::String (checked.aimLufs, 1));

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

//==============================================================================
// Several files read one after another as one programme (the same rate and channel count), for
// album values.
class ProgrammeReader : public juce::AudioFormatReader
{
public:
    explicit ProgrammeReader (std::vector<juce::AudioFormatReader*> readers)
        : juce::AudioFormatReader (nullptr, "programme")
        , parts (std::move (readers))
    {
        sampleRate = parts.front()->sampleRate;
        numChannels = parts.front()->numChannels;
        bitsPerSample = 32;
        usesFloatingPointData = true;
        for (auto* part : parts)
            lengthInSamples += part->lengthInSamples;
    }

    bool readSamples (int* const* destinations, int numDestinations, int offset, juce::int64 start, int count) override
    {
        juce::AudioBuffer<float> block ((int)numChannels, count);
        block.clear();
        juce::int64 partStart = 0;
        for (auto* part : parts)
        {
            const juce::int64 from = std::max (start, partStart);
            const juce::int64 to = std::min (start + count, partStart + part->lengthInSamples);
            if (from < to && !part->read (&block, (int)(from - start), (int)(to - from), from - partStart, true, true))
                return false;
            partStart += part->lengthInSamples;
        }
        for (int c = 0; c < numDestinations; ++c)
            if (destinations[c] != nullptr)
                std::memcpy (destinations[c] + offset, block.getReadPointer (std::min (c, (int)numChannels - 1)),
                             sizeof (float) * (size_t)count);
        return true;
    }

private:
    std::vector<juce::AudioFormatReader*> parts;
};

// Measures reader in full; false (and says why) when it fails or measures nothing.
bool measure (juce::AudioFormatReader& reader, const juce::String& name, LoudnessResults& results)
{
    AnalizeAudioProcessor processor (ProcessorForm::headless);
    prepareForFile (processor, reader);
    TerminalProgress progress ("Analysing " + name);
    const auto outcome = runAnalysisPass (processor, reader, std::ref (progress));
    if (!outcome.completed)
    {
        printError (name + ": " + outcome.error);
        return false;
    }
    results = processor.results.load();
    if (!isMeasured (results.programLoudness) || !isMeasured (results.maxTruePeak))
    {
        printError (name + ": nothing was measured (silent, or shorter than 0.4 s); not tagged");
        return false;
    }
    return true;
}

// ReplayGain 2.0: the gain to -18 LUFS and the linear true peak; R128 (Opus, RFC 7845): the gain to
// -23 LUFS of the decoded audio (output gain included) in 1/256 dB.
void addGainTags (std::vector<GainTag>& tags, TagFormat format, const LoudnessResults& r, const char* scope)
{
    if (format == TagFormat::opus)
    {
        const auto q78 = juce::jlimit (-32768, 32767, (int)std::lround (256.0 * (-23.0 - (double)r.programLoudness)));
        tags.push_back ({juce::String ("R128_") + scope + "_GAIN", juce::String (q78)});
        return;
    }
    tags.push_back (
        {juce::String ("REPLAYGAIN_") + scope + "_GAIN", juce::String (-18.0 - (double)r.programLoudness, 2) + " dB"});
    tags.push_back ({juce::String ("REPLAYGAIN_") + scope + "_PEAK",
                     juce::String (std::pow (10.0, (double)r.maxTruePeak / 20.0), 6)});
}

int tagCommand (const juce::StringArray& args)
{
    bool album = false, dryRun = false;
    juce::StringArray names;
    for (const auto& a : args)
    {
        if (a == "--album")
            album = true;
        else if (a == "--dry-run")
            dryRun = true;
        else if (a.startsWith ("-") && a.length() > 1)
        {
            printError ("tag: unknown option " + a);
            return 2;
        }
        else
            names.add (a);
    }
    if (names.isEmpty())
    {
        printError ("tag: no files given");
        std::fputs (usageText, stderr);
        return 2;
    }

    struct Item
    {
        juce::String name;
        juce::File file;
        OpenedFile opened;
        TagFormat format = TagFormat::none;
        LoudnessResults results;
    };
    std::vector<Item> items;
    bool anyFailed = false;
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    for (const auto& name : names)
    {
        Item item{name, cwd.getChildFile (name), {}, TagFormat::none, {}};
        item.opened = openAudioFile (item.file);
        if (item.opened.reader == nullptr)
        {
            printError (name + ": " + item.opened.error);
            anyFailed = true;
            continue;
        }
        item.format = tagFormatFor (item.opened.reader->getFormatName());
        if (item.format == TagFormat::none)
        {
            printError (name + ": not tagged: gain tags go into FLAC, Ogg Vorbis, Opus and MP3 files (" +
                        item.opened.reader->getFormatName() + " is rendered instead)");
            anyFailed = true;
            continue;
        }
        if (!measure (*item.opened.reader, name, item.results))
        {
            anyFailed = true;
            if (interruptSignal() != 0)
                return interruptExitCode (interruptSignal());
            continue;
        }
        items.push_back (std::move (item));
    }

    LoudnessResults albumResults;
    if (album && !items.empty())
    {
        std::vector<juce::AudioFormatReader*> readers;
        for (auto& item : items)
        {
            const auto& first = *items.front().opened.reader;
            if (item.opened.reader->sampleRate != first.sampleRate ||
                item.opened.reader->numChannels != first.numChannels)
            {
                printError ("tag: --album needs files of one sample rate and channel count (" + item.name +
                            " differs)");
                return 1;
            }
            readers.push_back (item.opened.reader.get());
        }
        ProgrammeReader programme (readers);
        if (!measure (programme, "the album", albumResults))
            return interruptSignal() != 0 ? interruptExitCode (interruptSignal()) : 1;
    }

    for (auto& item : items)
    {
        std::vector<GainTag> tags;
        addGainTags (tags, item.format, item.results, "TRACK");
        if (album)
            addGainTags (tags, item.format, albumResults, "ALBUM");
        // Opus players apply R128 gains; ReplayGain fields there would count twice.
        const auto remove =
            item.format == TagFormat::opus
                ? juce::StringArray{"REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_TRACK_PEAK", "REPLAYGAIN_ALBUM_GAIN",
                                    "REPLAYGAIN_ALBUM_PEAK", "REPLAYGAIN_REFERENCE_LOUDNESS"}
                : juce::StringArray{};
        juce::String text = item.name + (dryRun ? " (dry run: nothing written)\n" : "\n");
        for (const auto& tag : tags)
            text << "  " << tag.field << "=" << tag.value << "\n";
        printOut (text);
        if (dryRun)
            continue;
        item.opened.reader.reset(); // the file is replaced below
        const auto error = writeGainTags (item.file, item.format, tags, remove);
        if (error.isNotEmpty())
        {
            printError (item.name + ": " + error);
            anyFailed = true;
        }
    }
    return anyFailed ? 1 : 0;
}

int runCommand (juce::StringArray args)
{
    if (args.isEmpty() || args[0] == "--help" || args[0] == "-h")
    {
        if (args.isEmpty())
            std::fputs (usageText, stderr);
        else
            printOut (usageText);
        return args.isEmpty() ? 2 : 0;
    }

    const auto command = args[0];
    args.remove (0);
    if (command == "analyze")
        return analyzeCommand (args);
    if (command == "render")
        return renderCommand (args);
    if (command == "tag")
        return tagCommand (args);

    printError ("unknown command " + command);
    std::fputs (usageText, stderr);
    return 2;
}
} // namespace

int run (int argc, char** argv)
{
    installInterruptHandlers();
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    const int code = runCommand (args);
    flushOut();
    if (stdoutError != 0)
    {
        printError ("cannot write to standard output (" + juce::String (std::strerror (stdoutError)) + ")");
        return code == 0 ? 1 : code;
    }
    return code;
}
} // namespace volantra::cli
