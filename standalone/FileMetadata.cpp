/*
 * Reads what a source audio file carries besides its samples, and reports or copies it for a
 * render. readMetadata opens the file with libsndfile and takes its broadcast info, every chunk of
 * a WAV, WAVEX, RF64 or AIFF container that libsndfile does not write itself, and its string
 * fields. For FLAC it walks the libFLAC metadata chain to list unmapped Vorbis comment fields and
 * count pictures, and an AIFF COMT chunk fills in a missing comment. The bext helpers read the
 * stored broadcast-info bytes back, metadataNotKept compares what was read with an output format,
 * and copyFlacMetadata moves comment and picture blocks between two finished FLAC files.
 */
#include "FileMetadata.h"

#include "processor/UntrustedText.h"

#include <FLAC/metadata.h>
#include <sndfile.h>

#include <algorithm>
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
    // Matching is case-sensitive on the exact four-character id, which is why both "CHAN" and
    // "chan" appear; any id not listed here (iXML, LIST, cue and others) is kept.
    static const juce::StringArray structural{"RIFF", "RF64", "WAVE", "fmt ", "data", "fact", "bext",
                                              "ds64", "JUNK", "PAD ", "PEAK", "FORM", "AIFF", "AIFC",
                                              "COMM", "SSND", "FVER", "CHAN", "chan", "FLLR", "free"};
    return structural.contains (id);
}

// Chunks whose text libsndfile also reads as text fields, which travel to any container.
bool isTextChunk (const MetadataChunk& chunk)
{
    // A LIST chunk counts as text only when its first four bytes are the INFO form type; any other
    // LIST, or one shorter than four bytes, is kept as a plain chunk.
    if (chunk.id == "LIST")
        return chunk.data.getSize() >= 4 && std::memcmp (chunk.data.getData(), "INFO", 4) == 0;
    return chunk.id == "NAME" || chunk.id == "AUTH" || chunk.id == "(c) " || chunk.id == "ANNO" || chunk.id == "COMT";
}

// Gives the wording used in metadataNotKept's list; an id without its own name falls back to the
// id in quotes, so every chunk gets a readable item.
juce::String nameOfChunk (const MetadataChunk& chunk)
{
    const auto& id = chunk.id;
    if (id == "iXML")
        return "iXML chunk";
    if (id == "LIST")
        return isTextChunk (chunk) ? "LIST INFO chunk" : "LIST chunk (marker labels)";
    if (id == "cue ")
        return "cue points";
    if (id == "MARK")
        return "AIFF markers";
    if (id == "axml")
        return "axml chunk";
    return "'" + id + "' chunk";
}
// The comment fields libsndfile turns into text fields of other containers.
bool hasTextField (const juce::String& field)
{
    // The field is upper-cased first, so "Title" and "title" both count as mapped.
    static const juce::StringArray mapped{"TITLE",       "COPYRIGHT", "SOFTWARE", "ENCODER", "ARTIST",      "COMMENT",
                                          "DESCRIPTION", "DATE",      "ALBUM",    "LICENSE", "TRACKNUMBER", "GENRE"};
    return mapped.contains (field.toUpperCase());
}

// Which Vorbis comment fields and how many pictures a FLAC file holds.
void readFlacFields (const juce::File& file, FileMetadata& metadata)
{
    // A chain that cannot be created or read leaves metadata unchanged; the chain is deleted only
    // when it was created.
    FLAC__Metadata_Chain* chain = FLAC__metadata_chain_new();
    if (chain != nullptr && FLAC__metadata_chain_read (chain, file.getFullPathName().toRawUTF8()))
    {
        FLAC__Metadata_Iterator* it = FLAC__metadata_iterator_new();
        FLAC__metadata_iterator_init (it, chain);
        // The iterator starts on the first block, so the body runs before the first advance, and
        // the loop ends when there is no next block.
        do
        {
            const auto* block = FLAC__metadata_iterator_get_block (it);
            if (block->type == FLAC__METADATA_TYPE_PICTURE)
                ++metadata.flacPictures;
            else if (block->type == FLAC__METADATA_TYPE_VORBIS_COMMENT)
                for (FLAC__uint32 i = 0; i < block->data.vorbis_comment.num_comments; ++i)
                {
                    const auto& entry = block->data.vorbis_comment.comments[i];
                    // The field name is everything before the first '=', or the whole entry when
                    // it has none; names are stored upper-cased and once each, so "Mood" and
                    // "MOOD" make one item.
                    const auto field =
                        volantra::textFromBytes (reinterpret_cast<const char*> (entry.entry), entry.length)
                            .upToFirstOccurrenceOf ("=", false, false);
                    if (!hasTextField (field))
                        metadata.flacFieldsWithoutText.addIfNotAlreadyThere (field.toUpperCase());
                }
        } while (FLAC__metadata_iterator_next (it));
        FLAC__metadata_iterator_delete (it);
    }
    if (chain != nullptr)
        FLAC__metadata_chain_delete (chain);
}
// The texts of an AIFF COMT chunk (count, then time stamp, marker, length and text each), joined.
juce::String commentsOf (const MetadataChunk& chunk)
{
    const auto* p = static_cast<const unsigned char*> (chunk.data.getData());
    const size_t size = chunk.data.getSize();
    if (size < 2)
        return {};
    juce::StringArray texts;
    // A big-endian 16-bit count, then per comment an 8-byte header whose last two bytes are the
    // text's length. Example: a 20-byte chunk with count 1 and length 5 reads the text at bytes 10
    // to 14; a header or text that runs past the end stops the loop.
    const int count = p[0] << 8 | p[1];
    size_t at = 2;
    for (int i = 0; i < count && at + 8 <= size; ++i)
    {
        const size_t length = (size_t)(p[at + 6] << 8 | p[at + 7]);
        at += 8;
        if (at + length > size)
            break;
        texts.add (volantra::textFromBytes (reinterpret_cast<const char*> (p + at), length).trimEnd());
        // A text of odd length is followed by a pad byte: length 5 advances 6.
        at += length + (length & 1);
    }
    return texts.joinIntoString ("\n");
}
} // namespace

FileMetadata readMetadata (const juce::File& file)
{
    FileMetadata metadata;
    SF_INFO info{};
    // A file libsndfile cannot open yields the default metadata: no bext, no chunks, no strings.
    SNDFILE* sf = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);
    if (sf == nullptr)
        return metadata;

    // WAVEX and RF64 count as WAV, so their chunks are not reported lost when the output is WAV.
    const int container = info.format & SF_FORMAT_TYPEMASK;
    if (container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX || container == SF_FORMAT_RF64)
        metadata.chunkFormat = FileFormat::wav;
    else if (container == SF_FORMAT_AIFF)
        metadata.chunkFormat = FileFormat::aiff;
    metadata.hasFlacMetadata = container == SF_FORMAT_FLAC;

    BroadcastInfo bext{};
    // The whole variable-size struct is stored as bytes, including its 16384-byte coding-history
    // room, so bextVersionOf can later check the size before casting.
    if (sf_command (sf, SFC_GET_BROADCAST_INFO, &bext, (int)sizeof (bext)) == SF_TRUE)
    {
        metadata.hasBext = true;
        metadata.bext.replaceAll (&bext, sizeof (bext));
    }

    if (metadata.chunkFormat.has_value())
    {
        // A damaged header can declare a chunk of up to 4 GiB that the file does not hold: libsndfile
        // then hands over what there is padded with zeros. Such a chunk is not carried to the render.
        const auto fileBytes = (juce::uint64)std::max<juce::int64> (0, file.getSize());
        for (auto* it = sf_get_chunk_iterator (sf, nullptr); it != nullptr; it = sf_next_chunk_iterator (it))
        {
            SF_CHUNK_INFO chunk{};
            // A chunk whose size cannot be read, or that declares more bytes than the whole file
            // holds, is skipped.
            if (sf_get_chunk_size (it, &chunk) != SF_ERR_NO_ERROR || (juce::uint64)chunk.datalen > fileBytes)
                continue;
            const auto length = chunk.datalen;
            // The id comes with the data only: one byte is read first, so that the audio's own chunk
            // (as large as the recording) is never read into memory.
            char firstByte = 0;
            chunk.data = &firstByte;
            chunk.datalen = 1;
            if (sf_get_chunk_data (it, &chunk) != SF_ERR_NO_ERROR)
                continue;
            // The id is cut to at most four characters; a shorter id, or one of the structural
            // ids, is skipped before any large buffer is made.
            const auto id = juce::String (chunk.id, std::min<size_t> (chunk.id_size, 4));
            if (id.length() != 4 || isStructural (id))
                continue;
            // The buffer is zero-filled at the declared length; the second read fetches the whole
            // chunk, and a failure drops it.
            juce::MemoryBlock data (length, true);
            chunk.data = data.getData();
            chunk.datalen = length;
            if (sf_get_chunk_data (it, &chunk) != SF_ERR_NO_ERROR)
                continue;
            metadata.chunks.push_back ({id, std::move (data)});
        }
    }

    if (metadata.hasFlacMetadata)
        readFlacFields (file, metadata);

    // Each SF_STR_* type from first to last is asked for; types the file lacks come back null and
    // are skipped.
    for (int type = SF_STR_FIRST; type <= SF_STR_LAST; ++type)
        if (const char* text = sf_get_string (sf, type))
            metadata.strings.emplace_back (type, volantra::textFromBytes (text, std::strlen (text)));
    sf_close (sf);

    // libsndfile does not read an AIFF's comments (COMT) as text: their text becomes the comment.
    const bool hasComment = std::any_of (metadata.strings.begin(), metadata.strings.end(),
                                         [] (const auto& s) { return s.first == SF_STR_COMMENT; });
    for (const auto& chunk : metadata.chunks)
        if (chunk.id == "COMT" && !hasComment)
            if (const auto text = commentsOf (chunk); text.isNotEmpty())
                metadata.strings.emplace_back (SF_STR_COMMENT, text);
    return metadata;
}

int bextVersionOf (const FileMetadata& metadata)
{
    // -1 when there is no bext or the stored block is shorter than the struct, so the cast below
    // only reads a complete struct.
    if (!metadata.hasBext || metadata.bext.getSize() < sizeof (BroadcastInfo))
        return -1;
    return static_cast<const BroadcastInfo*> (metadata.bext.getData())->version;
}

std::optional<BextLoudness> bextLoudnessOf (const FileMetadata& metadata)
{
    // Versions 0 and 1 carry no loudness fields, and -1 (no bext) is also under 2.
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
    // Example: -23.456 gives -2345.6, rounded to -2346; 400.0 gives 40000, clamped to 32766; an
    // infinite value or NaN gives bextNotMeasured.
    const double hundredths = std::round (100.0 * value);
    // 0x7FFF itself means "not measured"; a value beyond the field is clamped short of it.
    return (juce::int16)juce::jlimit (-32768.0, 32766.0, hundredths);
}

juce::StringArray metadataNotKept (const FileMetadata& metadata, FileFormat format, bool writesBext)
{
    juce::StringArray lost;
    // An output that writes no bext loses the whole chunk, reported as one item.
    if (metadata.hasBext && !writesBext)
        lost.add ("bext chunk (broadcast description, originator, time reference, UMID, coding history)");
    // Chunks are lost only when the output container differs from theirs; a text chunk is excused
    // when libsndfile read any string, since those strings travel. Repeated ids collapse to one
    // item.
    if (metadata.chunkFormat.has_value() && *metadata.chunkFormat != format)
        for (const auto& chunk : metadata.chunks)
            if (!(isTextChunk (chunk) && !metadata.strings.empty()))
                lost.addIfNotAlreadyThere (nameOfChunk (chunk));
    // A FLAC output keeps fields and pictures through copyFlacMetadata; any other format lists
    // each unmapped field and the picture count.
    if (format != FileFormat::flac)
    {
        for (const auto& field : metadata.flacFieldsWithoutText)
            lost.add ("FLAC comment " + field);
        if (metadata.flacPictures > 0)
            lost.add ("FLAC pictures (" + juce::String (metadata.flacPictures) + ")");
    }
    return lost;
}

juce::String copyFlacMetadata (const juce::File& source, const juce::File& destination)
{
    FLAC__Metadata_Chain* from = FLAC__metadata_chain_new();
    FLAC__Metadata_Chain* to = FLAC__metadata_chain_new();
    juce::String error;
    // Both chains must read, so destination has to be a completed FLAC file already.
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
            // Deleting with padding replacement turns each removed block into padding and steps
            // the iterator back, so the following next() visits the block after the deleted one.
            if (type == FLAC__METADATA_TYPE_VORBIS_COMMENT || type == FLAC__METADATA_TYPE_PICTURE)
                FLAC__metadata_iterator_delete_block (it, true);
        } while (FLAC__metadata_iterator_next (it));

        // After the first loop it sits on the destination's last block; each insertion moves it
        // onto the new block, so the source's comments and pictures are appended in the source's
        // order.
        FLAC__Metadata_Iterator* read = FLAC__metadata_iterator_new();
        FLAC__metadata_iterator_init (read, from);
        do
        {
            const auto type = FLAC__metadata_iterator_get_block_type (read);
            if (type != FLAC__METADATA_TYPE_VORBIS_COMMENT && type != FLAC__METADATA_TYPE_PICTURE)
                continue;
            FLAC__StreamMetadata* copy = FLAC__metadata_object_clone (FLAC__metadata_iterator_get_block (read));
            // A block that fails to insert is freed here, since the chain takes ownership only on
            // success; the loop then stops with the error.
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
            // Sorting gathers the padding into one block at the end, and writing with padding
            // allowed lets libFLAC rewrite only the metadata when it fits.
            FLAC__metadata_chain_sort_padding (to);
            if (!FLAC__metadata_chain_write (to, true, false))
                error = "cannot write the FLAC metadata";
        }
    }
    // Both chains are freed on every path; an empty error means success.
    if (from != nullptr)
        FLAC__metadata_chain_delete (from);
    if (to != nullptr)
        FLAC__metadata_chain_delete (to);
    return error;
}
} // namespace volantra
