#include "support/FuzzInput.h"

#include "standalone/FileMetadata.h"

#include <algorithm>
#include <cmath>

// The metadata a source carries to its render (bext, iXML, cue points and labels, LIST, AIFF markers
// and comments, FLAC comments and pictures): whatever the chunks hold, they are read, described and
// written to an output without fault, and chunks copied into a container of the same kind are written
// as they were read.
namespace
{
constexpr float silence[64] = {};

juce::File writeOutput (const std::shared_ptr<const volantra::FileMetadata>& metadata, volantra::FileFormat format,
                        bool writeBext)
{
    const auto file = fuzzing::scratchFolder().getChildFile ("output" + volantra::extensionOf (format));
    file.deleteFile();
    volantra::OutputSpec spec;
    spec.format = format;
    spec.sample = volantra::SampleFormat::int16;
    spec.channels = 1;
    spec.metadata = metadata;
    spec.writeBext = writeBext;
    spec.codingHistoryLine = "A=PCM,F=48000,W=16,M=mono,T=fuzz";
    juce::String error;
    auto writer = volantra::createAudioWriter (file.createOutputStream(), spec, error);
    fuzzing::check (writer != nullptr, "a mono 16-bit output can always be written");
    const float* channels[] = {silence};
    fuzzing::check (writer->writeFromFloatArrays (channels, 1, (int)std::size (silence)), "the audio is written");
    if (writeBext)
        volantra::setBextLoudness (*writer, {-2300, 500, -100, -1500, -2000});
    writer.reset();
    return file;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    fuzzing::FuzzInput in (data, size);
    const int choice = in.byte();
    const auto body = in.rest();
    const auto source = fuzzing::scratchFile (body.getData(), body.getSize(), "source");

    auto metadata = std::make_shared<volantra::FileMetadata> (volantra::readMetadata (source));
    volantra::bextLoudnessOf (*metadata);
    const int version = volantra::bextVersionOf (*metadata);
    fuzzing::check (metadata->hasBext || version == -1, "no bext chunk has no version");
    for (auto format : {volantra::FileFormat::wav, volantra::FileFormat::aiff, volantra::FileFormat::flac})
        for (bool bext : {false, true})
            volantra::metadataNotKept (*metadata, format, bext);

    // One output per run, chosen by the first byte: the container, and whether a bext chunk goes on.
    const auto format = (volantra::FileFormat) (choice % 3);
    const bool writeBext = format == volantra::FileFormat::wav && (choice & 4) != 0;
    const auto output = writeOutput (metadata, format, writeBext);
    if (format == volantra::FileFormat::flac && metadata->hasFlacMetadata)
        volantra::copyFlacMetadata (source, output);

    const auto written = volantra::readMetadata (output);
    if (writeBext)
        fuzzing::check (volantra::bextVersionOf (written) >= 2, "the output's bext chunk is version 2");
    if (metadata->chunkFormat == format)
    {
        // Each chunk as it was read, header and all, is in the output byte for byte. (Not compared
        // through libsndfile's reading: with two chunks of one id, a LIST twice, it hands over the data
        // of one under the size of the other.)
        juce::MemoryBlock bytes;
        output.loadFileAsData (bytes);
        const auto* first = static_cast<const char*> (bytes.getData());
        const auto* last = first + bytes.getSize();
        for (const auto& chunk : metadata->chunks)
        {
            juce::MemoryOutputStream expected;
            expected.write (chunk.id.toRawUTF8(), 4);
            const auto chunkBytes = (int)chunk.data.getSize();
            format == volantra::FileFormat::aiff ? expected.writeIntBigEndian (chunkBytes)
                                                 : expected.writeInt (chunkBytes);
            expected << chunk.data;
            const auto* wanted = static_cast<const char*> (expected.getData());
            fuzzing::check (std::search (first, last, wanted, wanted + expected.getDataSize()) != last,
                            "a chunk copied into the same container is written as it was read");
        }
    }
    return 0;
}
