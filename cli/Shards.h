#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

// Deterministic slices of an input list, so that a scheduler can spread one library over machines:
// a file's slice depends only on its path relative to the folder it was found in, never on the
// machine, the run, the order of the list or the number of files.
namespace volantra::cli
{
struct Shard
{
    int index = 0; // 0 .. count - 1, as Kubernetes' JOB_COMPLETION_INDEX counts
    int count = 1;
};

// "I/N" with 0 <= I < N; otherwise none, and error says what is wrong.
std::optional<Shard> parseShard (const juce::String& text, juce::String& error);

// FNV-1a, 64 bits, of bytes.
std::uint64_t fnv1a64 (const void* bytes, size_t length) noexcept;

// The hash of a relative path (folders separated by '/') as it is compared across machines: that of
// its UTF-8 bytes.
std::uint64_t pathHash (const juce::String& relativePath);

// The slice (0 .. count - 1) a file belongs to.
int shardOf (const juce::String& relativePath, int count);

// A fingerprint of a whole input list (relative paths in order), so that reports of different lists
// are never merged as if they were slices of one: 16 hexadecimal digits.
juce::String listFingerprint (const juce::StringArray& relativePaths);
} // namespace volantra::cli
