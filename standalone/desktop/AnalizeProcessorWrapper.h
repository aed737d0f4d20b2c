#pragma once

#include "CommandState.h"
#include "RenderFolder.h"
#include "RenderHistory.h"
#include "processor/AnalizeAudioProcessor.h"
#include "standalone/AudioFileFormat.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>

class AnalizeAudioProcessorEditor;

// The desktop program's content: one processor shown through its editor, the open file with its
// render history, and the passes over the file.
//
// Threads. Every operation here runs on the message thread. A pass (the analysis of an opened file,
// a render) runs on the worker thread through the same offline pass as the command-line tool; while
// it runs the message thread touches nothing the pass uses: the commands that would (Open, Close,
// Render, Save, Undo, Redo) are disabled and refused, and only Cancel acts, by asking the pass to
// stop and waiting for it. The pass's end comes back to the message thread as an asynchronous
// update, which alone changes the history, the title and the command state.
class AnalizeProcessorWrapper : public juce::Component,
                                public juce::ChangeBroadcaster,
                                private juce::TimeSliceClient,
                                private juce::AsyncUpdater
{
public:
    // exchangeFile: where the processor keeps its results exchange file (empty: the usual place).
    AnalizeProcessorWrapper (juce::TimeSliceThread& workerThread, CommandState& commandState,
                             RenderFolder& renderFolder, const juce::File& exchangeFile = {});
    ~AnalizeProcessorWrapper() override;

    // --- commands; each returns false when it did nothing (the status label then says why) ---
    // Opens a file and starts its analysis. A file that cannot be used changes nothing but the
    // message.
    bool openFile (const juce::File& file);
    // Renders the source file with the current parameters into a new render state.
    bool startRender();
    // Stops the running pass: a cancelled render adds no state, a cancelled analysis closes the file.
    void cancelPass();
    void closeFile();
    void undoRender();
    void redoRender();
    // Saves the current state's audio as the chosen file (see SaveAudio.h).
    bool saveCurrentState (const juce::File& chosen);

    // --- what the window and the menus show ---
    juce::String getTitle() const { return title; }
    juce::String getMessage() const { return message; }
    // The heading of the window's measurement column: the state the table shows.
    juce::String getMeasurementHeading() const { return heading; }
    bool isPassRunning() const noexcept { return passRunning; }
    bool hasOpenFile() const noexcept { return history != nullptr; }
    const juce::File& getSourceFile() const noexcept { return sourceFile; }
    const RenderHistory* getHistory() const noexcept { return history.get(); }
    LoudnessResults getSourceResults() const noexcept { return sourceResults; }
    juce::File currentFile() const;
    juce::String currentLoudnessText() const;
    // In the source's folder: the source's name without extension, "_", the current loudness, ".wav".
    juce::File proposedSaveFile() const;

    AnalizeAudioProcessor& getProcessor() noexcept { return processor; }
    AnalizeAudioProcessorEditor* getEditor() const noexcept { return editor.get(); }

    void resized() override;

private:
    enum class PassKind
    {
        analysis,
        render
    };

    // Everything a pass uses and produces. Made on the message thread, handed to the worker thread
    // for the pass and back when it is over.
    struct PassJob
    {
        PassKind kind = PassKind::analysis;
        std::unique_ptr<juce::AudioFormatReader> reader;
        LoudnessResults sourceResults;
        NormalizationParameters parameters;
        juce::File sourceFile;           // render only: the source, for its metadata
        volantra::OutputSpec outputSpec; // render only: the coding, the source's metadata, the history line

        bool completed = false;
        juce::String error;
        LoudnessResults results;
        juce::File outputFile; // render: the last pass's file (every earlier pass's is deleted)
        juce::String report;   // render: what was delivered, in words
    };

    int useTimeSlice() override;
    void handleAsyncUpdate() override;

    void runPass (PassJob&);
    void renderInto (PassJob&);
    void startPass (std::unique_ptr<PassJob>);
    void finishPass();
    void stopPass();
    void discardFile();
    void applyCurrentState();
    void updateTitle();
    void showMessage (const juce::String&);
    void showHeading (int stateIndex);
    void refreshCommandState();
    juce::String whyNotNormalisable() const;

    juce::TimeSliceThread& workerThread;
    CommandState& commandState;
    RenderFolder& renderFolder;

    AnalizeAudioProcessor processor;
    std::unique_ptr<AnalizeAudioProcessorEditor> editor;

    juce::File sourceFile;
    LoudnessResults sourceResults;
    std::unique_ptr<RenderHistory> history; // absent while no file is open
    juce::String title{"Volantra"};
    juce::String message;
    juce::String heading{"Source"};

    std::unique_ptr<PassJob> job; // the worker thread's while passRunning
    bool passRunning = false;
    std::atomic<bool> cancelRequested{false};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AnalizeProcessorWrapper)
};
