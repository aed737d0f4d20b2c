/*
 * Keeps the program's private render folder using POSIX calls. The constructor chooses the
 * temporary folder, removes folders left by processes that no longer run, then makes its own with
 * mkdtemp. createRenderFile creates files there exclusively, and the destructor deletes the folder
 * with everything in it. A leftover folder is recognised by its name, its owner and the pid in its
 * name.
 */
#include "RenderFolder.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
bool isUsableFolder (const juce::String& path)
{
    struct stat info
    {
    };
    // The path must be absolute and name an existing directory that this process can write to and
    // enter; an empty or relative TMPDIR falls back to /tmp.
    return path.isNotEmpty() && juce::File::isAbsolutePath (path) && ::stat (path.toRawUTF8(), &info) == 0 &&
           S_ISDIR (info.st_mode) && ::access (path.toRawUTF8(), W_OK | X_OK) == 0;
}

bool processIsRunning (int pid)
{
    // Signal 0 only probes the process; EPERM means it exists under another user, which still
    // counts as running.
    return pid > 0 && (::kill ((pid_t)pid, 0) == 0 || errno == EPERM);
}

// "volantra-<pid>-XXXXXX": the pid of the program that made it, or -1 for a name not of that form.
int ownerPidOf (const juce::String& name)
{
    if (!name.startsWith (RenderFolder::folderPrefix))
        return -1;
    const auto rest = name.substring ((int)strlen (RenderFolder::folderPrefix));
    const auto pidText = rest.upToFirstOccurrenceOf ("-", false, false);
    // Nine digits at most keeps getIntValue within int. The rest must be exactly the pid, a dash
    // and mkdtemp's six characters, so "volantra-4242-aB3xYz" gives 4242 while "volantra-4242-old"
    // gives -1.
    if (pidText.isEmpty() || !pidText.containsOnly ("0123456789") || pidText.length() > 9 ||
        rest.length() != pidText.length() + 7)
        return -1;
    return pidText.getIntValue();
}
} // namespace

juce::File RenderFolder::systemTemporaryFolder()
{
    const char* tmpdir = std::getenv ("TMPDIR");
    const juce::String path = tmpdir != nullptr ? juce::String::fromUTF8 (tmpdir) : juce::String();
    return juce::File (isUsableFolder (path) ? path : juce::String ("/tmp"));
}

int RenderFolder::removeStaleFolders (const juce::File& base)
{
    int removed = 0;
    for (const auto& entry :
         juce::RangedDirectoryIterator (base, false, juce::String (folderPrefix) + "*", juce::File::findDirectories))
    {
        const auto candidate = entry.getFile();
        const int pid = ownerPidOf (candidate.getFileName());
        // lstat describes a symbolic link itself, so a link named like our folder fails S_ISDIR
        // and is skipped.
        struct stat info
        {
        };
        // Only our own user's folders of our own form, never through a symbolic link.
        if (pid <= 0 || ::lstat (candidate.getFullPathName().toRawUTF8(), &info) != 0 || !S_ISDIR (info.st_mode) ||
            info.st_uid != ::getuid() || processIsRunning (pid))
            continue;
        if (candidate.deleteRecursively (false))
            ++removed;
    }
    return removed;
}

RenderFolder::RenderFolder (const juce::File& baseToUse)
{
    const auto base = baseToUse == juce::File() ? systemTemporaryFolder() : baseToUse;
    removeStaleFolders (base);

    // mkdtemp makes the folder with a unique name and mode 0700, or fails: never an existing one.
    auto pattern = base.getChildFile (juce::String (folderPrefix) + juce::String ((int)::getpid()) + "-XXXXXX")
                       .getFullPathName()
                       .toStdString();
    // mkdtemp rewrites the Xs of pattern in place, so pattern then holds the real name; on failure
    // folder stays empty and isValid is false.
    if (::mkdtemp (pattern.data()) != nullptr)
        folder = juce::File (juce::String::fromUTF8 (pattern.c_str()));
}

RenderFolder::~RenderFolder()
{
    if (isValid())
        folder.deleteRecursively (false);
}

juce::File RenderFolder::createRenderFile (const juce::String& extension)
{
    if (!isValid())
        return {};
    // nextIndex is atomic, so concurrent callers take different numbers. A name that already
    // exists moves on to the next index; any other error gives up at once.
    for (int attempt = 0; attempt < 1000; ++attempt)
    {
        const auto candidate = folder.getChildFile ("render-" + juce::String (nextIndex++) + extension);
        const int fd = ::open (candidate.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0)
        {
            ::close (fd);
            return candidate;
        }
        if (errno != EEXIST)
            return {};
    }
    return {};
}
