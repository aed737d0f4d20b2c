// The application object in-process, on a virtual display of its own: window, command table,
// menus with their shortcuts, commands by key, dropped files.

#include "DesktopTestSupport.h"
#include "standalone/desktop/VolantraApplication.h"
#include "support/Signals.h"
#include "support/VirtualDisplay.h"

#include <cstdlib>

using namespace desktoptest;

namespace
{
// Starts Xvfb on a free display for this test program, so no window ever lands on a user's screen.
class VirtualDisplay : public ::testing::Environment
{
public:
    // Google Test runs this once, before the first test. Every test opens a window, so without a
    // display none of them could run.
    void SetUp() override
    {
        if (!testsupport::startVirtualDisplay (server))
            FAIL() << "no virtual display could be started";
    }

private:
    // Holds the display server's child process for as long as the environment object lives.
    std::unique_ptr<juce::ChildProcess> server;
};

// The call runs during static initialisation. Google Test takes ownership of the environment and
// calls its SetUp before any test starts.
const auto* const display = ::testing::AddGlobalTestEnvironment (new VirtualDisplay);

using App = VolantraApplication;

// The application as the program runs it, with its files inside the test's workspace.
struct AppRig
{
    // TMPDIR is set before the application is constructed, so that its render folder is created
    // inside the workspace; the first test checks this with isAChildOf. Pending messages are
    // delivered so that whatever initialise posts has run before the test looks at the window.
    explicit AppRig (const Workspace& w)
    {
        ::setenv ("TMPDIR", w.folder.getFullPathName().toRawUTF8(), 1);
        app = std::make_unique<VolantraApplication>();
        app->setExchangeFile (w.file ("exchange.xml"));
        app->initialise ({});
        deliverPendingMessages();
    }
    // Shuts the application down the way the program does, and only then destroys it. TMPDIR is
    // cleared afterwards so that it does not leak into the next test.
    ~AppRig()
    {
        app->shutdown();
        app.reset();
        ::unsetenv ("TMPDIR");
    }

    // Fills in the command info by calling the application directly, as the command manager would
    // when it queries it.
    juce::ApplicationCommandInfo info (juce::CommandID id)
    {
        juce::ApplicationCommandInfo result (id);
        app->getCommandInfo (id, result);
        return result;
    }
    // A command counts as enabled when its isDisabled flag is clear.
    bool enabled (juce::CommandID id) { return (info (id).flags & juce::ApplicationCommandInfo::isDisabled) == 0; }
    AnalizeProcessorWrapper& wrapper() { return app->getMainWindow()->getWrapper(); }
    // Pumps the message loop until the wrapper reports that no pass is running. The tests assert
    // on runMessageLoopUntil's result, so a pass that never ends fails the test instead of hanging
    // it.
    bool finishPass()
    {
        return runMessageLoopUntil ([this] { return !wrapper().isPassRunning(); });
    }
    juce::String title() { return app->getMainWindow()->getName(); }

    // A key press as the window's key listener receives it (the command then runs asynchronously).
    void press (const juce::KeyPress& key)
    {
        // The key mappings look up the command for the key and invoke it, and the invocation is
        // posted as a message. Delivering pending messages here lets the command finish before the
        // caller checks the result.
        app->getCommandManager()->getKeyMappings()->keyPressed (key, app->getMainWindow());
        deliverPendingMessages();
    }

    std::unique_ptr<VolantraApplication> app;
};

// commandModifier stands for Ctrl on this platform, which is why the menu shortcuts below read
// "Ctrl + O" and so on.
juce::KeyPress ctrl (int key)
{
    return juce::KeyPress (key, juce::ModifierKeys::commandModifier, 0);
}
} // namespace

TEST (Application, StartsWithItsWindowAndOnlyOpenAndQuitEnabled)
{
    Workspace w;
    AppRig rig (w);
    auto* window = rig.app->getMainWindow();
    ASSERT_NE (window, nullptr);
    EXPECT_TRUE (window->isOnDesktop());
    EXPECT_TRUE (window->isVisible());
    EXPECT_EQ (window->getName(), "Volantra");
    EXPECT_EQ (window->getWidth(), 633);
    EXPECT_EQ (window->getContentComponent()->getWidth(), 633);
    EXPECT_EQ (window->getContentComponent()->getHeight(), 250);
    EXPECT_FALSE (window->isResizable());
    EXPECT_EQ (rig.app->getWorkerThread().getThreadName(), "Volantra worker thread");
    EXPECT_TRUE (rig.app->getWorkerThread().isThreadRunning());

    EXPECT_TRUE (rig.enabled (juce::StandardApplicationCommandIDs::quit));
    EXPECT_TRUE (rig.enabled (App::openCommand));
    for (auto id : {App::closeCommand, App::renderCommand, App::cancelCommand, App::saveCommand, App::undoCommand,
                    App::redoCommand})
        EXPECT_FALSE (rig.enabled (id)) << std::hex << id;

    // The program's own temporary folder exists while it runs and goes with it.
    const auto folder = rig.app->getRenderFolder()->getFolder();
    EXPECT_TRUE (folder.isAChildOf (w.folder));
    // Shuts down and destroys the application by hand, to show that its temporary folder goes with
    // it.
    rig.app->shutdown();
    rig.app.reset();
    EXPECT_FALSE (folder.exists());
    // A fresh application is created so that the rig's destructor still has one to shut down.
    rig.app = std::make_unique<VolantraApplication>();
    rig.app->initialise ({});
}

TEST (Application, CommandTableAndMenusShowTheCommandsWithTheirShortcuts)
{
    Workspace w;
    AppRig rig (w);

    juce::Array<juce::CommandID> ids;
    rig.app->getAllCommands (ids);
    const juce::Array<juce::CommandID> expectedIds{juce::StandardApplicationCommandIDs::quit,
                                                   0x200010,
                                                   0x200020,
                                                   0x200076,
                                                   0x200077,
                                                   0x200078,
                                                   0x200079,
                                                   0x200080};
    // The order counts as well as the members. The ids are compared exactly as listed.
    EXPECT_EQ (ids, expectedIds);

    struct Row
    {
        juce::CommandID id;
        const char* name;
        const char* description;
        juce::KeyPress key;
    };
    // Each row pins the command's name, its description and its single default key. It also checks
    // that the key mapping leads back from that key to the same command.
    const Row rows[] = {
        {App::openCommand, "Open...", "Opens a new audio file for loudness normalisation.", ctrl ('o')},
        {App::closeCommand, "Close", "Closes the current processed file.", ctrl ('c')},
        {App::renderCommand, "Render", "Performs the normalisation processing.", ctrl ('r')},
        {App::cancelCommand, "Cancel", "Stops the rendering process.", juce::KeyPress (juce::KeyPress::escapeKey)},
        {App::saveCommand, "Save...", "Saves the last normalised file.", ctrl ('s')},
        {App::undoCommand, "Undo", "Go to the last render state.", ctrl ('z')},
        {App::redoCommand, "Redo", "Go to the next render state.", ctrl ('y')},
    };
    auto* mappings = rig.app->getCommandManager()->getKeyMappings();
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        const auto info = rig.info (r.id);
        EXPECT_EQ (info.shortName, r.name);
        EXPECT_EQ (info.description, r.description);
        EXPECT_EQ (info.categoryName, "General");
        ASSERT_EQ (info.defaultKeypresses.size(), 1);
        EXPECT_EQ (info.defaultKeypresses[0], r.key);
        EXPECT_EQ (mappings->findCommandForKeyPress (r.key), r.id);
        EXPECT_EQ (info.flags & juce::ApplicationCommandInfo::isTicked, 0);
    }
    // Quit is not in the rows, but its key must still resolve through the same mappings.
    EXPECT_EQ (mappings->findCommandForKeyPress (ctrl ('q')), juce::StandardApplicationCommandIDs::quit);

    EXPECT_EQ (rig.app->getMenuBarNames(), juce::StringArray ({"File", "Edit"}));
    struct MenuCase
    {
        const char* menu;
        std::vector<int> ids; // 0: a separator
        std::vector<const char*> shortcuts;
    };
    const MenuCase menus[] = {
        {"File",
         {App::openCommand, App::closeCommand, 0, App::renderCommand, App::cancelCommand, App::saveCommand, 0,
          juce::StandardApplicationCommandIDs::quit},
         {"Ctrl + O", "Ctrl + C", "", "Ctrl + R", "Escape", "Ctrl + S", "", "Ctrl + Q"}},
        {"Edit", {App::undoCommand, App::redoCommand}, {"Ctrl + Z", "Ctrl + Y"}},
    };
    for (const auto& m : menus)
    {
        SCOPED_TRACE (m.menu);
        auto menu = rig.app->getMenuForIndex (m.menu);
        std::vector<int> seen;
        std::vector<juce::String> shortcuts;
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            // Separators are recorded as 0 so that the whole layout can be compared with the
            // expected id list in one step.
            seen.push_back (item.isSeparator ? 0 : item.itemID);
            // A command item's shortcut text comes from the key mappings when the menu draws it.
            shortcuts.push_back (
                item.isSeparator
                    ? juce::String()
                    : mappings->getKeyPressesAssignedToCommand (item.itemID).getFirst().getTextDescription());
            if (!item.isSeparator)
            {
                // Items carry the command manager, so choosing one invokes its command through
                // that manager rather than through a plain menu callback.
                EXPECT_EQ (item.commandManager, rig.app->getCommandManager());
            }
        }
        EXPECT_EQ (seen, m.ids);
        ASSERT_EQ (shortcuts.size(), m.shortcuts.size());
        // The key descriptions are compared ignoring case.
        for (size_t i = 0; i < shortcuts.size(); ++i)
            EXPECT_TRUE (shortcuts[i].equalsIgnoreCase (m.shortcuts[i])) << shortcuts[i].toStdString();
    }
    // A menu name the application does not know gives an empty menu.
    EXPECT_EQ (rig.app->getMenuForIndex ("View").getNumItems(), 0);
}

TEST (Application, CommandsByKeyFollowTheFileThroughItsPasses)
{
    Workspace w;
    const auto song = w.writeAudio ("song.wav", testsignals::sine (1000.0, 0.1, 4.0, 48000.0, 2), 48000.0, 24,
                                    juce::WavAudioFormat());
    AppRig rig (w);

    ASSERT_TRUE (rig.app->getMainWindow()->openFile (song));
    EXPECT_EQ (rig.title(), "song");
    deliverPendingMessages();
    // The analysis may already be finished by this point. Cancel is therefore required to be
    // enabled only while a pass is still running.
    EXPECT_TRUE (rig.enabled (App::cancelCommand) || !rig.wrapper().isPassRunning());
    ASSERT_TRUE (rig.finishPass());
    EXPECT_TRUE (rig.enabled (App::renderCommand));
    EXPECT_TRUE (rig.enabled (App::saveCommand)) << "Save is enabled with Render, before any render";
    EXPECT_TRUE (rig.enabled (App::closeCommand));
    EXPECT_FALSE (rig.enabled (App::undoCommand));

    rig.press (ctrl ('r'));
    ASSERT_TRUE (rig.finishPass());
    // The window title is updated asynchronously after the render. This waits up to 5000 ms for
    // the new title, which names the file with its extension and the render number.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return rig.title() == "song.wav Render1"; }, 5000)) << rig.title();
    EXPECT_TRUE (rig.enabled (App::undoCommand));

    rig.press (ctrl ('z'));
    // After Undo the title goes back to the file name alone, and it does so as soon as the key's
    // messages have been delivered.
    EXPECT_EQ (rig.title(), "song.wav");
    EXPECT_TRUE (rig.enabled (App::redoCommand));
    rig.press (ctrl ('y'));
    EXPECT_EQ (rig.title(), "song.wav Render1");

    // Ctrl+C closes the file; it is no copy command.
    rig.press (ctrl ('c'));
    EXPECT_EQ (rig.title(), "Volantra");
    EXPECT_FALSE (rig.wrapper().hasOpenFile());
    EXPECT_FALSE (rig.enabled (App::renderCommand));
    EXPECT_FALSE (rig.enabled (App::closeCommand));

    // A disabled command's key does nothing.
    rig.press (ctrl ('r'));
    EXPECT_FALSE (rig.wrapper().isPassRunning());
    // The render folder holding no files shows that the disabled Render wrote nothing.
    EXPECT_EQ (rig.app->getRenderFolder()->getFolder().getNumberOfChildFiles (juce::File::findFiles), 0);
}

TEST (Application, DroppedFilesActAsOpen)
{
    Workspace w;
    const auto song = w.writeAudio ("song.wav", testsignals::sine (1000.0, 0.1, 2.0, 48000.0, 2), 48000.0, 16,
                                    juce::WavAudioFormat());
    const auto other = w.writeAudio ("other.wav", testsignals::sine (500.0, 0.1, 2.0, 48000.0, 1), 48000.0, 16,
                                     juce::WavAudioFormat());
    w.file ("notes.txt").replaceWithText ("not audio");
    AppRig rig (w);
    auto* window = rig.app->getMainWindow();

    // A text file, a file that does not exist and an empty list are each refused as drags.
    EXPECT_FALSE (window->isInterestedInFileDrag ({w.file ("notes.txt").getFullPathName()}));
    EXPECT_FALSE (window->isInterestedInFileDrag ({w.file ("missing.wav").getFullPathName()}));
    EXPECT_FALSE (window->isInterestedInFileDrag (juce::StringArray()));
    // A list whose first entry is an audio file is accepted, even though a text file follows it.
    EXPECT_TRUE (window->isInterestedInFileDrag ({song.getFullPathName(), w.file ("notes.txt").getFullPathName()}));

    // Only the first dropped path is opened. The title shows the file name without its extension.
    window->filesDropped ({other.getFullPathName(), song.getFullPathName()}, 10, 10);
    EXPECT_EQ (rig.wrapper().getSourceFile(), other) << "only the first dropped file opens";
    EXPECT_EQ (rig.title(), "other");
    // While the analysis runs a drop is refused, as Open is disabled.
    if (rig.wrapper().isPassRunning())
    {
        EXPECT_FALSE (window->isInterestedInFileDrag ({song.getFullPathName()}));
    }
    ASSERT_TRUE (rig.finishPass());

    // Dropping a second file starts over with it, without Close.
    window->filesDropped ({song.getFullPathName()}, 10, 10);
    ASSERT_TRUE (rig.finishPass());
    EXPECT_EQ (rig.wrapper().getSourceFile(), song);
    // A history of size 1 shows that the second drop started over with the new file and did not
    // add to the first file's states.
    EXPECT_EQ (rig.wrapper().getHistory()->size(), 1);
}
