/*
 * Writes gain tags into FLAC, Ogg Vorbis, Ogg Opus and MP3 files through TagLib. writeGainTags
 * copies the file to a hidden temporary beside it and edits the copy's tags: it removes the listed
 * fields, then sets each given field. It then replaces the original with the copy, so a failed tag
 * write leaves the original untouched. tagFormatFor maps a container name to Xiph comments or
 * ID3v2 user text frames.
 */
#include "GainTags.h"

#include "standalone/FileWriting.h"

#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

#include <cstdio>

namespace volantra::cli
{
namespace
{
TagLib::String toTagLib (const juce::String& s)
{
    return TagLib::String (s.toRawUTF8(), TagLib::String::UTF8);
}

void setXiph (TagLib::Ogg::XiphComment& comment, const std::vector<GainTag>& tags, const juce::StringArray& remove)
{
    for (const auto& field : remove)
        comment.removeFields (toTagLib (field));
    // With replace true, earlier values of the field are cleared, so each tag ends up with one
    // value.
    for (const auto& tag : tags)
        comment.addField (toTagLib (tag.field), toTagLib (tag.value), true);
}

void setId3 (TagLib::ID3v2::Tag& id3, const std::vector<GainTag>& tags, const juce::StringArray& remove)
{
    auto drop = [&] (const juce::String& description)
    {
        // find returns one matching frame at a time, so the loop removes every frame with that
        // description, duplicates included.
        while (auto* frame = TagLib::ID3v2::UserTextIdentificationFrame::find (&id3, toTagLib (description)))
            id3.removeFrame (frame);
    };
    for (const auto& field : remove)
        drop (field);
    for (const auto& tag : tags)
    {
        drop (tag.field);
        // Once added, the frame belongs to the tag, which deletes it with the tag.
        auto* frame = new TagLib::ID3v2::UserTextIdentificationFrame (TagLib::String::UTF8);
        frame->setDescription (toTagLib (tag.field));
        frame->setText (toTagLib (tag.value));
        id3.addFrame (frame);
    }
}

bool tagCopy (const juce::File& copy, TagFormat format, const std::vector<GainTag>& tags,
              const juce::StringArray& remove)
{
    const auto path = copy.getFullPathName().toRawUTF8();
    switch (format)
    {
        case TagFormat::flac:
        {
            // The false argument skips reading audio properties, since only the tags are needed;
            // xiphComment(true) creates the comment block when the file has none.
            TagLib::FLAC::File f (path, false);
            if (!f.isValid())
                return false;
            setXiph (*f.xiphComment (true), tags, remove);
            return f.save();
        }
        case TagFormat::oggVorbis:
        {
            TagLib::Ogg::Vorbis::File f (path, false);
            if (!f.isValid() || f.tag() == nullptr)
                return false;
            setXiph (*f.tag(), tags, remove);
            return f.save();
        }
        case TagFormat::opus:
        {
            TagLib::Ogg::Opus::File f (path, false);
            if (!f.isValid() || f.tag() == nullptr)
                return false;
            setXiph (*f.tag(), tags, remove);
            return f.save();
        }
        case TagFormat::mp3:
        {
            TagLib::MPEG::File f (path, false);
            if (!f.isValid())
                return false;
            setId3 (*f.ID3v2Tag (true), tags, remove);
            // Only the ID3v2 tag is saved; StripNone keeps any other tags the file holds.
            return f.save (TagLib::MPEG::File::ID3v2, TagLib::File::StripNone);
        }
        case TagFormat::none:
            break;
    }
    // TagFormat::none, or a file TagLib cannot open, gives false.
    return false;
}
} // namespace

TagFormat tagFormatFor (const juce::String& containerName)
{
    if (containerName == "FLAC")
        return TagFormat::flac;
    if (containerName == "Ogg Vorbis")
        return TagFormat::oggVorbis;
    if (containerName == "Ogg Opus")
        return TagFormat::opus;
    if (containerName == "MP3")
        return TagFormat::mp3;
    return TagFormat::none;
}

juce::String writeGainTags (const juce::File& file, TagFormat format, const std::vector<GainTag>& tags,
                            const juce::StringArray& remove)
{
    // The hidden temporary sits in the same folder as the file, so the final replace stays within
    // that folder.
    juce::TemporaryFile temp (file, juce::TemporaryFile::useHiddenFile);
    if (const auto problem = copyFileBytes (file, temp.getFile()); problem.isNotEmpty())
        return "cannot copy the file beside itself: " + problem;
    if (!tagCopy (temp.getFile(), format, tags, remove))
        return "the tags could not be written";
    return replaceFileWith (temp.getFile(), file);
}
} // namespace volantra::cli
