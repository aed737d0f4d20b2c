/*
 * Drives the desktop program's passes and render history. openFile and startRender each build a
 * PassJob and hand it to startPass, which registers as a client of the worker thread. useTimeSlice
 * runs the whole pass in one call and triggers an async update. handleAsyncUpdate, or cancelPass
 * directly, then calls finishPass on the message thread, which pushes a new history state or
 * undoes the attempt. Undo and redo move through the history and load that state's results and
 * parameters back into the processor. refreshCommandState publishes which commands are enabled
 * through the shared CommandState and a change message.
 */
#include "AnalizeProcessorWrapper.h"

#include "SaveAudio.h"
#include "editor/AnalizeAudioProcessorEditor.h"
#include "standalone/OfflinePass.h"
#include "standalone/OutputFormat.h"
#include "standalone/RenderDelivery.h"

AnalizeProcessorWrapper::AnalizeProcessorWrapper (juce::TimeSliceThread& workerThreadToUse,
                                                  CommandState& commandStateToUse, RenderFolder& renderFolderToUse,
                                                  const juce::File& exchangeFile)
    : workerThread (workerThreadToUse)
    , commandState (commandStateToUse)
    , renderFolder (renderFolderToUse)
    , processor (ProcessorForm::standalone, exchangeFile)
{
    // The editor is owned here rather than by the processor; the dynamic_cast yields null if the
    // created editor is of another type, which the assertion catches.
    editor.reset (dynamic_cast<AnalizeAudioProcessorEditor*> (processor.createEditorIfNeeded()));
    jassert (editor != nullptr);
    addAndMakeVisible (*editor);
    // The component takes the editor's size, since the editor's size is fixed.
    setSize (editor->getWidth(), editor->getHeight());
    refreshCommandState();
}

AnalizeProcessorWrapper::~AnalizeProcessorWrapper()
{
    // Stops the pass first, so the worker thread is no longer using job, the processor or the
    // history while they are torn down.
    stopPass();
    // Drops an update the pass may have triggered, so handleAsyncUpdate cannot run against a
    // half-destroyed object.
    cancelPendingUpdate();
    // An unfinished render's file is in no history state, so nothing else would delete it.
    if (job != nullptr && job->kind == PassKind::render)
        job->outputFile.deleteFile();
    job.reset();
    history.reset(); // with its render files
    removeChildComponent (editor.get());
    editor.reset();
}

void AnalizeProcessorWrapper::resized()
{
    // The editor has a fixed size of its own.
    if (editor != nullptr)
        editor->setTopLeftPosition (0, 0);
}

//==============================================================================
bool AnalizeProcessorWrapper::openFile (const juce::File& file)
{
    // Refused while a pass runs, because the pass is using the processor and the current file
    // state.
    if (passRunning)
        return false;

    // Opened before anything is discarded, so a file that cannot be read leaves the current file
    // and history untouched.
    auto opened = volantra::openAudioFile (file);
    if (opened.reader == nullptr)
    {
        showMessage ("Cannot open " + file.getFileName() + ": " + opened.error);
        return false;
    }

    // The new history stays empty until the analysis completes and finishPass pushes the source as
    // its first state.
    discardFile();
    sourceFile = file;
    history = std::make_unique<RenderHistory>();
    title = file.getFileNameWithoutExtension();
    showMessage ({});

    auto pass = std::make_unique<PassJob>();
    pass->kind = PassKind::analysis;
    pass->reader = std::move (opened.reader);
    pass->parameters = processor.getNormalizationParameters();
    processor.beginAnalysis();
    startPass (std::move (pass));
    return true;
}

juce::String AnalizeProcessorWrapper::whyNotNormalisable() const
{
    if (isNormalizable (sourceResults, processor.getNormalizationParameters()))
        return {};
    // Only two reasons are told apart: nothing measured at all, otherwise the short-term case.
    if (sourceResults.programLoudness == LoudnessResults::notMeasured)
        return "Cannot normalise: nothing was measured (the file is silent or shorter than 0.4 s)";
    return "Cannot normalise to the short-term loudness: the file is shorter than 3 s";
}

bool AnalizeProcessorWrapper::startRender()
{
    // An empty history means the analysis has not finished, so there is nothing to render from
    // yet.
    if (passRunning || history == nullptr || history->isEmpty())
        return false;

    const auto blocker = whyNotNormalisable();
    if (blocker.isNotEmpty())
    {
        showMessage (blocker);
        return false;
    }

    // Every render reads the source again, whatever state is current.
    auto opened = volantra::openAudioFile (sourceFile);
    if (opened.reader == nullptr)
    {
        showMessage ("Cannot render " + sourceFile.getFileName() + ": " + opened.error);
        return false;
    }

    // Checked before the pass starts, so a missing folder is reported at once instead of failing
    // inside the worker.
    if (!renderFolder.isValid() || !renderFolder.getFolder().isDirectory())
    {
        // With no valid folder, the message names the system temporary folder instead.
        const auto where = renderFolder.isValid() ? renderFolder.getFolder() : RenderFolder::systemTemporaryFolder();
        showMessage ("Cannot render: no file can be created in " + where.getFullPathName());
        return false;
    }

    showMessage ({});
    auto pass = std::make_unique<PassJob>();
    pass->kind = PassKind::render;
    // The pass carries the source's own measurement, so the plan does not depend on which history
    // state is shown.
    pass->sourceResults = sourceResults;
    pass->parameters = processor.getNormalizationParameters();
    pass->sourceFile = sourceFile;
    // The coding and the metadata the command-line tool gives a WAV of this source (its own coding,
    // 32-bit float for a lossy one; its bext, iXML, markers, text), rounded to the nearest step
    // without dither, so a render holds exactly the source times the gain.
    auto delivery = volantra::chooseRenderOutput (*opened.reader, sourceFile, volantra::FileFormat::wav, std::nullopt,
                                                  false, false);
    pass->outputSpec = delivery.choice.spec;
    // The history line is built here on the message thread, from a plan made from the source
    // measurement and the current parameters.
    pass->outputSpec.codingHistoryLine = volantra::codingHistoryLine (
        pass->outputSpec, planNormalization (sourceResults, pass->parameters, ProcessingMode::render));
    pass->reader = std::move (opened.reader);
    startPass (std::move (pass));
    return true;
}

void AnalizeProcessorWrapper::startPass (std::unique_ptr<PassJob> pass)
{
    job = std::move (pass);
    // Cleared before the worker can see the job; a flag left over from a cancelled pass would
    // otherwise stop this one at once.
    cancelRequested.store (false);
    passRunning = true;
    processor.passProgress.store (0.0);
    processor.passStatus.store ((int)(job->kind == PassKind::analysis ? PassStatus::analyzing : PassStatus::rendering));
    // The table follows the pass: the output of a render is measured as the state it will become.
    showHeading (job->kind == PassKind::render ? history->getCurrentIndex() + 1 : 0);
    refreshCommandState();
    // Registered last, because the worker may call useTimeSlice as soon as this returns, so job
    // and the flags must already be set.
    workerThread.addTimeSliceClient (this);
}

void AnalizeProcessorWrapper::stopPass()
{
    if (!passRunning)
        return;
    // The progress callbacks read this flag and return false, which ends the pass.
    cancelRequested.store (true);
    // Returns once no slice of ours runs: the pass has seen the request and returned.
    workerThread.removeTimeSliceClient (this);
}

void AnalizeProcessorWrapper::cancelPass()
{
    if (!passRunning)
        return;
    stopPass();
    // finishPass is called directly here, so the update the pass triggered is no longer needed.
    cancelPendingUpdate();
    finishPass();
}

//==============================================================================
int AnalizeProcessorWrapper::useTimeSlice()
{
    // After finishPass has taken the job it is null, so a later slice does nothing.
    if (job != nullptr)
    {
        runPass (*job);
        // Hands the end of the pass back to the message thread.
        triggerAsyncUpdate();
    }
    return -1; // one call runs the whole pass
}

void AnalizeProcessorWrapper::runPass (PassJob& pass)
{
    // Returning false stops the pass, on a cancel request or when the worker thread is told to
    // exit.
    auto progress = [this] (double fraction)
    {
        processor.passProgress.store (fraction);
        return !cancelRequested.load() && !workerThread.threadShouldExit();
    };

    auto& reader = *pass.reader;
    // Prepares the processor for this reader's format before either kind of pass.
    volantra::prepareForFile (processor, reader);
    if (pass.kind == PassKind::analysis)
    {
        const auto outcome = volantra::runAnalysisPass (processor, reader, progress);
        pass.completed = outcome.completed;
        pass.error = outcome.error;
    }
    else
    {
        // Planned from the source's own measurement, whatever the current state shows.
        processor.results.store (pass.sourceResults);
        processor.setSourceMeasurement (pass.sourceResults);
        renderInto (pass);
    }
    // Both kinds of pass leave their measurement in the processor's results, read here for
    // finishPass.
    pass.results = processor.results.load();
}

void AnalizeProcessorWrapper::renderInto (PassJob& pass)
{
    // The checked render of the command-line tool: each pass is read back and checked, and corrected
    // by the next when it misses. Every pass writes a new file of ours; a pass that is rendered again
    // loses its file at once.
    std::shared_ptr<juce::String> writeFailure;
    // Called by the checked render once per pass; the pass index is not used. Deleting the
    // previous pass's file here leaves only the last pass's file in outputFile.
    auto targets = [&] (int, juce::String& error)
    {
        // An empty File means no pass has made a file yet.
        if (pass.outputFile != juce::File())
            pass.outputFile.deleteFile();
        pass.outputFile = renderFolder.createRenderFile();
        if (pass.outputFile == juce::File())
        {
            error = "no file can be created in " + renderFolder.getFolder().getFullPathName();
            return volantra::RenderTarget();
        }
        // A fresh failure string for each pass, so one pass's stream failure is not reported
        // against the next.
        writeFailure = std::make_shared<juce::String>();
        auto stream = volantra::openFileForWriting (pass.outputFile, writeFailure, error);
        if (stream == nullptr)
            return volantra::RenderTarget();
        // The lambda captures this pass's pointer by copy, so it keeps that string alive after
        // writeFailure is reassigned.
        return volantra::makeRenderTarget (
            std::move (stream), pass.outputFile, [failure = writeFailure] { return *failure; }, pass.outputSpec,
            pass.sourceFile, error);
    };
    const auto checked =
        volantra::runCheckedRender (processor, *pass.reader, targets, {},
                                    [this] (int, double fraction)
                                    {
                                        processor.passProgress.store (fraction);
                                        return !cancelRequested.load() && !workerThread.threadShouldExit();
                                    });
    pass.completed = checked.outcome.completed;
    pass.error = checked.outcome.error;
    // An incomplete render gets no report; its file stays in outputFile for finishPass to delete.
    if (!pass.completed)
        return;

    // The last pass is the one whose file was kept.
    const auto& last = checked.passes.back();
    // Gives "1 pass" or, for example, "3 passes".
    const auto passes = juce::String ((int)checked.passes.size()) + (checked.passes.size() == 1 ? " pass" : " passes");
    const auto delivered = (checked.shortTermMode ? "max short-term loudness " : "integrated loudness ") +
                           juce::String (last.deliveredLoudness, 1) + " LUFS, true peak " +
                           juce::String (last.deliveredPeakDbtp, 2) + " dBTP";
    // For example "Normalised in 2 passes: integrated loudness -23.0 LUFS, true peak -1.05 dBTP";
    // otherwise the misses are joined with "; ".
    pass.report = checked.normalised() ? "Normalised in " + passes + ": " + delivered
                                       : "Rendered but NOT normalised after " + passes + ": " +
                                             volantra::describeMisses (checked).joinIntoString ("; ");
}

void AnalizeProcessorWrapper::handleAsyncUpdate()
{
    // passRunning is already false when cancelPass finished the pass itself.
    if (!passRunning)
        return;
    // The worker may still be returning from the slice; once it has, the pass is ours again.
    workerThread.removeTimeSliceClient (this);
    finishPass();
}

void AnalizeProcessorWrapper::finishPass()
{
    // Takes the job away, which leaves job null for any later useTimeSlice call.
    auto pass = std::move (job);
    passRunning = false;
    processor.passStatus.store ((int)PassStatus::idle);
    processor.passProgress.store (0.0);

    // A pass that completed but was cancelled before this point still counts as cancelled and adds
    // no state.
    const bool cancelled = cancelRequested.load();
    if (pass->kind == PassKind::analysis)
    {
        if (pass->completed && !cancelled)
        {
            sourceResults = pass->results;
            processor.setSourceMeasurement (sourceResults);
            // The analysis adds the source as the first history state, with its own file and an
            // empty report.
            history->push ({sourceResults, sourceFile, pass->parameters, {}});
        }
        else
        {
            // The name is taken before discardFile clears sourceFile.
            const auto name = sourceFile.getFileName();
            discardFile();
            showMessage (cancelled ? "Analysis of " + name + " cancelled"
                                   : "Cannot analyse " + name + ": " + pass->error);
        }
    }
    else
    {
        if (pass->completed && !cancelled)
        {
            // The render's state holds its measured results, its file, the parameters it used and
            // its report.
            history->push ({pass->results, pass->outputFile, pass->parameters, pass->report});
            updateTitle();
            showMessage (pass->report);
        }
        else
        {
            // A failed or cancelled render is undone: its file is deleted and the processor and
            // heading go back to the current state.
            pass->outputFile.deleteFile();
            applyCurrentState();
            showHeading (history->getCurrentIndex());
            // A cancelled render leaves the message as it is.
            if (!cancelled)
                showMessage ("Render failed: " + pass->error);
        }
    }
    refreshCommandState();
}

//==============================================================================
void AnalizeProcessorWrapper::discardFile()
{
    history.reset();
    sourceFile = juce::File();
    sourceResults = LoudnessResults{};
    title = "Volantra";
    // Heading index 0 gives "Source".
    showHeading (0);
    processor.results.clear();
    processor.setSourceMeasurement ({}); // no file, no measurement (nor one for the exchange file)
    processor.beginAnalysis();
}

void AnalizeProcessorWrapper::closeFile()
{
    if (passRunning)
        return;
    discardFile();
    showMessage ({});
    refreshCommandState();
}

void AnalizeProcessorWrapper::undoRender()
{
    if (passRunning || history == nullptr || history->isEmpty())
        return;
    // Moves the current index back one state; the file, processor and message then follow that
    // state.
    history->undo();
    updateTitle();
    applyCurrentState();
    // The source state's report is empty, so undoing back to it clears the message.
    showMessage (history->currentState().report);
    refreshCommandState();
}

void AnalizeProcessorWrapper::redoRender()
{
    if (passRunning || history == nullptr || history->isEmpty())
        return;
    history->redo();
    updateTitle();
    applyCurrentState();
    showMessage (history->currentState().report);
    refreshCommandState();
}

void AnalizeProcessorWrapper::applyCurrentState()
{
    if (history == nullptr || history->isEmpty())
        return;
    const auto& state = history->currentState();
    processor.results.store (state.results);
    // The parameters are restored too, so the next render starts from the state now shown.
    processor.setNormalizationParameters (state.parameters);
}

void AnalizeProcessorWrapper::updateTitle()
{
    if (history == nullptr || history->isEmpty())
        return;
    const int index = history->getCurrentIndex();
    // The title uses the name with its extension, and index 2 gives "mix.wav Render2"; the source
    // state gives just "mix.wav".
    title = sourceFile.getFileName() + (index > 0 ? " Render" + juce::String (index) : juce::String());
    showHeading (index);
}

void AnalizeProcessorWrapper::showHeading (int stateIndex)
{
    heading = stateIndex > 0 ? "Render " + juce::String (stateIndex) : juce::String ("Source");
    if (editor != nullptr)
        editor->setMeasurementHeading (heading);
}

juce::File AnalizeProcessorWrapper::currentFile() const
{
    // The source file for the source state, the render file for a render state.
    return history != nullptr && !history->isEmpty() ? history->currentState().file : juce::File();
}

juce::String AnalizeProcessorWrapper::currentLoudnessText() const
{
    if (history == nullptr || history->isEmpty())
        return {};
    // One decimal, e.g. "-23.0".
    return juce::String ((double)history->currentState().results.programLoudness, 1);
}

juce::File AnalizeProcessorWrapper::proposedSaveFile() const
{
    if (history == nullptr || history->isEmpty())
        return {};
    // For a current loudness of -16.0 and a source "mix.flac" this gives "mix_-16.0.wav" in the
    // same folder; the extension is ".wav" whatever the source's.
    return sourceFile.getSiblingFile (sourceFile.getFileNameWithoutExtension() + "_" + currentLoudnessText() + ".wav");
}

bool AnalizeProcessorWrapper::saveCurrentState (const juce::File& chosen)
{
    if (passRunning || history == nullptr || history->isEmpty())
        return false;
    const auto outcome = volantra::saveAudioAs (currentFile(), history->currentState().results, chosen, sourceFile);
    // A nothingToDo outcome leaves the message untouched.
    if (outcome.result != volantra::SaveOutcome::Result::nothingToDo)
        showMessage (outcome.message);
    return outcome.result == volantra::SaveOutcome::Result::saved;
}

//==============================================================================
void AnalizeProcessorWrapper::showMessage (const juce::String& text)
{
    message = text;
    if (editor != nullptr)
        editor->showMessage (text);
}

void AnalizeProcessorWrapper::refreshCommandState()
{
    CommandState s;
    // While a pass runs only cancelEnabled is set.
    if (passRunning)
    {
        s.cancelEnabled = true;
    }
    else
    {
        const bool ready = history != nullptr && !history->isEmpty();
        s.openEnabled = true;
        // Close is enabled as soon as a file is open, even before its analysis finishes; Render,
        // Undo and Redo need a state in the history.
        s.closeEnabled = history != nullptr;
        s.renderEnabled = ready;
        s.undoEnabled = ready && history->canUndo();
        s.redoEnabled = ready && history->canRedo();
    }
    // Overwrites the shared state and then broadcasts, so listeners read the new values when they
    // respond.
    commandState = s;
    sendChangeMessage();
}
