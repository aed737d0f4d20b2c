// The command-line tool's care for files: it never replaces a file it was not asked to replace,
// never presents a damaged or partial result as a file or a success, refuses what it cannot do
// before doing any work, and cleans up after every interrupt.
#include "support/CliRunner.h"
#include "support/Signals.h"
#include "support/Workspace.h"

#include <gtest/gtest.h>

#include <set>
#include <sys/stat.h>

using clirunner::CliProcess;
using clirunner::RunResult;

namespace
{
// Runs the command-line tool against a table of cases and checks that it never clobbers,
// half-writes or leaves behind a file. Before each case the workspace is cut back to the fixture
// files written at the start, and the case's prepare step adds whatever else it needs. A case
// either runs to its end through the shell, or runs as a process that is stopped at a stage, where
// the case acts on the files or sends a signal before the process is resumed and waited for. Every
// run must end by exiting rather than being killed, with the expected exit code and stderr reason
// and no dot-file left in the folder, before the case's own check runs.
juce::AudioBuffer<float> programme (double seconds)
{
    auto tone = testsignals::toneSegments ({{-14.0, seconds / 2}, {-24.0, seconds / 2}}, 48000.0, 2, 330.0);
    auto hiss = testsignals::noise (0.03, seconds, 48000.0, 2, 7);
    for (int c = 0; c < 2; ++c)
        tone.addFrom (c, 0, hiss, c, 0, std::min (tone.getNumSamples(), hiss.getNumSamples()));
    return tone;
}

// The first search skips hidden entries, so a second search with the pattern ".*" adds the
// dot-files; the set merges the two lists and drops any duplicates.
std::set<juce::String> namesIn (const juce::File& folder)
{
    std::set<juce::String> names;
    for (const auto& f :
         folder.findChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false, "*"))
        names.insert (f.getFileName());
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, ".*"))
        names.insert (f.getFileName());
    return names;
}

// Keeps the permission bits together with the setuid, setgid and sticky bits, and gives -1 when
// stat fails, for example when the file is missing.
int modeOf (const juce::File& f)
{
    struct stat s
    {
    };
    return ::stat (f.getFullPathName().toRawUTF8(), &s) == 0 ? (int)(s.st_mode & 07777) : -1;
}

// Gives -1 when no registered format can open the file, so a missing output or a text file never
// matches a real sample count.
juce::int64 samplesIn (const juce::File& f)
{
    juce::AudioFormatManager m;
    m.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (m.createReaderFor (f));
    return reader != nullptr ? reader->lengthInSamples : -1;
}

enum class Stage
{
    none,            // run to its end through the shell
    catchingSignals, // stopped once its handler for the row's signal is installed
    rendering,       // stopped once its hidden output file exists: the render pass is under way
};

constexpr int anyFailure = -2; // any exit code but 0, as long as the process exited by itself

// One row of the table; at most one of its stage and its shell command form is used, chosen by the
// stage.
struct Case
{
    const char* catches;
    std::function<void (const Workspace&)> prepare; // files this case needs besides the fixtures
    juce::String command;                           // "{cli} ..." in shell syntax, or the arguments for a stage
    Stage stage;
    int signalToSend;                              // sent at the stage, 0 for none
    std::function<void (const Workspace&)> during; // done while the process is stopped at the stage
    int exitCode;
    const char* reason;                                             // in stderr
    std::function<void (const Workspace&, const RunResult&)> check; // afterwards
};
} // namespace

TEST (CliRender, NeverLosesOrLeavesAFile)
{
    Workspace w, captures;
    // Kept so that checks can compare an output's length with it: 2 s at 48000 Hz is 96000
    // samples.
    const auto shortInput = programme (2.0);
    w.writeAudio ("in.wav", shortInput, 48000.0, 16, juce::WavAudioFormat());
    // Long enough that its render is still running while a case acts on it.
    w.writeAudio ("long.wav", programme (120.0), 48000.0, 16, juce::WavAudioFormat());
    // Any work on this input ends in an error about the sample; an early refusal never gets there.
    auto withNaN = programme (2.0);
    // The NaN is the last sample of channel 0, so a run reaches it only after reading everything
    // before it.
    withNaN.setSample (0, withNaN.getNumSamples() - 1, std::numeric_limits<float>::quiet_NaN());
    w.writeAudio ("nan.wav", withNaN, 48000.0, 32, juce::WavAudioFormat());
    // The names to keep when the folder is reset between cases.
    const auto fixtures = namesIn (w.folder);

    const auto outputIsAbsent = [] (const Workspace& ws, const RunResult&)
    { EXPECT_TRUE (namesIn (ws.folder).count ("out.wav") == 0) << "an output was left"; };
    // A refusal must name the output's format as the problem, not the disk or the NaN sample, and
    // must leave no file whose name starts with "out" and no file named "-".
    const auto outputRefusedEarly = [] (const Workspace& ws, const RunResult& r)
    {
        EXPECT_FALSE (r.err.containsIgnoreCase ("disk")) << r.err;
        EXPECT_FALSE (r.err.contains ("not a number")) << "work was done before the refusal: " << r.err;
        for (const auto& name : namesIn (ws.folder))
            EXPECT_TRUE (name == "-" ? false : !name.startsWith ("out")) << name << " was written";
    };
    // An interrupted run is expected to exit by itself with 128 plus the signal number, for
    // example 143 for SIGTERM (15), and to leave no output behind.
    const auto interruptRow = [&] (const char* catches, int signalNumber, Stage stage) -> Case
    {
        return {catches,       {}, "render long.wav -o out.wav", stage, signalNumber, {}, 128 + signalNumber, "",
                outputIsAbsent};
    };

    const Case cases[] = {
        {"an output that appears while rendering is kept, not replaced",
         {},
         "render long.wav -o out.wav",
         Stage::rendering,
         0,
         [] (const Workspace& ws) { ws.file ("out.wav").replaceWithText ("someone else's file"); },
         anyFailure,
         "already exists",
         [] (const Workspace& ws, const RunResult&)
         { EXPECT_EQ (ws.file ("out.wav").loadFileAsString(), "someone else's file"); }},
        {"two renders to one output: exactly one wins, the other fails",
         {},
         "render long.wav -o out.wav",
         Stage::rendering,
         0,
         [] (const Workspace& ws)
         {
             // This short render runs to its end while the long one is held, so it creates out.wav
             // first and the long render must then fail.
             const auto other = clirunner::runCli ("render in.wav -o out.wav --target -30", ws.folder);
             EXPECT_EQ (other.exitCode, 0) << other.err;
         },
         anyFailure,
         "already exists",
         [&] (const Workspace& ws, const RunResult&) {
             // The surviving file must hold the short input's 96000 samples, not the long
             // render's.
             EXPECT_EQ (samplesIn (ws.file ("out.wav")), shortInput.getNumSamples()) << "the winner's output was lost";
         }},

        {"an input that becomes shorter while it is rendered",
         [] (const Workspace& ws) { ws.file ("long.wav").copyFileTo (ws.file ("shrinks.wav")); },
         "render shrinks.wav -o out.wav", Stage::rendering, 0,
         [] (const Workspace& ws)
         {
             const auto f = ws.file ("shrinks.wav");
             // Cuts the input to half its size while the render is held at the rendering stage.
             ASSERT_EQ (::truncate (f.getFullPathName().toRawUTF8(), (off_t)(f.getSize() / 2)), 0);
         },
         1, "could not be read in full", outputIsAbsent},

        {"MP3 output name (not written)",
         {},
         "{cli} render nan.wav -o out.mp3",
         Stage::none,
         0,
         {},
         anyFailure,
         "WAV (.wav",
         outputRefusedEarly},
        {"Ogg output name (not written)",
         {},
         "{cli} render nan.wav -o out.ogg",
         Stage::none,
         0,
         {},
         anyFailure,
         "WAV (.wav",
         outputRefusedEarly},
        {"output name without extension",
         {},
         "{cli} render nan.wav -o out",
         Stage::none,
         0,
         {},
         anyFailure,
         "WAV (.wav",
         outputRefusedEarly},
        {"standard output as output",
         {},
         "{cli} render nan.wav -o -",
         Stage::none,
         0,
         {},
         anyFailure,
         "WAV (.wav",
         outputRefusedEarly},

        interruptRow ("SIGINT while rendering", SIGINT, Stage::rendering),
        interruptRow ("SIGTERM while rendering", SIGTERM, Stage::rendering),
        interruptRow ("SIGHUP while rendering", SIGHUP, Stage::rendering),
        interruptRow ("SIGQUIT while rendering", SIGQUIT, Stage::rendering),
        interruptRow ("SIGTERM as soon as it is caught (opening, analysing)", SIGTERM, Stage::catchingSignals),

        {"analysis results lost on a full stdout",
         {},
         "( {cli} analyze --json in.wav > /dev/full )",
         Stage::none,
         0,
         {},
         anyFailure,
         "standard output",
         {}},
        {"render results lost on a full stdout",
         {},
         "( {cli} render in.wav -o out.wav --json > /dev/full )",
         Stage::none,
         0,
         {},
         anyFailure,
         "standard output",
         {}},

        {"--overwrite keeps a private file private",
         [] (const Workspace& ws)
         {
             // The existing output is made readable by its owner only, so the check can see
             // whether overwriting kept mode 0600.
             ws.file ("out.wav").replaceWithText ("old render");
             ::chmod (ws.file ("out.wav").getFullPathName().toRawUTF8(), 0600);
         },
         "{cli} render in.wav -o out.wav --overwrite",
         Stage::none,
         0,
         {},
         0,
         "",
         [&] (const Workspace& ws, const RunResult&)
         {
             EXPECT_EQ (modeOf (ws.file ("out.wav")), 0600);
             EXPECT_EQ (samplesIn (ws.file ("out.wav")), shortInput.getNumSamples());
         }},
        {"a new output has the permissions the umask gives",
         {},
         "umask 027 && {cli} render in.wav -o out.wav",
         Stage::none,
         0,
         {},
         0,
         "",
         [] (const Workspace& ws, const RunResult&) { EXPECT_EQ (modeOf (ws.file ("out.wav")), 0640); }},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.catches);
        // Removes everything the previous case created, including dot-files, so that each case
        // starts from the fixtures alone.
        for (const auto& name : namesIn (w.folder))
            if (fixtures.count (name) == 0)
                w.file (name).deleteRecursively();
        if (c.prepare)
            c.prepare (w);

        RunResult r{};
        // The "{cli}" placeholder becomes the tool's path in single quotes, so the shell reads it
        // as one word even if it holds spaces.
        if (c.stage == Stage::none)
            r = clirunner::runShell (c.command.replace ("{cli}", clirunner::cliPath().quoted ('\'')), w.folder);
        else
        {
            // The names present before the start; any new name counts as the hidden output
            // appearing, which marks the rendering stage.
            const auto before = namesIn (w.folder);
            CliProcess process (juce::StringArray::fromTokens (c.command, " ", ""), w.folder, captures.folder);
            ASSERT_TRUE (process.started());
            // Polls the condition for up to 30 seconds and, once it holds, stops the process so
            // the case can act on a frozen state.
            const bool reached = process.stopWhen (
                [&]
                {
                    if (c.stage == Stage::catchingSignals)
                        return process.catches (c.signalToSend);
                    return namesIn (w.folder) != before;
                },
                30.0);
            EXPECT_TRUE (reached) << "the stage was never reached";
            // The case's action and signal are skipped when the stage was never reached, and the
            // process is still waited for.
            if (reached)
            {
                if (c.during)
                    c.during (w);
                if (c.signalToSend != 0)
                    process.sendSignal (c.signalToSend);
            }
            r = process.wait();
        }

        // Holds for the interrupt rows too: the tool must catch the signal, clean up and exit on
        // its own.
        EXPECT_EQ (r.killedBySignal, 0) << "killed instead of exiting";
        // The anyFailure marker accepts any positive exit code; every other row needs its exact
        // code.
        if (c.exitCode == anyFailure)
            EXPECT_GT (r.exitCode, 0) << r.err;
        else
            EXPECT_EQ (r.exitCode, c.exitCode) << r.err;
        EXPECT_TRUE (r.err.contains (c.reason)) << r.err;
        // Any name starting with a dot fails the case, because the hidden files a run writes must
        // not outlive it.
        for (const auto& name : namesIn (w.folder))
            EXPECT_FALSE (name.startsWith (".")) << "a hidden file was left: " << name;
        if (c.check)
            c.check (w, r);
    }
}
