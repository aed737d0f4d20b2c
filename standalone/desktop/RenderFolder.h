#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

// The program's own folder for render files, inside the temporary folder ($TMPDIR when it names a
// usable folder, else /tmp). Several programs may run at once and other software shares the
// temporary folder, so each running program makes a folder of its own with a unique name and
// owner-only permissions, and creates every render file in it exclusively: nothing of anyone else's
// can be taken for ours and deleted. The folder goes with the object; folders left behind by
// programs that are no longer running (a crash, a kill) are removed when the next one starts.
class RenderFolder
{
public:
    // base: the temporary folder to use; empty for the system's ($TMPDIR, else /tmp).
    explicit RenderFolder (const juce::File& base = {});
    ~RenderFolder();

    bool isValid() const noexcept { return folder != juce::File(); }
    const juce::File& getFolder() const noexcept { return folder; }

    // A new, empty file in the folder that did not exist before (created with O_EXCL, mode 0600), or
    // an invalid File when it cannot be made. Any thread (a render makes a file per pass on the
    // worker thread).
    juce::File createRenderFile (const juce::String& extension = ".wav");

    // The temporary folder in force: $TMPDIR when it names a writable folder, else /tmp.
    static juce::File systemTemporaryFolder();

    // Removes, in base, the folders of this program whose process no longer runs. Returns how many.
    static int removeStaleFolders (const juce::File& base);

    static constexpr const char* folderPrefix = "volantra-";

private:
    juce::File folder;
    std::atomic<int> nextIndex{1};

    JUCE_DECLARE_NON_COPYABLE (RenderFolder)
};
