// The desktop program's wrapper driven in-process with a message loop: open, analysis, render,
// undo and redo, save, close; the command state; commands during a pass; the failures it reports.

#include "DesktopTestSupport.h"
#include "editor/AnalizeAudioProcessorEditor.h"
#include "processor/ResultsFile.h"
#include "standalone/OfflinePass.h"
#include "support/Signals.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace desktoptest;

namespace
{
// Every generated signal and every written test file uses this rate, so sample indices translate
// to time at 48000 per second: index 30000 is 0.625 s in, and 48000 samples are one second.
constexpr double rateHz = 48000.0;

// A 1 kHz sine at -20 dBFS peak on both channels: -20.0 LUFS (BS.1770: the K-weighting's +0.69 dB
// at 1 kHz cancels the -0.691 offset; two channels of mean square 0.005 sum to 0.01).
juce::AudioBuffer<float> tone (double seconds, int channels = 2, double peakDbfs = -20.0)
{
    return testsignals::sine (1000.0, testsignals::dbToGain (peakDbfs), seconds, rateHz, channels);
}

// The members are set by aggregate initialisation in the order open, close, render, cancel, undo,
// redo, so each brace list passed to expectCommands must keep that order.
struct Flags
{
    bool open, close, render, cancel, undo, redo;
};

// Compares all six enabled flags, so a test states the full command state after each event rather
// than only the flags it cares about; the event text is attached to any failure through the scoped
// trace.
void expectCommands (const CommandState& s, Flags f, const char* event)
{
    SCOPED_TRACE (event);
    EXPECT_EQ (s.openEnabled, f.open);
    EXPECT_EQ (s.closeEnabled, f.close);
    EXPECT_EQ (s.renderEnabled, f.render);
    EXPECT_EQ (s.cancelEnabled, f.cancel);
    EXPECT_EQ (s.undoEnabled, f.undo);
    EXPECT_EQ (s.redoEnabled, f.redo);
}

// Holds the worker thread until released, so a pass stays queued and "running" for as long as a
// test needs to act during it.
struct WorkerGate : juce::TimeSliceClient
{
    // Registers itself as a client of the worker and waits up to 5 s until the worker is inside
    // useTimeSlice. From then on the worker is busy here, so a pass queued afterwards stays queued
    // until release.
    explicit WorkerGate (juce::TimeSliceThread& t)
        : thread (t)
    {
        thread.addTimeSliceClient (this);
        entered.wait (5000);
    }
    ~WorkerGate() override { release(); }
    // Runs on the worker thread: it reports that it has been entered, then blocks for up to 20 s,
    // which bounds how long a test that never releases can hang the worker.
    int useTimeSlice() override
    {
        entered.signal();
        released.wait (20000);
        return -1;
    }
    // The released event is signalled before the client is removed, so a worker still waiting
    // inside useTimeSlice is freed rather than held until its timeout. The destructor calls this,
    // so leaving a gate's scope always unblocks the worker.
    void release()
    {
        released.signal();
        thread.removeTimeSliceClient (this);
    }
    juce::TimeSliceThread& thread;
    juce::WaitableEvent entered, released;
};

// Depth-first search through the component tree that returns the first match in child order,
// checking each child before its own children. It returns nullptr when no component carries the
// ID, which callers assert against before dereferencing.
juce::Component* findById (juce::Component& parent, const juce::String& id)
{
    for (auto* child : parent.getChildren())
    {
        if (child->getComponentID() == id)
            return child;
        if (auto* found = findById (*child, id))
            return found;
    }
    return nullptr;
}

// The measurement column's heading names the state the table shows, in the window too.
void expectHeading (AnalizeProcessorWrapper& wrapper, const juce::String& expected)
{
    // The heading is checked twice: once through the wrapper's accessor, and once as the text of
    // the label actually placed in the editor, so a window that is not refreshed still fails.
    EXPECT_EQ (wrapper.getMeasurementHeading(), expected);
    auto* label = dynamic_cast<juce::Label*> (findById (*wrapper.getEditor(), "measurementHeading"));
    ASSERT_NE (label, nullptr);
    EXPECT_EQ (label->getText(), expected);
}

// The parameter for a value set on the window's slider, mapped as the slider (and the tool's option)
// maps it, so that the maximum is exactly 1.
float sliderParameter (double value, double minimum, double maximum)
{
    // Linear map from [minimum, maximum] to [0, 1]. For the target range -30 to -12, c = 1/18, and
    // -23 gives -23/18 + 1 + 12/18 = 7/18 ≈ 0.389. For the ceiling range -12 to 0, -1 gives 11/12
    // ≈ 0.917.
    const float c = 1.0f / (float)(maximum - minimum);
    return (float)value * c + (1.0f - c * (float)maximum);
}

// The normalisation gain for the default target (-23 LUFS) from a measured programme loudness.
double defaultTargetGain (float programLoudness)
{
    // The target is recovered from the default parameter with the same -30 + 18·p mapping. For a
    // source measured at -20 LUFS and the -23 target, the gain is 10^(-3/20) ≈ 0.708.
    const double targetLufs = -30.0 + 18.0 * (double)NormalizationParameters{}.programLoudnessTarget;
    return std::pow (10.0, (targetLufs - (double)programLoudness) / 20.0);
}
} // namespace

// Walks one file through its whole life: states 0 to 3 after three renders, undo back to the
// source, one redo, a save, a close and a reopen, checking the title, the command state and the
// displayed values at each step.
TEST (Wrapper, OpenAnalyseRenderUndoRedoSaveClose)
{
    Workspace w;
    const auto song = w.writeAudio ("song.wav", tone (6.0), rateHz, 24, juce::WavAudioFormat());
    WrapperRig rig (w);
    auto& wrapper = *rig.wrapper;
    expectCommands (rig.commands, {true, false, false, false, false, false}, "constructed");
    EXPECT_EQ (wrapper.getTitle(), "Volantra");

    ASSERT_TRUE (wrapper.openFile (song));
    EXPECT_EQ (wrapper.getTitle(), "song");
    // The analysis is queued on the worker and not yet handed back, so only Cancel is enabled
    // until finishPass delivers its result.
    expectCommands (rig.commands, {false, false, false, true, false, false}, "analysis running");
    EXPECT_EQ (wrapper.getProcessor().passStatus.load(), (int)PassStatus::analyzing);
    ASSERT_TRUE (rig.finishPass());
    expectCommands (rig.commands, {true, true, true, false, false, false}, "analysis finished");
    EXPECT_EQ (wrapper.getProcessor().passStatus.load(), (int)PassStatus::idle);
    EXPECT_EQ (wrapper.getTitle(), "song");

    const auto* history = wrapper.getHistory();
    ASSERT_NE (history, nullptr);
    ASSERT_EQ (history->size(), 1);
    EXPECT_EQ (history->currentState().file, song);
    EXPECT_NEAR (wrapper.getSourceResults().programLoudness, -20.0f, 0.1f);
    // With a single state the current file is the source itself, so Save would copy the original.
    EXPECT_EQ (wrapper.currentFile(), song) << "Save at state 0 saves the source";

    for (int i = 1; i <= 3; ++i)
    {
        ASSERT_TRUE (wrapper.startRender());
        expectCommands (rig.commands, {false, false, false, true, false, false}, "render running");
        EXPECT_EQ (wrapper.getProcessor().passStatus.load(), (int)PassStatus::rendering);
        ASSERT_TRUE (rig.finishPass());
        // Undo becomes available after the first render and stays available; Redo stays disabled,
        // because each render becomes the newest state.
        expectCommands (rig.commands, {true, true, true, false, true, false}, "render finished");
    }
    EXPECT_EQ (history->size(), 4);
    EXPECT_EQ (history->getCurrentIndex(), 3);
    EXPECT_EQ (wrapper.getTitle(), "song.wav Render3");
    expectHeading (wrapper, "Render 3");
    // The -20 LUFS source rendered at the default target measures about -23, and the display now
    // shows this output rather than the source's values.
    EXPECT_NEAR (wrapper.getProcessor().results.load().programLoudness, -23.0f, 0.1f) << "shows the output";
    EXPECT_TRUE (history->currentState().file.isAChildOf (rig.renderFolder.getFolder()));

    wrapper.undoRender();
    expectHeading (wrapper, "Render 2");
    for (int i = 0; i < 2; ++i)
        wrapper.undoRender();
    // Back at state 0 the title carries the extension ("song.wav"), unlike the bare "song" shown
    // straight after the analysis.
    EXPECT_EQ (wrapper.getTitle(), "song.wav");
    expectHeading (wrapper, "Source");
    expectCommands (rig.commands, {true, true, true, false, false, true}, "undone to state 0");
    EXPECT_EQ (wrapper.getProcessor().results.load(), wrapper.getSourceResults());
    wrapper.undoRender(); // at state 0: nothing moves, the title and values are refreshed
    EXPECT_EQ (history->getCurrentIndex(), 0);
    EXPECT_EQ (wrapper.getTitle(), "song.wav");

    wrapper.redoRender();
    EXPECT_EQ (wrapper.getTitle(), "song.wav Render1");
    expectHeading (wrapper, "Render 1");
    expectCommands (rig.commands, {true, true, true, false, true, true}, "redo to state 1");
    EXPECT_EQ (wrapper.getProcessor().results.load(), (*history)[1].results);

    // Save proposes the source's folder and name with the current loudness.
    const auto proposal = wrapper.proposedSaveFile();
    EXPECT_EQ (proposal.getParentDirectory(), song.getParentDirectory());
    // With state 1 at about -23.0 LUFS, the proposal is "song_-23.0.wav": one decimal of that
    // state's loudness, placed in the source's folder.
    EXPECT_EQ (proposal.getFileName(),
               "song_" + juce::String ((double)(*history)[1].results.programLoudness, 1) + ".wav");
    ASSERT_TRUE (wrapper.saveCurrentState (w.file ("kept.wav")));
    EXPECT_EQ (bytesOf (w.file ("kept.wav")), bytesOf ((*history)[1].file));

    // The render paths are collected before closing, because the history that holds them is gone
    // once closeFile returns.
    std::vector<juce::File> renders;
    for (int i = 1; i < history->size(); ++i)
        renders.push_back ((*history)[i].file);
    wrapper.closeFile();
    EXPECT_EQ (wrapper.getTitle(), "Volantra");
    expectHeading (wrapper, "Source");
    expectCommands (rig.commands, {true, false, false, false, false, false}, "file closed");
    EXPECT_EQ (wrapper.getHistory(), nullptr);
    EXPECT_EQ (wrapper.getProcessor().results.load(), LoudnessResults{});
    // Closing deletes every render file, while the source and the saved copy outside the render
    // folder survive.
    for (const auto& f : renders)
        EXPECT_FALSE (f.exists()) << f.getFullPathName();
    EXPECT_TRUE (song.existsAsFile());
    EXPECT_TRUE (w.file ("kept.wav").existsAsFile());

    // Open again: a new analysis from scratch.
    ASSERT_TRUE (rig.openAndAnalyse (song));
    EXPECT_EQ (wrapper.getHistory()->size(), 1);
}

// The second file is mono and 10 dB quieter; reopening must reset the history to one state and
// remove the file rendered from the first.
TEST (Wrapper, OpeningAnotherFileDiscardsTheRendersOfTheFirst)
{
    Workspace w;
    const auto first = w.writeAudio ("first.wav", tone (4.0), rateHz, 16, juce::WavAudioFormat());
    const auto second = w.writeAudio ("second.wav", tone (4.0, 1, -30.0), rateHz, 16, juce::WavAudioFormat());
    WrapperRig rig (w);
    ASSERT_TRUE (rig.openAndAnalyse (first));
    ASSERT_TRUE (rig.render());
    const auto renderOfFirst = rig.wrapper->currentFile();
    ASSERT_TRUE (renderOfFirst.existsAsFile());

    ASSERT_TRUE (rig.openAndAnalyse (second));
    EXPECT_FALSE (renderOfFirst.exists());
    EXPECT_EQ (rig.wrapper->getTitle(), "second");
    EXPECT_EQ (rig.wrapper->getHistory()->size(), 1);
    EXPECT_EQ (rig.wrapper->getSourceFile(), second);
}

// Rendering from state 1 drops states 2 and 3 together with their files. The new state 2 must be
// the source scaled by the source-based gain, which the sample at index 30000 checks to within
// 1e-6.
TEST (Wrapper, ARenderAfterUndoReadsTheSourceWithThatStatesParametersAndDropsTheLaterStates)
{
    Workspace w;
    const auto song = w.writeAudio ("song.wav", tone (6.0), rateHz, 24, juce::WavAudioFormat());
    WrapperRig rig (w);
    auto& wrapper = *rig.wrapper;
    auto& processor = wrapper.getProcessor();
    ASSERT_TRUE (rig.openAndAnalyse (song));

    ASSERT_TRUE (rig.render()); // state 1 at the default -23 LUFS
    const float defaultTarget = processor.programLoudnessTarget.load();
    // Parameter 0 is the loudness target; 1.0 is the top of its slider range, so states 2 and 3
    // are rendered louder than state 1.
    processor.setParameterValue (0, 1.0f); // -12 LUFS (the limiter then holds the peaks)
    ASSERT_TRUE (rig.render());            // state 2
    ASSERT_TRUE (rig.render());            // state 3
    const auto state2File = (*wrapper.getHistory())[2].file, state3File = (*wrapper.getHistory())[3].file;

    wrapper.undoRender();
    wrapper.undoRender(); // state 1: its parameters come back
    EXPECT_EQ (processor.programLoudnessTarget.load(), defaultTarget);
    ASSERT_TRUE (rig.render());

    const auto* history = wrapper.getHistory();
    ASSERT_EQ (history->size(), 3);
    EXPECT_EQ (history->getCurrentIndex(), 2);
    EXPECT_FALSE (rig.commands.redoEnabled);
    EXPECT_FALSE (state2File.exists());
    EXPECT_FALSE (state3File.exists());
    // Gain from the source's measurement, applied to the source: -23 again, not the -23 render
    // normalised a second time (which would leave it where it was only by accident of the target).
    EXPECT_NEAR (history->currentState().results.programLoudness, -23.0f, 0.1f);
    const auto rendered = readAll (history->currentState().file);
    const auto source = readAll (song);
    const double gain = defaultTargetGain (wrapper.getSourceResults().programLoudness);
    EXPECT_NEAR (rendered.getSample (0, 30000), source.getSample (0, 30000) * gain, 1.0e-6);
}

// Covers three things: commands refused while a render is held queued by the gate, cancelling a
// render at two points in its life, and cancelling an analysis.
TEST (Wrapper, WhileAPassRunsOnlyCancelActs)
{
    Workspace w;
    const auto song = w.writeAudio ("song.wav", tone (3.0), rateHz, 16, juce::WavAudioFormat());
    const auto other = w.writeAudio ("other.wav", tone (3.0, 1), rateHz, 16, juce::WavAudioFormat());
    WrapperRig rig (w);
    auto& wrapper = *rig.wrapper;
    ASSERT_TRUE (rig.openAndAnalyse (song));
    ASSERT_TRUE (rig.render());
    const auto stateBefore = wrapper.getHistory()->size();

    {
        WorkerGate gate (rig.worker);
        ASSERT_TRUE (wrapper.startRender());
        // Dispatches the queued messages so that the command state and heading reflect the queued
        // render before the refused commands are tried.
        deliverPendingMessages();

        EXPECT_FALSE (wrapper.openFile (other));
        EXPECT_FALSE (wrapper.startRender());
        EXPECT_FALSE (wrapper.saveCurrentState (w.file ("x.wav")));
        wrapper.undoRender();
        wrapper.closeFile();
        EXPECT_TRUE (wrapper.isPassRunning());
        EXPECT_EQ (wrapper.getSourceFile(), song);
        EXPECT_EQ (wrapper.getHistory()->getCurrentIndex(), 1);
        EXPECT_FALSE (w.file ("x.wav").exists());
        expectCommands (rig.commands, {false, false, false, true, false, false}, "render queued");
        expectHeading (wrapper, "Render 2"); // the output being measured is the state it will become

        // Cancel: no state, no partial file, the current state's values back.
        wrapper.cancelPass();
        EXPECT_FALSE (wrapper.isPassRunning());
        EXPECT_EQ (wrapper.getHistory()->size(), stateBefore);
        EXPECT_EQ (rig.renderFolder.getFolder().findChildFiles (juce::File::findFiles, false).size(), 1)
            << "only the render of state 1 is left";
        EXPECT_EQ (wrapper.getProcessor().results.load(), wrapper.getHistory()->currentState().results);
        expectCommands (rig.commands, {true, true, true, false, true, false}, "render cancelled");
        expectHeading (wrapper, "Render 1");
    }
    {
        // Cancelled once the pass has made its file: that file goes too. No message is delivered
        // meanwhile, so the pass cannot be handed back before the cancel, however fast it is.
        ASSERT_TRUE (wrapper.startRender());
        const auto folder = rig.renderFolder.getFolder();
        // Polls once per millisecond, for at most about 10 s, until the render folder holds a
        // second file (state 1's render plus the new one).
        for (int waited = 0; folder.getNumberOfChildFiles (juce::File::findFiles) < 2 && waited < 10000; ++waited)
            juce::Thread::sleep (1);
        // If the pass never made its file, the test stops here rather than checking the cancel
        // against a render that has not started writing.
        ASSERT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 2) << "the pass made its file";
        wrapper.cancelPass();
        EXPECT_EQ (wrapper.getHistory()->size(), stateBefore);
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 1) << "only the render of state 1 is left";
    }

    // A cancelled analysis leaves no file open.
    {
        WorkerGate gate (rig.worker);
        ASSERT_TRUE (wrapper.openFile (other));
        wrapper.cancelPass();
    }
    // The gate is destroyed before these checks, so the worker is free again, yet the cancelled
    // analysis must not leave the file open.
    EXPECT_FALSE (wrapper.hasOpenFile());
    EXPECT_EQ (wrapper.getTitle(), "Volantra");
    EXPECT_TRUE (wrapper.getMessage().contains ("cancelled"));
    expectCommands (rig.commands, {true, false, false, false, false, false}, "analysis cancelled");
    deliverPendingMessages(); // a late hand-over must find nothing to do
    EXPECT_FALSE (wrapper.hasOpenFile());
}

// Four refused opens after a good one, each of which must leave the source, title, results and
// commands of the already open song unchanged.
TEST (Wrapper, FilesThatCannotBeOpenedChangeNothingButTheMessage)
{
    Workspace w;
    const auto song = w.writeAudio ("song.wav", tone (3.0), rateHz, 16, juce::WavAudioFormat());
    const auto sevenChannels = w.writeAudio ("seven.wav", tone (1.0, 7), rateHz, 16, juce::WavAudioFormat());
    const auto lowRate =
        w.writeAudio ("low.wav", testsignals::sine (100.0, 0.1, 1.0, 4000.0, 1), 4000.0, 16, juce::WavAudioFormat());
    w.file ("text.wav").replaceWithText ("not audio at all");

    WrapperRig rig (w);
    auto& wrapper = *rig.wrapper;
    ASSERT_TRUE (rig.openAndAnalyse (song));
    const auto results = wrapper.getProcessor().results.load();

    struct Case
    {
        const char* catches;
        juce::File file;
        const char* reasonContains;
    };
    const Case cases[] = {
        {"more than six channels", sevenChannels, "channels"},
        {"unsupported rate", lowRate, "rate"},
        {"not audio", w.file ("text.wav"), "not a readable audio file"},
        {"missing", w.file ("missing.wav"), "no such file"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.catches);
        EXPECT_FALSE (wrapper.openFile (c.file));
        EXPECT_TRUE (wrapper.getMessage().contains (c.file.getFileName())) << wrapper.getMessage();
        EXPECT_TRUE (wrapper.getMessage().contains (c.reasonContains)) << wrapper.getMessage();
        EXPECT_FALSE (wrapper.isPassRunning());
        EXPECT_EQ (wrapper.getSourceFile(), song);
        EXPECT_EQ (wrapper.getTitle(), "song");
        EXPECT_EQ (wrapper.getProcessor().results.load(), results);
        expectCommands (rig.commands, {true, true, true, false, false, false}, "after a refused open");

        // The window shows the whole message, not the few words that fit beside the progress bar: its
        // lines (as many as the label's height holds) are wide enough for the text.
        auto* label = dynamic_cast<juce::Label*> (findById (*wrapper.getEditor(), "statusLabel"));
        ASSERT_NE (label, nullptr);
        EXPECT_EQ (label->getText(), wrapper.getMessage());
        const auto font = label->getLookAndFeel().getLabelFont (*label);
        const auto textArea = label->getBorderSize().subtractedFrom (label->getLocalBounds());
        // The number of text lines is the label's inner height divided by the font height, floored
        // and at least 1. For example, a 40-pixel area with a 15-pixel font gives 2 lines.
        const int lines = std::max (1, (int)((float)textArea.getHeight() / font.getHeight()));
        // Lines multiplied by width is an upper bound on how much single-line text fits, so a
        // message longer than that cannot be fully visible.
        EXPECT_GE ((float)(lines * textArea.getWidth()), font.getStringWidthFloat (label->getText()))
            << wrapper.getMessage();
    }
}

TEST (Wrapper, RendersThatCannotBeDoneSaySoAndAddNoState)
{
    Workspace w;
    const auto song = w.writeAudio ("song.wav", tone (4.0), rateHz, 24, juce::WavAudioFormat());
    const auto silent =
        w.writeAudio ("silent.wav", tone (4.0, 2, testsignals::silenceDb), rateHz, 16, juce::WavAudioFormat());
    const auto shortOne = w.writeAudio ("short.wav", tone (2.0), rateHz, 16, juce::WavAudioFormat());
    WrapperRig rig (w);
    auto& wrapper = *rig.wrapper;

    // Records the state count first, so each refusal is shown to add no state and start no pass,
    // as well as to give its message.
    auto expectRefused = [&] (const char* messageContains)
    {
        const int states = wrapper.getHistory()->size();
        EXPECT_FALSE (wrapper.startRender());
        EXPECT_FALSE (wrapper.isPassRunning());
        EXPECT_TRUE (wrapper.getMessage().contains (messageContains)) << wrapper.getMessage();
        EXPECT_EQ (wrapper.getHistory()->size(), states);
    };

    {
        SCOPED_TRACE ("silent file");
        ASSERT_TRUE (rig.openAndAnalyse (silent));
        expectRefused ("Cannot normalise");
    }
    {
        SCOPED_TRACE ("too short for short-term normalisation");
        ASSERT_TRUE (rig.openAndAnalyse (shortOne));
        // Parameter 5 is set to 1 only for this case and back to 0 afterwards, because the later
        // cases reuse the same processor.
        wrapper.getProcessor().setParameterValue (5, 1.0f);
        expectRefused ("shorter than 3 s");
        wrapper.getProcessor().setParameterValue (5, 0.0f);
    }
    {
        SCOPED_TRACE ("source gone since it was opened");
        const auto moved = w.file ("moved.wav");
        const auto copy = w.file ("song-copy.wav");
        ASSERT_TRUE (song.copyFileTo (copy));
        ASSERT_TRUE (rig.openAndAnalyse (copy));
        // The copy is moved only after its analysis succeeded, so the file is missing exactly when
        // the render tries to read it.
        ASSERT_TRUE (copy.moveFileTo (moved));
        expectRefused ("Cannot render song-copy.wav");
    }
    {
        SCOPED_TRACE ("no render file can be made");
        ASSERT_TRUE (rig.openAndAnalyse (song));
        // Without its folder no render file can be created; the folder is recreated afterwards for
        // the cases that follow.
        ASSERT_TRUE (rig.renderFolder.getFolder().deleteRecursively());
        expectRefused ("Cannot render");
        ASSERT_TRUE (rig.renderFolder.getFolder().createDirectory());
    }
    {
        SCOPED_TRACE ("the disk fills during the render");
        // A file-size limit makes the render's writes fail part way, as a full disk does.
        std::signal (SIGXFSZ, SIG_IGN);
        rlimit old{};
        ::getrlimit (RLIMIT_FSIZE, &old);
        rlimit limited = old;
        // RLIMIT_FSIZE is counted in bytes; the limit is set far below the size of a 4 s, 24-bit
        // stereo render, so the writes fail part of the way through.
        limited.rlim_cur = 100000;
        ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &limited), 0);
        const int states = wrapper.getHistory()->size();
        // Start and finish are folded into one value so that the old limit is restored before any
        // ASSERT can return early and leave the limit in force for the rest of the run.
        const bool started = wrapper.startRender() && rig.finishPass();
        ::setrlimit (RLIMIT_FSIZE, &old);
        ASSERT_TRUE (started);
        EXPECT_EQ (wrapper.getHistory()->size(), states);
        EXPECT_TRUE (wrapper.getMessage().startsWith ("Render failed")) << wrapper.getMessage();
        // The system's reason (EFBIG here), never a guess.
        EXPECT_TRUE (wrapper.getMessage().contains (std::strerror (EFBIG))) << wrapper.getMessage();
        EXPECT_FALSE (wrapper.getMessage().contains ("disk full")) << wrapper.getMessage();
        EXPECT_EQ (rig.renderFolder.getFolder().getNumberOfChildFiles (juce::File::findFiles), 0)
            << "the partial file is gone";
        expectCommands (rig.commands, {true, true, true, false, false, false}, "after a failed render");
    }
}

// Each source format must yield a WAV file with the source's rate, channel count and length. Its
// bit depth follows the source, or is 32 for formats the program decodes as float.
TEST (Wrapper, ARenderIsTheSourceTimesTheGainInTheSourcesShape)
{
    Workspace w;
    const auto stereo = tone (5.0);
    struct Case
    {
        const char* name;
        juce::File file;
        int expectedBits;
        // 24-bit: 0.5/8388608 is half of one step of 2^-23. 16-bit: 0.5/32768 is half of one step
        // of 2^-15.
        double tolerance; // half a step of the output's resolution, or float rounding
    };
    const double float32 = 2.0e-7;
    std::vector<Case> cases = {
        {"wav 24-bit", w.writeAudio ("a.wav", stereo, rateHz, 24, juce::WavAudioFormat()), 24, 0.5 / 8388608.0},
        {"flac 24-bit", w.writeAudio ("b.flac", stereo, rateHz, 24, juce::FlacAudioFormat()), 24, 0.5 / 8388608.0},
        {"aiff 16-bit", w.writeAudio ("c.aiff", stereo, rateHz, 16, juce::AiffAudioFormat()), 16, 0.5 / 32768.0},
        {"wav 16-bit mono", w.writeAudio ("d.wav", tone (5.0, 1), rateHz, 16, juce::WavAudioFormat()), 16,
         0.5 / 32768.0},
        {"ogg (decoded as float)", w.writeAudio ("e.ogg", stereo, rateHz, 16, juce::OggVorbisAudioFormat()), 32,
         float32},
        {"wav 32-bit float at 44.1 kHz",
         w.writeAudio ("f.wav", testsignals::sine (1000.0, 0.1, 5.0, 44100.0, 2), 44100.0, 32, juce::WavAudioFormat()),
         32, float32},
    };
    // The MP3 case needs an external encoder command; if that fails, a failure is recorded but the
    // other formats are still checked.
    if (runShell ("ffmpeg -loglevel error -y -i " + cases[0].file.getFullPathName().quoted() + " -c:a libmp3lame " +
                  w.file ("g.mp3").getFullPathName().quoted()) == 0)
        cases.push_back ({"mp3 (decoded as float)", w.file ("g.mp3"), 32, float32});
    else
        ADD_FAILURE() << "ffmpeg could not make the MP3 case";

    WrapperRig rig (w);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (rig.openAndAnalyse (c.file));
        ASSERT_TRUE (rig.render());
        // The source as the program decodes it (an MP3 without its encoder delay and padding, which
        // JUCE's own decoder keeps).
        const auto sourceReader = volantra::openAudioFile (c.file).reader;
        ASSERT_NE (sourceReader, nullptr);
        const auto outputReader = openReader (rig.wrapper->currentFile());
        ASSERT_NE (outputReader, nullptr);
        EXPECT_EQ (outputReader->getFormatName(), "WAV file");
        EXPECT_EQ (outputReader->sampleRate, sourceReader->sampleRate);
        EXPECT_EQ (outputReader->numChannels, sourceReader->numChannels);
        EXPECT_EQ ((int)outputReader->bitsPerSample, c.expectedBits);
        EXPECT_EQ (outputReader->lengthInSamples, sourceReader->lengthInSamples);
        // Taking a -20 LUFS tone to -23 is a cut, so the limiter has no peaks to hold in any of
        // these cases.
        EXPECT_FALSE (rig.wrapper->getProcessor().getPublishedRenderSettings().limiterEngaged);

        juce::AudioBuffer<float> source ((int)sourceReader->numChannels, (int)sourceReader->lengthInSamples);
        ASSERT_TRUE (sourceReader->read (&source, 0, source.getNumSamples(), 0, true, true));
        const auto output = readAll (rig.wrapper->currentFile());
        const double gain = defaultTargetGain (rig.wrapper->getSourceResults().programLoudness);
        double worst = 0.0;
        // Each sample's error is reduced by one millionth of the source's magnitude, so float
        // rounding of the gain multiplication is not charged against the quantisation tolerance.
        for (int ch = 0; ch < source.getNumChannels(); ++ch)
            for (int i = 0; i < source.getNumSamples(); ++i)
                worst = std::max (worst, std::abs ((double)output.getSample (ch, i) - source.getSample (ch, i) * gain) -
                                             std::abs (source.getSample (ch, i)) * 1.0e-6);
        EXPECT_LE (worst, c.tolerance);
    }
}

TEST (Wrapper, TheProgramRendersExactlyAsTheCommandLineTool)
{
    Workspace w;
    // A quiet tone with short clicks: too short to move the loudness, so the gain lifts them over the
    // ceiling and the limiter works.
    auto bursts = tone (8.0, 2, -30.0);
    // At 48 kHz a 24-sample click lasts 0.5 ms and occurs once a second from 1 s on. In 8 s that
    // gives starts at 48000 through 336000, which is 7 clicks, each peaking near 0.9.
    for (int start = 48000; start + 24 < bursts.getNumSamples(); start += 48000)
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 24; ++i)
                bursts.setSample (ch, start + i, 0.9f * std::sin (0.3f * (float)i));
    struct Case
    {
        const char* name;
        juce::File source;
        double targetLufs, ceilingDbtp;
        bool limiterExpected, normalisedExpected;
    };
    // A mono sine limited to -12 dBTP keeps its shape under a slow limiter gain: about -15 LUFS
    // (a sine's mean square is half its peak squared), never the -12 asked for, however many passes.
    const Case cases[] = {
        {"limiter idle", w.writeAudio ("plain.wav", tone (8.0), rateHz, 24, juce::WavAudioFormat()), -23.0, -1.0, false,
         true},
        {"limiter engaged", w.writeAudio ("bursts.wav", bursts, rateHz, 24, juce::WavAudioFormat()), -23.0, -1.0, true,
         true},
        {"the loudness cannot be met", w.writeAudio ("mono.wav", tone (8.0, 1), rateHz, 24, juce::WavAudioFormat()),
         -12.0, -12.0, true, false},
    };

    WrapperRig rig (w);
    auto& wrapper = *rig.wrapper;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (rig.openAndAnalyse (c.source));
        // The target and ceiling are passed as normalised parameters with sliderParameter, so they
        // land on the same values the tool receives as --target and --ceiling.
        wrapper.getProcessor().setParameterValue (0, sliderParameter (c.targetLufs, -30.0, -12.0));
        wrapper.getProcessor().setParameterValue (2, sliderParameter (c.ceilingDbtp, -12.0, 0.0));
        ASSERT_TRUE (rig.render());
        EXPECT_EQ (wrapper.getProcessor().getPublishedRenderSettings().limiterEngaged, c.limiterExpected);
        EXPECT_EQ (rig.renderFolder.getFolder().getNumberOfChildFiles (juce::File::findFiles), 1)
            << "the files of passes rendered again are gone";
        struct stat info
        {
        };
        ASSERT_EQ (::stat (wrapper.currentFile().getFullPathName().toRawUTF8(), &info), 0);
        // Masking with 07777 keeps only the permission bits; 0600 means the owner may read and
        // write, and no one else has any access.
        EXPECT_EQ (info.st_mode & 07777, 0600u) << "a render file is the user's alone";

        // The tool with the same settings and its default passes.
        const auto cliOut = w.file ("cli-" + c.source.getFileName());
        const auto json = w.file ("cli-" + c.source.getFileNameWithoutExtension() + ".json");
        // Standard output (the JSON report) goes to a file and standard error is discarded. The
        // exit status is expected to be 0 when the tool reports normalisation and 1 when it does
        // not.
        const int status = runShell (
            juce::String (VOLANTRA_CLI_PATH).quoted() + " render " + c.source.getFullPathName().quoted() + " -o " +
            cliOut.getFullPathName().quoted() + " --target " + juce::String (c.targetLufs) + " --ceiling " +
            juce::String (c.ceilingDbtp) + " --json > " + json.getFullPathName().quoted() + " 2> /dev/null");
        EXPECT_EQ (status, c.normalisedExpected ? 0 : 1);
        ASSERT_TRUE (cliOut.existsAsFile());
        const auto report = juce::JSON::parse (json);
        ASSERT_TRUE (report.isObject()) << json.loadFileAsString();
        EXPECT_EQ ((bool)report["normalised"], c.normalisedExpected);

        const auto program = readAll (wrapper.currentFile());
        const auto cli = readAll (cliOut);
        ASSERT_EQ (program.getNumSamples(), cli.getNumSamples());
        ASSERT_EQ (program.getNumChannels(), cli.getNumChannels());
        int differing = 0;
        for (int ch = 0; ch < cli.getNumChannels(); ++ch)
            for (int i = 0; i < cli.getNumSamples(); ++i)
                differing += program.getSample (ch, i) != cli.getSample (ch, i) ? 1 : 0;
        // The files must match bit for bit; a count of differing samples, rather than a tolerance,
        // is what makes this "exactly".
        EXPECT_EQ (differing, 0);

        // The status label tells what the tool tells: the passes, and a miss with its size.
        const int passes = report["passes"].size();
        const auto message = wrapper.getMessage();
        const auto passWords = juce::String (passes) + (passes == 1 ? " pass" : " passes");
        EXPECT_TRUE (message.contains (passWords)) << message << " / " << passes;
        if (c.normalisedExpected)
            EXPECT_TRUE (message.startsWith ("Normalised")) << message;
        else
        {
            EXPECT_TRUE (message.startsWith ("Rendered but NOT normalised")) << message;
            // The last pass's integrated loudness is what was delivered. The 0.051 tolerance below
            // allows for the message showing it rounded to one decimal.
            const auto delivered = (double)report["passes"][passes - 1]["integrated_lufs"];
            EXPECT_LT (delivered, c.targetLufs - 1.0) << "the case misses by far";
            const auto told = message.fromFirstOccurrenceOf ("integrated loudness is ", false, false);
            EXPECT_NEAR (told.getDoubleValue(), delivered, 0.051) << message;
            EXPECT_TRUE (told.contains (" LUFS, not " + juce::String (c.targetLufs, 1))) << message;
        }
        wrapper.undoRender();
        // The message belongs to the state: undo to the source clears it, and redo must restore
        // the same text unchanged.
        EXPECT_EQ (wrapper.getMessage(), "") << "the source state has no render to report";
        wrapper.redoRender();
        EXPECT_EQ (wrapper.getMessage(), message);
    }
}

// The exchange file is expected only once a rig is destroyed after a finished analysis, and it
// holds the source's measurement even when the display shows a render.
TEST (Wrapper, TheExchangeFileGetsOnlyTheSourceMeasurement)
{
    Workspace w;
    const auto song = w.writeAudio ("song.wav", tone (4.0), rateHz, 16, juce::WavAudioFormat());
    const auto exchange = w.file ("exchange.xml");
    {
        SCOPED_TRACE ("nothing measured: nothing written");
        WrapperRig rig (w);
    }
    // A rig that never measured anything must leave no file behind.
    EXPECT_FALSE (exchange.exists());
    {
        SCOPED_TRACE ("closed before the end: nothing written");
        WrapperRig rig (w);
        ASSERT_TRUE (rig.openAndAnalyse (song));
        rig.wrapper->closeFile();
    }
    // An analysis followed by closing the file still writes nothing, because no file is open when
    // the rig is destroyed.
    EXPECT_FALSE (exchange.exists());

    LoudnessResults source;
    {
        WrapperRig rig (w);
        ASSERT_TRUE (rig.openAndAnalyse (song));
        source = rig.wrapper->getSourceResults();
        ASSERT_TRUE (rig.render()); // the display now shows the output (-23 LUFS)
    }
    ASSERT_TRUE (exchange.existsAsFile());
    const auto written = volantra::readResultsFile (exchange);
    // The render moved the display to about -23 LUFS, but the file must carry the source's
    // loudness and peak within 0.01.
    EXPECT_NEAR (written.programLoudness, source.programLoudness, 0.01f);
    EXPECT_NEAR (written.maxTruePeak, source.maxTruePeak, 0.01f);
}
