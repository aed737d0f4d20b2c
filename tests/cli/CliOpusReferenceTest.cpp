// Ogg Opus sources measured against ffmpeg's ebur128 filter: the decoded audio, with the OpusHead
// output gain applied as RFC 7845 asks, must read the same integrated loudness within 0.1 LU.
#include "support/CliRunner.h"
#include "support/Workspace.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
using clirunner::runCli;
using clirunner::runShell;

double ffmpegIntegrated (const juce::File& folder, const juce::String& name)
{
    const auto r =
        runShell ("ffmpeg -nostdin -hide_banner -nostats -i " + name + " -af ebur128 -f null -", folder);
    const auto summary = (r.out + r.err).fromLastOccurrenceOf ("Integrated loudness:", false, false);
    return summary.fromFirstOccurrenceOf ("I:", false, false).trim().getDoubleValue();
}

// Sets the OpusHead output gain (Q7.8 dB, bytes 16-17 of the header packet) and the page's CRC.
void setOutputGain (const juce::File& file, int q78)
{
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    auto* d = static_cast<unsigned char*> (bytes.getData());
    const auto size = bytes.getSize();
    size_t head = 0;
    while (head + 8 < size && std::memcmp (d + head, "OpusHead", 8) != 0)
        ++head;
    ASSERT_LT (head + 18, size);
    d[head + 16] = (unsigned char)(q78 & 0xff);
    d[head + 17] = (unsigned char)((q78 >> 8) & 0xff);
    // The first page holds the header: its CRC (Ogg's polynomial 0x04C11DB7, no reflection).
    const size_t segments = d[26];
    size_t end = 27 + segments;
    for (size_t i = 0; i < segments; ++i)
        end += d[27 + i];
    std::memset (d + 22, 0, 4);
    juce::uint32 crc = 0;
    for (size_t i = 0; i < end; ++i)
    {
        crc ^= (juce::uint32)d[i] << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    for (int i = 0; i < 4; ++i)
        d[22 + i] = (unsigned char)(crc >> (8 * i));
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), size));
}
} // namespace

TEST (CliOpusReference, IntegratedLoudnessAgreesWithFfmpeg)
{
    Workspace w;
    ASSERT_EQ (runShell ("sox -n -r 48000 -c 2 t.wav synth 10 sine 440 sine 1000 vol 0.3 && "
                         "ffmpeg -nostdin -v error -i t.wav -c:a libopus plain.opus && cp plain.opus quieter.opus",
                         w.folder)
                   .exitCode,
               0);
    setOutputGain (w.file ("quieter.opus"), -6 * 256); // -6 dB
    const auto json = juce::JSON::parse (runCli ("analyze --json plain.opus quieter.opus", w.folder).out);
    ASSERT_EQ (json.size(), 2);
    EXPECT_NEAR ((double)json[0]["integrated_lufs"], ffmpegIntegrated (w.folder, "plain.opus"), 0.1);
    EXPECT_NEAR ((double)json[1]["integrated_lufs"], ffmpegIntegrated (w.folder, "quieter.opus"), 0.1);
    EXPECT_NEAR ((double)json[0]["integrated_lufs"] - (double)json[1]["integrated_lufs"], 6.0, 0.05);

    // A render of an Opus source is a 32-bit float WAV.
    const auto r = runCli ("render plain.opus --output-dir . --json", w.folder);
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_TRUE (w.file ("plain.wav").existsAsFile());
    EXPECT_EQ ((juce::String)juce::JSON::parse (r.out)["output_format"]["sample_format"], "32-bit float");
}
