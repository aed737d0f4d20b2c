#pragma once

#include "LoudnessResults.h"

#include <juce_core/juce_core.h>

#include <optional>

// The results exchange file: one small XML file per user through which one processor instance hands
// its five measurements to the next (an analysis in one plug-in instance, a render in another).
namespace volantra
{
// "Kavri/VolantraTempResults.xml" in the user's application-data folder on Linux (the machine-wide
// folder is not writable by a normal user there) and in the machine-wide folder elsewhere.
juce::File defaultResultsFile();

// Writes the five values; the folder is created when missing. Failures are silent: JUCE writes
// through a temporary file, so a failed write leaves the previous file intact.
void writeResultsFile (const juce::File& file, const LoudnessResults& results);

// Reads the five values. No readable document: all -70. Another root element: all -70. A missing
// "LoudnessRange" or "MaxTruePeak" reads 0.0. A value that is not finite or lies outside what the
// meter can report counts as not measured (-70), so a damaged file cannot produce an absurd gain.
LoudnessResults readResultsFile (const juce::File& file);

// The five values as attributes of another element (the plug-in's saved state), each name prefixed,
// written and checked as in the file: a value that is not a number, not finite or outside what the
// meter can report reads as not measured (-70). Nothing when none of the five attributes is present.
void setResultAttributes (juce::XmlElement& xml, const juce::String& prefix, const LoudnessResults& results);
std::optional<LoudnessResults> getResultAttributes (const juce::XmlElement& xml, const juce::String& prefix);
} // namespace volantra
