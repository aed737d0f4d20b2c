#pragma once

#include "AnalizeProcessorWrapper.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The program's only window: the wrapper as its content, the menu bar, and dropped files. Its title
// follows the wrapper's; the wrapper's changes are forwarded to the application as change messages.
// Message thread only.
class DravoVolantraMainWindow : public juce::DocumentWindow,
                                public juce::ChangeListener,
                                public juce::ChangeBroadcaster,
                                public juce::FileDragAndDropTarget
{
public:
    DravoVolantraMainWindow (juce::TimeSliceThread& workerThread, CommandState& commandState,
                             RenderFolder& renderFolder, juce::MenuBarModel* menuModel,
                             const juce::File& exchangeFile = {});
    ~DravoVolantraMainWindow() override;

    // Opens the file (the title then names it) or, when it cannot be used, says why in the window.
    bool openFile (const juce::File& file);

    AnalizeProcessorWrapper& getWrapper() noexcept { return wrapper; }

    void closeButtonPressed() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray&, int, int) override {}
    void fileDragMove (const juce::StringArray&, int, int) override {}
    void fileDragExit (const juce::StringArray&) override {}
    void filesDropped (const juce::StringArray& files, int x, int y) override;

private:
    AnalizeProcessorWrapper wrapper;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DravoVolantraMainWindow)
};
