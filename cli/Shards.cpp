/*
 * Parses the I/N slice argument and maps each relative path to a slice by taking a 64-bit FNV-1a
 * hash of its UTF-8 bytes modulo N. The same hash over the concatenated, NUL-terminated paths
 * fingerprints a whole list.
 */
#include "Shards.h"

#include <string>

namespace volantra::cli
{
std::optional<Shard> parseShard (const juce::String& text, juce::String& error)
{
    // At most nine digits keeps getIntValue within int: 999999999 fits, but ten digits could
    // overflow.
    const auto isNumber = [] (const juce::String& s)
    { return s.isNotEmpty() && s.length() <= 9 && s.containsOnly ("0123456789"); };
    const auto indexText = text.upToFirstOccurrenceOf ("/", false, false).trim();
    const auto countText = text.fromFirstOccurrenceOf ("/", false, false).trim();
    // "1/2/3" is refused because its count text "2/3" is not all digits.
    if (!text.contains ("/") || !isNumber (indexText) || !isNumber (countText))
    {
        error = "--shard takes I/N, the slice I (from 0) of N (got " + text + ")";
        return std::nullopt;
    }
    Shard shard{indexText.getIntValue(), countText.getIntValue()};
    // Example: "3/2" and "0/0" both pass the digit test and are refused here.
    if (shard.count < 1 || shard.index >= shard.count)
    {
        error = "--shard " + text + ": N must be at least 1 and I from 0 to N-1";
        return std::nullopt;
    }
    return shard;
}

std::uint64_t fnv1a64 (const void* bytes, size_t length) noexcept
{
    constexpr std::uint64_t offsetBasis = 0xcbf29ce484222325ull;
    constexpr std::uint64_t prime = 0x100000001b3ull;
    std::uint64_t hash = offsetBasis;
    const auto* p = static_cast<const unsigned char*> (bytes);
    for (size_t i = 0; i < length; ++i)
    {
        hash ^= p[i];
        hash *= prime;
    }
    return hash;
}

std::uint64_t pathHash (const juce::String& relativePath)
{
    const auto utf8 = relativePath.toStdString();
    return fnv1a64 (utf8.data(), utf8.size());
}

int shardOf (const juce::String& relativePath, int count)
{
    // The count is clamped to at least 1, so a zero count puts every path in slice 0 instead of
    // dividing by zero.
    return (int)(pathHash (relativePath) % (std::uint64_t)std::max (1, count));
}

juce::String listFingerprint (const juce::StringArray& relativePaths)
{
    // Each path ends in a NUL, which no path holds, so that ("ab", "c") and ("a", "bc") differ.
    std::string joined;
    for (const auto& path : relativePaths)
    {
        joined += path.toStdString();
        joined += '\0';
    }
    // Padding with zeros makes every fingerprint exactly 16 digits, even when the hash has leading
    // zero digits.
    return juce::String::toHexString ((juce::int64)fnv1a64 (joined.data(), joined.size())).paddedLeft ('0', 16);
}
} // namespace volantra::cli
