/*
 * Turns the --timeline, --plot and --plot-size options into checked settings and into per-output
 * file paths, and records loudness rows with one LoudnessTimeline that serves the source and the
 * output in turn. Asking for an observer stores the rows of whatever was being recorded, resets
 * the meter and switches to the new target. write stores the last recording, then builds the CSV
 * table and the PNG plot from both row sets, each written into a PendingOutput that is published
 * only when no write error was seen.
 */
#include "LoudnessOverTime.h"

#include "PendingOutput.h"

#include "standalone/TimelineTable.h"

#include <CLI/CLI.hpp>

namespace volantra::cli
{
namespace
{
// Only the extension decides whether --plot names a file or a folder, so a folder called "x.png"
// is taken as a file name and then refused by checkTimelineOptions as a folder.
bool namesPng (const std::string& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (path)).hasFileExtension ("png");
}

juce::String writeThrough (const juce::File& destination, const void* data, size_t size, bool overwrite)
{
    if (destination.exists() && !overwrite)
        return destination.getFullPathName() + ": already exists (use --overwrite to replace it)";
    juce::String error;
    auto pending = PendingOutput::create (destination, error);
    if (pending == nullptr)
        return destination.getFullPathName() + ": " + error;
    {
        // The stream lives only in this block, so it is destroyed before writeError is read again
        // and before publish; both the write's own result and the error the pending output records
        // are checked.
        auto stream = pending->createStream();
        if (stream == nullptr || !stream->write (data, size))
            return destination.getFullPathName() + ": write failed (" + pending->writeError() + ")";
    }
    if (pending->writeError().isNotEmpty())
        return destination.getFullPathName() + ": write failed (" + pending->writeError() + ")";
    const auto problem = pending->publish (overwrite);
    return problem.isEmpty() ? juce::String() : destination.getFullPathName() + ": " + problem;
}
} // namespace

void addTimelineOptions (CLI::App& command, TimelineOptions& options)
{
    command
        .add_option ("--timeline", options.timelineDir,
                     "write DIR/<output name>.csv: the source's and the output's momentary and short-term "
                     "loudness (LUFS) every 100 ms; a value not measured is empty")
        ->type_name ("DIR");
    command
        .add_option ("--plot", options.plot,
                     "write DIR/<output name>.png: the source's and the output's loudness over time with the "
                     "target and the ceiling; a .png file name is accepted for a single input")
        ->type_name ("DIR|FILE");
    command
        .add_option_function<std::string> (
            "--plot-size",
            [&options] (const std::string& text)
            {
                // Splits at the first "x": "1920x1080" gives 1920 and 1080, while "1920" has no
                // "x", so the height is empty, both become 0 and the range check throws.
                const juce::String size (text);
                const auto w = size.upToFirstOccurrenceOf ("x", false, true);
                const auto h = size.fromFirstOccurrenceOf ("x", false, true);
                // Digits only and at most five of them, so a sign, a space or a decimal point is
                // refused and getIntValue cannot overflow before the range check.
                const bool numbers = w.containsOnly ("0123456789") && h.containsOnly ("0123456789") && w.isNotEmpty() &&
                                     h.isNotEmpty() && w.length() < 6 && h.length() < 6;
                options.plotWidth = numbers ? w.getIntValue() : 0;
                options.plotHeight = numbers ? h.getIntValue() : 0;
                if (options.plotWidth < minPlotWidth || options.plotWidth > maxPlotWidth ||
                    options.plotHeight < minPlotHeight || options.plotHeight > maxPlotHeight)
                    throw CLI::ValidationError ("--plot-size must be WIDTHxHEIGHT in pixels, " +
                                                std::to_string (minPlotWidth) + "x" + std::to_string (minPlotHeight) +
                                                " to " + std::to_string (maxPlotWidth) + "x" +
                                                std::to_string (maxPlotHeight) + " (got " + text + ")");
            },
            "the plot's size in pixels (default 1200x600)")
        ->type_name ("WxH");
}

// Every path is taken relative to the current working directory. A .png name needs exactly one
// input, an existing parent folder and must not be a folder; any other --plot value must be an
// existing folder.
juce::String checkTimelineOptions (const TimelineOptions& options, size_t numInputs)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    if (!options.timelineDir.empty() && !cwd.getChildFile (juce::String (options.timelineDir)).isDirectory())
        return juce::String (options.timelineDir) + ": --timeline folder does not exist";
    if (options.plot.empty())
        return {};
    const auto plot = cwd.getChildFile (juce::String (options.plot));
    if (namesPng (options.plot))
    {
        if (numInputs > 1)
            return "--plot " + juce::String (options.plot) + ": a file name serves one input only; give a folder";
        if (!plot.getParentDirectory().isDirectory())
            return juce::String (options.plot) + ": the plot's folder does not exist";
        if (plot.isDirectory())
            return juce::String (options.plot) + ": is a folder";
        return {};
    }
    if (!plot.isDirectory())
        return juce::String (options.plot) + ": --plot folder does not exist (or name a .png file)";
    return {};
}

TimelineFiles timelineFilesFor (const TimelineOptions& options, const juce::File& output)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    // Both names come from the output's name without extension: output "out/song.flac" with
    // --timeline t gives t/song.csv, and with --plot p gives p/song.png unless p itself ends in
    // .png.
    const auto stem = output.getFileNameWithoutExtension();
    TimelineFiles files;
    if (!options.timelineDir.empty())
        files.csv = cwd.getChildFile (juce::String (options.timelineDir)).getChildFile (stem + ".csv");
    if (!options.plot.empty())
        files.png = namesPng (options.plot)
                        ? cwd.getChildFile (juce::String (options.plot))
                        : cwd.getChildFile (juce::String (options.plot)).getChildFile (stem + ".png");
    return files;
}

LoudnessOverTime::LoudnessOverTime (juce::AudioFormatReader& reader)
{
    recorder.prepare (reader.sampleRate, channelLayoutOf (reader));
}

void LoudnessOverTime::keepRecorded()
{
    // Stores the rows by the current target and then records nothing, so a second call before a
    // new recording leaves both row sets as they are.
    if (recording == Recording::source)
        source = recorder.getRows();
    else if (recording == Recording::output)
        output = recorder.getRows();
    recording = Recording::nothing;
}

PassObserver LoudnessOverTime::startRecording (Recording what)
{
    keepRecorded();
    recorder.reset();
    recording = what;
    // Each observer feeds the shared meter, whichever recording is current, so only the observer
    // returned last should be fed; it captures this and must not outlive the object.
    return [this] (const juce::AudioBuffer<float>& audio, int start, int count)
    { recorder.process (audio, start, count); };
}

PassObserver LoudnessOverTime::sourceObserver()
{
    return startRecording (Recording::source);
}

PassObserver LoudnessOverTime::outputObserver()
{
    return startRecording (Recording::output);
}

juce::String LoudnessOverTime::write (const TimelineFiles& files, const LoudnessPlotSpec& plot, bool overwrite)
{
    // Stores the output still being recorded before anything is drawn. The table and the plot are
    // tried independently, so a failed table does not stop the plot; an empty block from encodePng
    // counts as a failed encoding.
    keepRecorded();
    juce::StringArray problems;
    if (files.csv != juce::File())
    {
        const auto text = timelineCsv (source, output).toStdString();
        if (const auto problem = writeThrough (files.csv, text.data(), text.size(), overwrite); problem.isNotEmpty())
            problems.add (problem);
    }
    if (files.png != juce::File())
    {
        const auto png = encodePng (drawLoudnessPlot (source, output, plot));
        const auto problem = png.isEmpty() ? files.png.getFullPathName() + ": the plot could not be encoded"
                                           : writeThrough (files.png, png.getData(), png.getSize(), overwrite);
        if (problem.isNotEmpty())
            problems.add (problem);
    }
    return problems.joinIntoString ("; ");
}
} // namespace volantra::cli
