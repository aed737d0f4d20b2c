#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// Comma-separated values as RFC 4180 has them: a field holding a comma, a double quote, a line break
// or leading/trailing spaces is quoted, a quote inside doubled; lines end in CRLF. The reader takes
// LF or CRLF line ends and quoted fields over several lines.
namespace volantra::cli::csv
{
using Row = std::vector<juce::String>;

juce::String field (const juce::String& value);
juce::String row (const Row& fields);

// The rows of a whole text; false (and error says where) for a quote that is never closed or text
// after a closing quote.
bool parse (const juce::String& text, std::vector<Row>& rows, juce::String& error);
} // namespace volantra::cli::csv
