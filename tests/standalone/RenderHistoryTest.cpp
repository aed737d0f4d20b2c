// The render history (states, undo, redo, discarding) and the program's own temporary folder.

#include "standalone/desktop/RenderHistory.h"
#include "standalone/desktop/RenderFolder.h"
#include "support/Workspace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
RenderState stateWith (const juce::File& file, float programLoudness)
{
    RenderState s;
    s.file = file;
    s.results.programLoudness = programLoudness;
    return s;
}

// Writing one character makes the file exist, so the history can later be seen to delete it or
// leave it.
juce::File touch (const juce::File& f)
{
    f.replaceWithText ("x");
    return f;
}

// Sets an environment variable for one scope.
struct ScopedEnv
{
    // Only the pointer is kept, so the name must outlive the object, as a string literal does.
    ScopedEnv (const char* nameToUse, const char* value)
        : name (nameToUse)
    {
        // The old value is copied before setenv or unsetenv can change what getenv returned.
        if (const char* old = std::getenv (name))
            previous = old, hadValue = true;
        // A null value unsets the variable rather than setting it to an empty string.
        if (value != nullptr)
            ::setenv (name, value, 1);
        else
            ::unsetenv (name);
    }
    ~ScopedEnv()
    {
        if (hadValue)
            ::setenv (name, previous.c_str(), 1);
        else
            ::unsetenv (name);
    }
    const char* name;
    std::string previous;
    bool hadValue = false;
};

int modeOf (const juce::File& f)
{
    struct stat info
    {
    };
    // The low twelve mode bits (permissions plus setuid, setgid and sticky) are returned, or -1
    // when stat fails, for instance on a missing file.
    return ::stat (f.getFullPathName().toRawUTF8(), &info) == 0 ? (int)(info.st_mode & 07777) : -1;
}

// The id of a process that has ended, so no program of that id runs.
int endedProcessId()
{
    const pid_t child = ::fork();
    // The child leaves at once through _exit, so it runs no exit handlers and does not flush the
    // stdio buffers it shares with the test.
    if (child == 0)
        ::_exit (0);
    ::waitpid (child, nullptr, 0);
    return (int)child;
}
} // namespace

TEST (RenderHistory, UndoRedoMoveThroughTheStatesAndStopAtTheEnds)
{
    Workspace w;
    RenderHistory h;
    EXPECT_TRUE (h.isEmpty());
    EXPECT_EQ (h.getCurrentIndex(), -1);

    h.push (stateWith (touch (w.file ("source.wav")), -14.0f));
    EXPECT_FALSE (h.canUndo());
    EXPECT_FALSE (h.canRedo());
    // Renders r1 to r3 at -24, -25 and -26 LUFS follow the source, giving four states with the
    // last one current.
    for (int i = 1; i <= 3; ++i)
        h.push (stateWith (touch (w.file ("r" + juce::String (i) + ".wav")), -23.0f - (float)i));
    EXPECT_EQ (h.size(), 4);
    EXPECT_EQ (h.getCurrentIndex(), 3);

    EXPECT_FALSE (h.redo()) << "redo at the last state";
    EXPECT_EQ (h.getCurrentIndex(), 3);
    // Undo from state 3 goes to 2, then 1, then 0.
    for (int expected = 2; expected >= 0; --expected)
    {
        EXPECT_TRUE (h.undo());
        EXPECT_EQ (h.getCurrentIndex(), expected);
    }
    EXPECT_FALSE (h.undo()) << "undo at state 0";
    EXPECT_FALSE (h.canUndo());
    EXPECT_TRUE (h.canRedo());
    // State 0 is the source pushed first, at -14 LUFS.
    EXPECT_EQ (h.currentState().results.programLoudness, -14.0f);
    EXPECT_TRUE (h.redo());
    EXPECT_EQ (h.currentState().file.getFileName(), "r1.wav");
}

TEST (RenderHistory, PushAfterUndoDiscardsTheLaterStatesAndTheirFilesAtOnce)
{
    Workspace w;
    RenderHistory h;
    const auto source = touch (w.file ("source.wav"));
    h.push (stateWith (source, -14.0f));
    const auto r1 = touch (w.file ("r1.wav")), r2 = touch (w.file ("r2.wav")), r3 = touch (w.file ("r3.wav"));
    h.push (stateWith (r1, -23.0f));
    h.push (stateWith (r2, -24.0f));
    h.push (stateWith (r3, -25.0f));
    h.undo();
    h.undo(); // state 1 current

    const auto r4 = touch (w.file ("r4.wav"));
    // Pushing at state 1 drops states 2 and 3 and deletes their files right away, so three states
    // remain with the new one current.
    h.push (stateWith (r4, -26.0f));
    EXPECT_EQ (h.size(), 3);
    EXPECT_EQ (h.getCurrentIndex(), 2);
    EXPECT_EQ (h[1].file, r1);
    EXPECT_EQ (h[2].file, r4);
    EXPECT_FALSE (h.canRedo());
    EXPECT_FALSE (r2.exists());
    EXPECT_FALSE (r3.exists());
    EXPECT_TRUE (r1.exists());

    // Back to the source and render again: every render goes, the source never.
    h.undo();
    h.undo();
    // From state 2, two undos reach the source; the push then removes r1 and r4 but keeps the
    // source at state 0.
    h.push (stateWith (touch (w.file ("r5.wav")), -27.0f));
    EXPECT_FALSE (r1.exists());
    EXPECT_FALSE (r4.exists());
    EXPECT_TRUE (source.exists());
}

TEST (RenderHistory, DeletingTheHistoryDeletesRenderFilesButNeverTheSource)
{
    Workspace w;
    const auto source = touch (w.file ("source.wav"));
    const auto r1 = touch (w.file ("r1.wav"));
    {
        RenderHistory h;
        h.push (stateWith (source, -14.0f));
        h.push (stateWith (r1, -23.0f));
        // The history's destructor deletes the render files whatever state is current.
        h.undo(); // the current position does not matter
    }
    EXPECT_TRUE (source.exists());
    EXPECT_FALSE (r1.exists());
}

TEST (RenderFolder, EachProgramGetsAPrivateFolderRemovedAtTheEnd)
{
    Workspace w;
    juce::File first, second;
    {
        RenderFolder a (w.folder), b (w.folder);
        ASSERT_TRUE (a.isValid());
        ASSERT_TRUE (b.isValid());
        first = a.getFolder();
        second = b.getFolder();
        EXPECT_NE (first, second);
        EXPECT_EQ (first.getParentDirectory(), w.folder);
        // 0700 lets only the owner enter the folder; render files are 0600, owner read and write
        // only.
        EXPECT_EQ (modeOf (first), 0700);

        const auto f1 = a.createRenderFile();
        const auto f2 = a.createRenderFile();
        ASSERT_TRUE (f1.existsAsFile());
        ASSERT_TRUE (f2.existsAsFile());
        EXPECT_NE (f1, f2);
        EXPECT_EQ (f1.getParentDirectory(), first);
        EXPECT_EQ (f1.getFileExtension(), ".wav");
        EXPECT_EQ (modeOf (f1), 0600);
    }
    // Leaving the scope removes both folders along with the render files inside them.
    EXPECT_FALSE (first.exists());
    EXPECT_FALSE (second.exists());
}

TEST (RenderFolder, NeverTakesAFileThatSomeoneElseMadeForItsOwn)
{
    Workspace w;
    RenderFolder folder (w.folder);
    ASSERT_TRUE (folder.isValid());
    // Whatever appears in the folder under a name we would pick stays untouched: the next name is used.
    const auto planted = folder.getFolder().getChildFile ("render-1.wav");
    planted.replaceWithText ("not ours");
    const auto made = folder.createRenderFile();
    ASSERT_TRUE (made.existsAsFile());
    EXPECT_NE (made, planted);
    EXPECT_EQ (planted.loadFileAsString(), "not ours");
}

TEST (RenderFolder, RemovesOnlyFoldersOfProgramsThatNoLongerRun)
{
    Workspace w;
    // The folders are named "volantra-", a process id and a six-character suffix. Only one whose
    // process has ended and whose name fits that pattern is removed: the running process's, a
    // non-matching name and a thirteen-character suffix all stay.
    const auto dead = w.file ("volantra-" + juce::String (endedProcessId()) + "-AbC123");
    const auto alive = w.file ("volantra-" + juce::String ((int)::getpid()) + "-XyZ789");
    const auto foreign = w.file ("volantra-notes");
    const auto unlikeOurs = w.file ("volantra-" + juce::String (endedProcessId()) + "-toolongsuffix");
    for (const auto& f : {dead, alive, foreign, unlikeOurs})
    {
        ASSERT_TRUE (f.createDirectory());
        touch (f.getChildFile ("render-1.wav"));
    }

    RenderFolder folder (w.folder);
    EXPECT_FALSE (dead.exists());
    EXPECT_TRUE (alive.exists());
    EXPECT_TRUE (foreign.exists());
    EXPECT_TRUE (unlikeOurs.exists());
}

TEST (RenderFolder, TheTemporaryFolderFallsBackToTmpWhenTmpdirIsUnusable)
{
    Workspace w;
    struct Case
    {
        const char* catches;
        juce::String tmpdir;
        bool unset;
        juce::String expected;
    };
    const Case cases[] = {
        {"TMPDIR is used", w.folder.getFullPathName(), false, w.folder.getFullPathName()},
        {"unset", {}, true, "/tmp"},
        {"empty", "", false, "/tmp"},
        {"missing folder", w.file ("missing").getFullPathName(), false, "/tmp"},
        {"a file, not a folder", touch (w.file ("plain")).getFullPathName(), false, "/tmp"},
        {"relative path", "relative/tmp", false, "/tmp"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.catches);
        // A null value removes TMPDIR for the "unset" case; the others set it to the given text,
        // the empty string included.
        ScopedEnv env ("TMPDIR", c.unset ? nullptr : c.tmpdir.toRawUTF8());
        // Anything but an existing absolute folder falls back to /tmp.
        EXPECT_EQ (RenderFolder::systemTemporaryFolder().getFullPathName(), c.expected);
    }
}
