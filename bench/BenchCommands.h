#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

// Runs a shell command and returns its wall-clock time in seconds; a failure is said on stderr.
inline double timeCommand (const juce::String& command)
{
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system (command.toRawUTF8());
    const double elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    if (status != 0)
        std::fprintf (stderr, "command failed (%d): %s\n", status, command.toRawUTF8());
    return elapsed;
}

// ffmpeg's two-pass loudnorm, the usual script-based way to normalise a file: pass 1 measures, pass 2
// applies the measured values (linear mode when possible) and writes 24-bit 48 kHz WAV. Returns a
// bash command line that normalises input to output (both relative to folder).
inline juce::String ffmpegTwoPassCommand (const juce::String& folder, const juce::String& input,
                                          const juce::String& output, double targetLufs, double ceilingDbtp)
{
    const auto targets = "I=" + juce::String (targetLufs) + ":TP=" + juce::String (ceilingDbtp) + ":LRA=20";
    const auto measured = output + ".pass1.txt";
    const auto script =
        "set -e; cd '" + folder + "'; ffmpeg -hide_banner -nostats -y -i '" + input + "' -af loudnorm=" + targets +
        ":print_format=json -f null - 2> '" + measured + "'; mi=$(grep input_i '" + measured +
        "' | tr -dc '0-9.-'); mtp=$(grep input_tp '" + measured + "' | tr -dc '0-9.-'); mlra=$(grep input_lra '" +
        measured + "' | tr -dc '0-9.-'); mth=$(grep input_thresh '" + measured +
        "' | tr -dc '0-9.-'); off=$(grep target_offset '" + measured +
        "' | tr -dc '0-9.-'); ffmpeg -hide_banner -nostats -loglevel error -y -i '" + input +
        "' -af loudnorm=" + targets +
        ":measured_I=$mi:measured_TP=$mtp:measured_LRA=$mlra:measured_thresh=$mth:offset=$off:linear=true -ar 48000 "
        "-c:a pcm_s24le '" +
        output + "'";
    return "bash -c \"" + script.replace ("\"", "\\\"").replace ("$", "\\$") + "\"";
}
