#include "support/FuzzInput.h"

#include "cli/GainTags.h"

// The files `volantra-cli tag` writes gain tags into (FLAC, Ogg Vorbis, Ogg Opus, MP3), whatever their
// content: the tags are written, or the file is left exactly as it was with a reason given.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using volantra::cli::TagFormat;
    fuzzing::FuzzInput in (data, size);
    const int choice = in.byte();
    const auto body = in.rest();
    const auto file = fuzzing::scratchFile (body.getData(), body.getSize(), "tagged");

    const TagFormat formats[] = {TagFormat::flac, TagFormat::oggVorbis, TagFormat::opus, TagFormat::mp3};
    const auto format = formats[choice % 4];
    const bool opus = format == TagFormat::opus;
    std::vector<volantra::cli::GainTag> tags;
    if (opus)
        tags = {{"R128_TRACK_GAIN", "-1234"}};
    else
        tags = {{"REPLAYGAIN_TRACK_GAIN", "-6.50 dB"}, {"REPLAYGAIN_TRACK_PEAK", "0.988553"}};
    const juce::StringArray remove{opus ? "REPLAYGAIN_TRACK_GAIN" : "R128_TRACK_GAIN"};

    const auto error = volantra::cli::writeGainTags (file, format, tags, remove);
    if (error.isNotEmpty())
    {
        juce::MemoryBlock after;
        file.loadFileAsData (after);
        fuzzing::check (after == body, "a file whose tags cannot be written is left as it was");
    }
    // Nothing of the copy stays beside the file.
    fuzzing::check (fuzzing::scratchFolder().findChildFiles (juce::File::findFiles, false).size() == 1,
                    "no temporary file is left beside the file");
    return 0;
}
