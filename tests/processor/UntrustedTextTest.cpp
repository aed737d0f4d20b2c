/*
 * Checks the two guards for bytes that come from outside the program. textFromBytes turns a byte
 * range into a juce::String: valid UTF-8 is decoded, anything else is read one byte per Latin-1
 * character, and reading stops at a zero byte. parseUntrustedXml accepts a single element,
 * optionally after a byte-order mark and an XML declaration, and returns null for every other
 * document in the table. Each case runs under SCOPED_TRACE so that a failure names it.
 */
#include "processor/UntrustedText.h"

#include <gtest/gtest.h>

#include <string>

TEST (UntrustedText, BytesBecomeTextWithoutReachingJucesDecoderWhenInvalid)
{
    struct Case
    {
        const char* catches;
        std::string bytes;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {"plain ASCII", "Volantra", L"Volantra"},
        {"valid UTF-8 is decoded", "caf\xC3\xA9 \xE2\x82\xAC", L"caf\u00E9 \u20AC"},
        {"a lone Latin-1 byte reads as Latin-1", "caf\xE9", L"caf\u00E9"},
        {"a truncated sequence at the end", "ab\xE2\x82", L"ab\u00E2\u0082"},
        // Lead bytes announcing more continuation bytes than follow made JUCE write past its buffer.
        {"lead bytes with too few continuation bytes", "\xF8\x88\x80\x80\x80z\xFC",
         L"\u00F8\u0088\u0080\u0080\u0080z\u00FC"},
        {"reading stops at a zero byte", std::string ("ab\0cd", 5), L"ab"},
        {"nothing", "", L""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.catches);
        // The expected strings are wide literals, so the comparison shows the exact code points.
        // For example, the lone byte after "caf" must come back as U+00E9.
        EXPECT_EQ (volantra::textFromBytes (c.bytes.data(), c.bytes.size()), juce::String (c.expected));
    }
    // A null pointer with a nonzero length must give the empty string and must not be read.
    EXPECT_EQ (volantra::textFromBytes (nullptr, 4), juce::String());
}

TEST (UntrustedText, OnlyDocumentsOfTheFormTheseFilesHaveAreParsed)
{
    struct Case
    {
        const char* catches;
        std::string text;
        bool parses;
    };
    const Case cases[] = {
        {"an element", "<A x=\"1\"/>", true},
        {"a leading declaration", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<A x=\"1\"/>", true},
        {"a byte-order mark, then the declaration", "\xEF\xBB\xBF<?xml version=\"1.0\"?><A x=\"1\"/>", true},
        {"a comment and text inside the element", "<A x=\"1\"><!-- note --> text</A>", true},
        {"an unterminated declaration", "<?xml version=\"1.0\" <A x=\"1\"/>", false},
        // Each of these left JUCE 7.0.5's parser looping for ever.
        {"a processing instruction inside the element, then text", "<A><?xml version=\"2.0\"?>\n\n4Mea<\nM</A>", false},
        {"invalid UTF-8", "<A x=\"\xC3\"/>", false},
        {"a document type (its entities could expand to anything)",
         "<!DOCTYPE A [<!ENTITY e \"&#60;?p?>t\">]><A>&e;</A>", false},
        {"nothing", "", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.catches);
        const auto xml = volantra::parseUntrustedXml (c.text.data(), c.text.size());
        EXPECT_EQ (xml != nullptr, c.parses);
        // Only accepted documents are looked at further. Reading attribute x back as 1 shows that
        // the parsed tree holds the element that was written, not an empty or partial one.
        if (xml != nullptr)
        {
            EXPECT_EQ (xml->getIntAttribute ("x"), 1);
        }
    }
}
