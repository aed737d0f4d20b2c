#pragma once

#include "CommandState.h"
#include "DravoVolantraMainWindow.h"
#include "RenderFolder.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// The desktop program: its window, menus, commands and shortcuts, and the worker thread on which
// the passes run. Message thread only.
// (JUCEApplication is the ApplicationCommandTarget.)
class VolantraApplication : public juce::JUCEApplication, public juce::ChangeListener
{
public:
    enum CommandIDs
    {
        openCommand = 0x200010,
        closeCommand = 0x200020,
        renderCommand = 0x200076,
        cancelCommand = 0x200077,
        saveCommand = 0x200078,
        undoCommand = 0x200079,
        redoCommand = 0x200080
    };

    VolantraApplication();
    ~VolantraApplication() override;

    // --- juce::JUCEApplication ---
    const juce::String getApplicationName() override { return "Volantra"; }
    const juce::String getApplicationVersion() override { return "2.0.2"; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}
    // The command line may name a file to open at start ("Open with", the desktop entry's %f).
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;

    // --- juce::ApplicationCommandTarget ---
    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    void getAllCommands (juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result) override;
    bool perform (const InvocationInfo& info) override;

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    // --- menus ---
    virtual juce::StringArray getMenuBarNames();
    virtual juce::PopupMenu getMenuForIndex (const juce::String& menuName);
    virtual juce::PopupMenu createFileMenu();
    virtual juce::PopupMenu createEditMenu();
    virtual void menuItemSelected (int, int) {}

    // --- for the window's owner and the tests ---
    juce::ApplicationCommandManager* getCommandManager() noexcept { return commandManager.get(); }
    DravoVolantraMainWindow* getMainWindow() noexcept { return mainWindow.get(); }
    const CommandState& getCommandState() const noexcept { return commandState; }
    juce::TimeSliceThread& getWorkerThread() noexcept { return workerThread; }
    const RenderFolder* getRenderFolder() const noexcept { return renderFolder.get(); }

    // Where the processor keeps its results exchange file; set before initialise (tests).
    void setExchangeFile (const juce::File& file) { exchangeFile = file; }

    static VolantraApplication* getVolantraInstance();

private:
    class MainMenuModel : public juce::MenuBarModel
    {
    public:
        juce::StringArray getMenuBarNames() override;
        juce::PopupMenu getMenuForIndex (int topLevelMenuIndex, const juce::String& menuName) override;
        void menuItemSelected (int menuItemID, int topLevelMenuIndex) override;
    };

    void showOpenDialog();
    void showSaveDialog();

    std::unique_ptr<MainMenuModel> menuModel;
    std::unique_ptr<juce::ApplicationCommandManager> commandManager;
    std::unique_ptr<DravoVolantraMainWindow> mainWindow;
    juce::TimeSliceThread workerThread{"Volantra worker thread"};
    CommandState commandState;
    std::unique_ptr<RenderFolder> renderFolder;
    std::unique_ptr<juce::FileChooser> chooser; // the open or save dialog while it is shown
    juce::File exchangeFile;
};
