#include "HostedPlugins.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <unistd.h>

// The hosting classes need JUCE's message manager; no display is needed, no editor is opened.
// Every plug-in instance reads and writes the results exchange file under $HOME, so the run gets a home
// of its own: it neither sees nor changes the user's measurements.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // Named after the process: test processes started together must never share a home (a name
    // merely not yet taken can be chosen by two of them at once).
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("volantra-plugin-host-home-" + juce::String ((int)getpid()));
    home.deleteRecursively();
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        result = RUN_ALL_TESTS();
        hosted::releaseFormats();
    }
    home.deleteRecursively();
    return result;
}
