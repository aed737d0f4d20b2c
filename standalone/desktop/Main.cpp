/*
 * Entry point: START_JUCE_APPLICATION creates VolantraApplication and runs its event loop.
 */
#include "VolantraApplication.h"

START_JUCE_APPLICATION (VolantraApplication)
