#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// Every test binary runs inside a JUCE initialiser so that message-thread classes (timers,
// editors, the file chain) work without a display.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return RUN_ALL_TESTS();
}
