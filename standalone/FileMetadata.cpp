#include "FileMetadata.h"

#include <FLAC/metadata.h>
#include <sndfile.h>

#include <cmath>
#include <cstring>

namespace volantra
{
namespace
{
using BroadcastInfo = SF_BROADCAST_INFO_VAR (16384);

// The chunks libsndfile writes itself from what it is told (or that describe the audio): never copied.
bool isStructural (const juce::String& id)
{
    static const juce::StringArray structural{"RIFF", "RF64", "WAVE", "fmt ", "data", "fact", "bext",
                                              "ds64", "JUNK", "PAD ", "PEAK", "FORM", "AIFF", "AIFC",
                                              "COMM", "SSND", "FVER", "CHAN", "chan", "FLLR", "free"};
    return structural.contains (id);
}

juce::String nameOfChunk (const juce::String& id)
{
    if (id == "iXML")
        return "iXML chunk";
    if (id == "LIST")
        return "LIST chunk (INFO text or marker labels)";
    if (id == "cue ")
        return "cue points";
    if (id == "MARK")
        return "AIFF markers";
    if (id == "axml")
        return "axml chunk";
    return "'" + id + "' chunk";
}
} // namespace

FileMetadata readMetadata (const juce::File& file)
{
    FileMetadata metadata;
    SF_INFO info{};
    SNDFILE* sf = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);
    if (sf == nullptr)
        return metadata;

    const int container = info.format & SF_FORMAT_TYPEMASK;
    if (container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX || container == SF_FORMAT_RF64)
        metadata.chunkFormat = FileFormat::wav;
    else if (container == SF_FORMAT_AIFF)
        metadata.chunkFormat = FileFormat::aiff;
    metadata.hasFlacMetadata = container == SF_FORMAT_FLAC;

    BroadcastInfo bext{};
    if (sf_command (sf, SFC_GET_BROADCAST_INFO, &bext, (int)sizeof (bext)) == SF_TRUE)
    {
        metadata.hasBext = true;
        metadata.bext.replaceAll (&bext, sizeof (bext));
    }

    if (metadata.chunkFormat.has_value())
    {
        for (auto* it = sf_get_chunk_iterator (sf, nullptr); it != nullptr; it = sf_next_chunk_iterator (it))
        {
            SF_CHUNK_INFO chunk{};
            if (sf_get_chunk_size (it, &chunk) != SF_ERR_NO_ERROR)
                continue;
            juce::MemoryBlock data (chunk.datalen, true);
            chunk.data = data.getData();
            if (sf_get_chunk_data (it, &chunk) != SF_ERR_NO_ERROR)
                continue;
            const auto id = juce::String (chunk.id, std::min<size_t> (chunk.id_size, 4));
            if (id.length() != 4 || isStructural (id))
                continue;
            data.setSize (chunk.datalen);
            metadata.chunks.push_back ({id, std::move (data)});
        }
    }

    for (int type = SF_STR_FIRST; type <= SF_STR_LAST; ++type)
        if (const char* text = sf_get_string (sf, type))
            metadata.strings.emplace_back (type, juce::String::fromUTF8 (text));
    sf_close (sf);
    return metadata;
}

int bextVersionOf (const FileMetadata& metadata)
{
    if (!metadata.hasBext || metadata.bext.getSize() < sizeof (BroadcastInfo))
        return -1;
    return static_cast<const BroadcastInfo*> (metadata.bext.getData())->version;
}

std::optional<BextLoudness> bextLoudnessOf (const FileMetadata& metadata)
{
    if (bextVersionOf (metadata) < 2)
        return std::nullopt;
    const auto* b = static_cast<const BroadcastInfo*> (metadata.bext.getData());
    return BextLoudness{b->loudness_value, b->loudness_range, b->max_true_peak_level, b->max_momentary_loudness,
                        b->max_shortterm_loudness};
}

juce::int16 bextFieldFor (double value, bool measured)
{
    if (!measured || !std::isfinite (value))
        return bextNotMeasured;
    const double hundredths = std::round (100.0 * value);
    // 0x7FFF itself means "not measured"; a value beyond the field is clamped short of it.
    return (juce::int16)juce::jlimit (-32768.0, 32766.0, hundredths);
}

juce::StringArray metadataNotKept (const FileMetadata& metadata, FileFormat format, bool writesBext)
{
    juce::StringArray lost;
    if (metadata.hasBext && !writesBext)
        lost.add ("bext chunk (broadcast description, originator, time reference, UMID, coding history)");
    if (metadata.chunkFormat.has_value() && *metadata.chunkFormat != format)
        for (const auto& chunk : metadata.chunks)
            lost.addIfNotAlreadyThere (nameOfChunk (chunk.id));
    if (metadata.hasFlacMetadata && format != FileFormat::flac)
        lost.add ("FLAC Vorbis comments beyond title, artist, album and the like, and pictures");
    return lost;
}

juce::String copyFlacMetadata (const juce::File& source, const juce::File& destination)
{
    FLAC__Metadata_Chain* from = FLAC__metadata_chain_new();
    FLAC__Metadata_Chain* to = FLAC__metadata_chain_new();
    juce::String error;
    if (from == nullptr || to == nullptr || !FLAC__metadata_chain_read (from, source.getFullPathName().toRawUTF8()) ||
        !FLAC__metadata_chain_read (to, destination.getFullPathName().toRawUTF8()))
        error = "cannot read the FLAC metadata";

    if (error.isEmpty())
    {
        // The output's own comment block (what libsndfile wrote) gives way to the source's.
        FLAC__Metadata_Iterator* it = FLAC__metadata_iterator_new();
        FLAC__metadata_iterator_init (it, to);
        do
        {
            const auto type = FLAC__metadata_iterator_get_block_type (it);
            if (type == FLAC__METADATA_TYPE_VORBIS_COMMENT || type == FLAC__METADATA_TYPE_PICTURE)
                FLAC__metadata_iterator_delete_block (it, true);
        } while (FLAC__metadata_iterator_next (it));

        FLAC__Metadata_Iterator* read = FLAC__metadata_iterator_new();
        FLAC__metadata_iterator_init (read, from);
        do
        {
            const auto type = FLAC__metadata_iterator_get_block_type (read);
            if (type != FLAC__METADATA_TYPE_VORBIS_COMMENT && type != FLAC__METADATA_TYPE_PICTURE)
                continue;
            FLAC__StreamMetadata* copy = FLAC__metadata_object_clone (FLAC__metadata_iterator_get_block (read));
            if (copy == nullptr || !FLAC__metadata_iterator_insert_block_after (it, copy))
            {
                if (copy != nullptr)
                    FLAC__metadata_object_delete (copy);
                error = "cannot copy the FLAC metadata";
                break;
            }
        } while (FLAC__metadata_iterator_next (read));
        FLAC__metadata_iterator_delete (read);
        FLAC__metadata_iterator_delete (it);

        if (error.isEmpty())
        {
            FLAC__metadata_chain_sort_padding (to);
            if (!FLAC__metadata_chain_write (to, true, false))
                error = "cannot write the FLAC metadata";
        }
    }
    if (from != nullptr)
        FLAC__metadata_chain_delete (from);
    if (to != nullptr)
        FLAC__metadata_chain_delete (to);
    return error;
}
} // namespace volantra
