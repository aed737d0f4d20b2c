/*
 * Runs the desktop program as a JUCE application. It owns the worker thread, the render folder,
 * the main window, the command manager and the menu model, and serves every command from one
 * table. Enabling comes from commandState, which the wrapper writes; when the window announces a
 * change, the command manager is told, so menus and keys re-read getCommandInfo. initialise builds
 * the render folder before the window that refers to it, and teardown runs the other way: shutdown
 * drops the window, then the destructor stops the thread and removes the folder. File dialogs are
 * modeless, so their callbacks check enabling again.
 */
#include "VolantraApplication.h"

namespace
{
struct CommandText
{
    juce::CommandID id;
    const char* shortName;
    const char* description;
    int keyCode;
    juce::ModifierKeys modifiers;
};

// Save has no flag of its own: isEnabled maps it to renderEnabled, so Save and Render are enabled
// together. Every key takes the command modifier except Cancel, which is Escape alone.
const CommandText commandTexts[] = {
    {VolantraApplication::openCommand, "Open...", "Opens a new audio file for loudness normalisation.", 'o',
     juce::ModifierKeys::commandModifier},
    {VolantraApplication::closeCommand, "Close", "Closes the current processed file.", 'c',
     juce::ModifierKeys::commandModifier},
    {VolantraApplication::renderCommand, "Render", "Performs the normalisation processing.", 'r',
     juce::ModifierKeys::commandModifier},
    {VolantraApplication::cancelCommand, "Cancel", "Stops the rendering process.", juce::KeyPress::escapeKey,
     juce::ModifierKeys::noModifiers},
    {VolantraApplication::saveCommand, "Save...", "Saves the last normalised file.", 's',
     juce::ModifierKeys::commandModifier},
    {VolantraApplication::undoCommand, "Undo", "Go to the last render state.", 'z',
     juce::ModifierKeys::commandModifier},
    {VolantraApplication::redoCommand, "Redo", "Go to the next render state.", 'y',
     juce::ModifierKeys::commandModifier},
};

bool isEnabled (const CommandState& s, juce::CommandID id)
{
    switch (id)
    {
        case VolantraApplication::openCommand:
            return s.openEnabled;
        case VolantraApplication::closeCommand:
            return s.closeEnabled;
        case VolantraApplication::renderCommand:
        case VolantraApplication::saveCommand:
            return s.renderEnabled;
        case VolantraApplication::cancelCommand:
            return s.cancelEnabled;
        case VolantraApplication::undoCommand:
            return s.undoEnabled;
        case VolantraApplication::redoCommand:
            return s.redoEnabled;
        default:
            // Any id not listed counts as disabled, quit included; quit is answered separately
            // before this is asked.
            return false;
    }
}
} // namespace

VolantraApplication::VolantraApplication() = default;

VolantraApplication::~VolantraApplication()
{
    // Only after the window, the worker thread's one client, is gone.
    workerThread.stopThread (2000);
    renderFolder.reset(); // removes the program's temporary folder
}

VolantraApplication* VolantraApplication::getVolantraInstance()
{
    return dynamic_cast<VolantraApplication*> (juce::JUCEApplication::getInstance());
}

void VolantraApplication::initialise (const juce::String&)
{
    commandManager = std::make_unique<juce::ApplicationCommandManager>();
    commandManager->registerAllCommandsForTarget (this);

    menuModel = std::make_unique<MainMenuModel>();
    // Watching the manager makes the menu bar refresh whenever commandStatusChanged is called.
    menuModel->setApplicationCommandManagerToWatch (commandManager.get());

    // Made before the window, whose wrapper is handed references to it, to workerThread and to
    // commandState.
    renderFolder = std::make_unique<RenderFolder>();
    mainWindow = std::make_unique<DravoVolantraMainWindow> (workerThread, commandState, *renderFolder, menuModel.get(),
                                                            exchangeFile);
    mainWindow->setTopLeftPosition (10, 40);
    mainWindow->setVisible (true);
    mainWindow->addKeyListener (commandManager->getKeyMappings());
    mainWindow->addChangeListener (this);

    // The thread starts only once the window and its wrapper exist.
    workerThread.startThread();

    const auto arguments = getCommandLineParameterArray();
    // Only the first argument is used, resolved against the current directory; openFile sets the
    // title or shows in the window why the file cannot be used.
    if (!arguments.isEmpty() && arguments[0].isNotEmpty())
        mainWindow->openFile (juce::File::getCurrentWorkingDirectory().getChildFile (arguments[0]));
}

void VolantraApplication::shutdown()
{
    // The chooser goes first, because its pending callback reaches mainWindow.
    chooser.reset();
    if (mainWindow != nullptr)
        mainWindow->removeChangeListener (this);
    mainWindow.reset(); // stops a running pass and deletes the render files
    menuModel.reset();
    commandManager.reset();
}

void VolantraApplication::systemRequestedQuit()
{
    quit();
}

//==============================================================================
void VolantraApplication::getAllCommands (juce::Array<juce::CommandID>& commands)
{
    commands.add (juce::StandardApplicationCommandIDs::quit);
    // quit plus every table entry, so the table is the one place to add a command.
    for (const auto& c : commandTexts)
        commands.add (c.id);
}

void VolantraApplication::getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result)
{
    if (commandID == juce::StandardApplicationCommandIDs::quit)
    {
        // quit keeps JUCEApplication's own text and key.
        juce::JUCEApplication::getCommandInfo (commandID, result);
        return;
    }
    for (const auto& c : commandTexts)
    {
        if (c.id != commandID)
            continue;
        result.setInfo (c.shortName, c.description, "General", 0);
        result.addDefaultKeypress (c.keyCode, c.modifiers);
        // The active flag is read from commandState on every call, which is why
        // changeListenerCallback makes the manager ask again.
        result.setActive (isEnabled (commandState, commandID));
        result.setTicked (false);
    }
}

bool VolantraApplication::perform (const InvocationInfo& info)
{
    if (info.commandID == juce::StandardApplicationCommandIDs::quit)
    {
        systemRequestedQuit();
        return true;
    }
    if (mainWindow == nullptr)
        return false;

    // A key press reaches us even for a disabled command: act only on what is enabled.
    auto& wrapper = mainWindow->getWrapper();
    const bool enabled = isEnabled (commandState, info.commandID);
    switch (info.commandID)
    {
        case openCommand:
            if (enabled)
                showOpenDialog();
            return true;
        case closeCommand:
            if (enabled)
                wrapper.closeFile();
            return true;
        case renderCommand:
            if (enabled)
                wrapper.startRender();
            return true;
        case cancelCommand:
            if (enabled)
                wrapper.cancelPass();
            return true;
        case saveCommand:
            if (enabled)
                showSaveDialog();
            return true;
        case undoCommand:
            if (enabled)
                wrapper.undoRender();
            return true;
        case redoCommand:
            if (enabled)
                wrapper.redoRender();
            return true;
        default:
            return false;
    }
}

void VolantraApplication::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // commandStatusChanged makes the manager, and the menu model watching it, re-read each
    // command's state.
    if (mainWindow != nullptr && source == mainWindow.get() && commandManager != nullptr)
        commandManager->commandStatusChanged();
}

//==============================================================================
void VolantraApplication::showOpenDialog()
{
    // Kept in a member so the dialog outlives this call; a new dialog replaces and destroys the
    // previous chooser.
    chooser = std::make_unique<juce::FileChooser> ("Open File", juce::File(), juce::String(), true);
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [this] (const juce::FileChooser& fc)
                          {
                              const auto file = fc.getResult();
                              // The dialog is modeless: a pass may have started meanwhile.
                              if (file != juce::File() && mainWindow != nullptr && commandState.openEnabled)
                                  mainWindow->openFile (file);
                          });
}

void VolantraApplication::showSaveDialog()
{
    auto& wrapper = mainWindow->getWrapper();
    // The suggested file comes from the wrapper. The filter offers WAV, AIFF and FLAC names, and
    // saveTargetFor still appends .wav to any other name.
    chooser = std::make_unique<juce::FileChooser> ("Save File", wrapper.proposedSaveFile(),
                                                   "*.wav;*.wave;*.bwf;*.aif;*.aiff;*.flac", true);
    chooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles |
                              juce::FileBrowserComponent::warnAboutOverwriting,
                          [this] (const juce::FileChooser& fc)
                          {
                              const auto file = fc.getResult();
                              // Save shares Render's flag, so renderEnabled is checked again once
                              // the modeless dialog returns.
                              if (file != juce::File() && mainWindow != nullptr && commandState.renderEnabled)
                                  mainWindow->getWrapper().saveCurrentState (file);
                          });
}

//==============================================================================
juce::StringArray VolantraApplication::getMenuBarNames()
{
    // These names are the keys getMenuForIndex dispatches on and must match exactly.
    return {"File", "Edit"};
}

juce::PopupMenu VolantraApplication::getMenuForIndex (const juce::String& menuName)
{
    if (menuName == "File")
        return createFileMenu();
    if (menuName == "Edit")
        return createEditMenu();
    // Any other name gives an empty menu.
    return {};
}

juce::PopupMenu VolantraApplication::createFileMenu()
{
    juce::PopupMenu menu;
    auto* m = commandManager.get();
    menu.addCommandItem (m, openCommand);
    menu.addCommandItem (m, closeCommand);
    menu.addSeparator();
    menu.addCommandItem (m, renderCommand);
    menu.addCommandItem (m, cancelCommand);
    menu.addCommandItem (m, saveCommand);
    menu.addSeparator();
    menu.addCommandItem (m, juce::StandardApplicationCommandIDs::quit);
    return menu;
}

juce::PopupMenu VolantraApplication::createEditMenu()
{
    juce::PopupMenu menu;
    menu.addCommandItem (commandManager.get(), undoCommand);
    menu.addCommandItem (commandManager.get(), redoCommand);
    return menu;
}

juce::StringArray VolantraApplication::MainMenuModel::getMenuBarNames()
{
    // The model reaches the application through JUCE's singleton; when that is not a
    // VolantraApplication, the bar is empty.
    if (auto* app = getVolantraInstance())
        return app->getMenuBarNames();
    return {};
}

juce::PopupMenu VolantraApplication::MainMenuModel::getMenuForIndex (int, const juce::String& menuName)
{
    if (auto* app = getVolantraInstance())
        return app->getMenuForIndex (menuName);
    return {};
}

void VolantraApplication::MainMenuModel::menuItemSelected (int menuItemID, int topLevelMenuIndex)
{
    // Forwarded as is; command items themselves are run by the command manager through perform.
    if (auto* app = getVolantraInstance())
        app->menuItemSelected (menuItemID, topLevelMenuIndex);
}
