#pragma once

#include "CheckedRender.h"
#include "FileMetadata.h"
#include "FileWriting.h"
#include "OutputFormat.h"

#include <memory>
#include <optional>

// How a render is delivered, the same for the command-line tool and the desktop program: the
// output's coding with the source's metadata attached, the loudness fields and the coding history
// written into it, and each pass's destination over a file the front end made for it. Only where
// the file lives and how it is published differ between the front ends.
namespace volantra
{
struct RenderOutput
{
    OutputChoice choice;       // its output settings carry the source's metadata
    juce::StringArray notKept; // what of the source's metadata the format cannot hold, in words
};

// The output of a render of sourceFile (opened as source) in format: the coding chooseOutput gives,
// the source's metadata, and a version 2 bext chunk for a WAV whose source has one (or any WAV when
// bwf is set).
RenderOutput chooseRenderOutput (juce::AudioFormatReader& source, const juce::File& sourceFile, FileFormat format,
                                 std::optional<SampleFormat> requested, bool dither, bool bwf);

// The five bext loudness fields for a measurement (0x7FFF for what was not measured).
BextLoudness bextFieldsFor (const LoudnessResults& measured);

// One coding-history line in the form of EBU R 98 for a render with these output settings and plan.
juce::String codingHistoryLine (const OutputSpec& spec, const NormalizationPlan& plan);

// One pass's destination: spec's writer over stream, which writes the file written (made by the
// front end for this pass); the bext loudness fields of the output before it is closed, the
// source's FLAC comments and pictures after; reading back from written. writeError tells what the
// stream met. No writer, with the reason in error, when spec cannot be written.
RenderTarget makeRenderTarget (std::unique_ptr<juce::OutputStream> stream, const juce::File& written,
                               std::function<juce::String()> writeError, const OutputSpec& spec,
                               const juce::File& sourceFile, juce::String& error);

// Writes all of source to destination (created, or emptied) in spec's format, as a render pass
// delivers: the bext loudness fields, when spec writes a bext chunk, describe measured; a FLAC gets
// the FLAC comments and pictures of sourceFile. No dither: the samples are copied, not made. The
// file must read back complete. Returns empty on success, else the reason (the system's words for
// a failed write).
juce::String writeAudioFile (juce::AudioFormatReader& source, const juce::File& destination, const OutputSpec& spec,
                             const juce::File& sourceFile, const LoudnessResults& measured);

} // namespace volantra
