#include "DravoVolantraMainWindow.h"

#include "editor/AnalizeAudioProcessorEditor.h"
#include "standalone/OfflinePass.h"

DravoVolantraMainWindow::DravoVolantraMainWindow (juce::TimeSliceThread& workerThread, CommandState& commandState,
                                                  RenderFolder& renderFolder, juce::MenuBarModel* menuModel,
                                                  const juce::File& exchangeFile)
    : juce::DocumentWindow ("Volantra", juce::Colour (0xff000000), juce::DocumentWindow::allButtons, false)
    , wrapper (workerThread, commandState, renderFolder, exchangeFile)
{
    wrapper.addChangeListener (this);
    // Fixed size with the system's title bar, settled before the window reaches the desktop: either
    // change afterwards replaces the native window by a new one.
    setUsingNativeTitleBar (true);
    setResizable (false, false);
    setMenuBar (menuModel, 20);
    setContentNonOwned (&wrapper, false);
    if (const auto* editor = wrapper.getEditor())
        setContentComponentSize (editor->getWidth(), editor->getHeight());
    addToDesktop();
}

DravoVolantraMainWindow::~DravoVolantraMainWindow()
{
    setMenuBar (nullptr);
    wrapper.removeChangeListener (this);
    clearContentComponent();
}

bool DravoVolantraMainWindow::openFile (const juce::File& file)
{
    const bool opened = wrapper.openFile (file);
    setName (wrapper.getTitle());
    return opened;
}

void DravoVolantraMainWindow::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplication::getInstance())
        app->systemRequestedQuit();
}

void DravoVolantraMainWindow::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &wrapper)
    {
        setName (wrapper.getTitle());
        sendChangeMessage();
    }
}

bool DravoVolantraMainWindow::isInterestedInFileDrag (const juce::StringArray& files)
{
    // A drop acts as Open: not while a pass runs, and only for a file we can read.
    if (wrapper.isPassRunning() || files.isEmpty())
        return false;
    return volantra::openAudioFile (juce::File (files[0])).reader != nullptr;
}

void DravoVolantraMainWindow::filesDropped (const juce::StringArray& files, int, int)
{
    if (!files.isEmpty() && !wrapper.isPassRunning())
        openFile (juce::File (files[0]));
}
