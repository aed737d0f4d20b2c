/*
 * Turns outside bytes into JUCE text or XML only after its own checks. Text is decoded as UTF-8
 * when it validates and otherwise byte by byte as Latin-1. XML is parsed only when it is valid
 * UTF-8 with no document type declaration and no processing instruction after an optional leading
 * declaration.
 */
#include "UntrustedText.h"

#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

namespace volantra
{
juce::String textFromBytes (const char* bytes, size_t size)
{
    if (bytes == nullptr)
        return {};
    // The size is cut at the first zero byte within size, so a zero-padded buffer yields only the
    // text before the padding.
    size = strnlen (bytes, size);
    if (size == 0)
        return {};
    // The validity check takes an int length, so a longer buffer goes to the Latin-1 branch.
    if (size <= (size_t)std::numeric_limits<int>::max() && juce::CharPointer_UTF8::isValidString (bytes, (int)size))
        return juce::String::fromUTF8 (bytes, (int)size);

    // One extra zero element ends the UTF-32 string, and each byte becomes the code point of the
    // same value, as 0xE9 becomes U+00E9.
    std::vector<juce::juce_wchar> wide (size + 1, 0);
    for (size_t i = 0; i < size; ++i)
        wide[i] = (juce::juce_wchar) (unsigned char)bytes[i];
    return juce::String (juce::CharPointer_UTF32 (wide.data()));
}

std::unique_ptr<juce::XmlElement> parseUntrustedXml (const char* bytes, size_t size)
{
    // The size limit is checked before the casts to int below.
    if (bytes == nullptr || size == 0 || size > (size_t)std::numeric_limits<int>::max())
        return nullptr;
    size = strnlen (bytes, size);
    if (!juce::CharPointer_UTF8::isValidString (bytes, (int)size))
        return nullptr;

    std::string_view text (bytes, size);
    // A byte-order mark is allowed before the declaration, as JUCE's own file reading allows it.
    if (text.substr (0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix (3);
    auto start = text.find_first_not_of (" \t\r\n");
    if (start != std::string_view::npos && text.compare (start, 5, "<?xml") == 0)
    {
        // A declaration without its closing ?> rejects the whole text.
        const auto declarationEnd = text.find ("?>", start);
        if (declarationEnd == std::string_view::npos)
            return nullptr;
        start = declarationEnd + 2;
    }
    // Text that is all whitespace leaves rest empty, so the checks pass and the parser receives
    // that text.
    const auto rest = start == std::string_view::npos ? std::string_view{} : text.substr (start);
    if (rest.find ("<?") != std::string_view::npos || rest.find ("<!DOCTYPE") != std::string_view::npos)
        return nullptr;

    // Parsed from text: with no input source, the parser cannot follow external references.
    return juce::XmlDocument::parse (juce::String::fromUTF8 (text.data(), (int)text.size()));
}
} // namespace volantra
