#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// Text that comes from outside (files, sessions, tags) as bytes of unknown quality. JUCE 7.0.5 trusts
// its input here: String::fromUTF8 writes past its buffer on some invalid sequences, and the XML
// parser can loop for ever on invalid UTF-8 or on a processing instruction inside an element.
namespace volantra
{
// The bytes as text: UTF-8 when they are valid UTF-8, otherwise Latin-1 (what older tools wrote into
// WAV and AIFF text chunks), so nothing is lost and no invalid sequence reaches JUCE's decoder.
// Reading stops at the first zero byte.
juce::String textFromBytes (const char* bytes, size_t size);

// The element the text holds, or nothing when the text is not a document these files ever contain:
// not valid UTF-8, a document type declaration (whose entities could expand to anything), or a
// processing instruction anywhere but a leading XML declaration. External references are never
// followed.
std::unique_ptr<juce::XmlElement> parseUntrustedXml (const char* bytes, size_t size);
} // namespace volantra
