#include "Csv.h"

#include <string>

namespace volantra::cli::csv
{
juce::String field (const juce::String& value)
{
    const bool needsQuotes = value.containsAnyOf (",\"\r\n") || value.startsWithChar (' ') ||
                             value.endsWithChar (' ') || value.startsWithChar ('\t') || value.endsWithChar ('\t');
    if (!needsQuotes)
        return value;
    // Built byte by byte: JUCE's replace copies the whole text for each quote it doubles.
    std::string quoted = "\"";
    for (const char* p = value.toRawUTF8(); *p != 0; ++p)
    {
        if (*p == '"')
            quoted += '"';
        quoted += *p;
    }
    quoted += '"';
    return juce::String::fromUTF8 (quoted.data(), (int)quoted.size());
}

juce::String row (const Row& fields)
{
    // A lone empty field would be a blank line, which readers skip.
    if (fields.size() == 1 && fields.front().isEmpty())
        return "\"\"\r\n";
    juce::StringArray quoted;
    for (const auto& f : fields)
        quoted.add (field (f));
    return quoted.joinIntoString (",") + "\r\n";
}

bool parse (const juce::String& text, std::vector<Row>& rows, juce::String& error)
{
    // Walked as UTF-8 bytes, a field gathered in a std::string: every delimiter is ASCII, so a split
    // never falls inside a character, and a long field (a damaged report whose quote never closes
    // holds the rest of the file in one) costs its length, not its length squared.
    rows.clear();
    Row current;
    std::string value;
    bool quoted = false;     // inside a quoted field
    bool wasQuoted = false;  // the current field was quoted and its closing quote seen
    bool rowStarted = false; // anything seen on this row
    int line = 1;
    int quoteLine = 1; // where the open quote began

    const auto endField = [&]
    {
        current.push_back (juce::String::fromUTF8 (value.data(), (int)value.size()));
        value.clear();
        wasQuoted = false;
    };
    const auto endRow = [&]
    {
        endField();
        rows.push_back (std::move (current));
        current.clear();
        rowStarted = false;
    };

    const char* p = text.toRawUTF8();
    const char* const end = p + text.getNumBytesAsUTF8();
    while (p < end)
    {
        const char c = *p++;
        const char next = p < end ? *p : '\0';
        if (quoted)
        {
            if (c == '"')
            {
                if (next == '"')
                {
                    value += '"';
                    ++p;
                }
                else
                {
                    quoted = false;
                    wasQuoted = true;
                }
            }
            else
            {
                if (c == '\n')
                    ++line;
                value += c;
            }
            continue;
        }
        if (c == '\r' && next == '\n')
            continue; // the LF ends the row
        if (c == '\n')
        {
            if (rowStarted || wasQuoted)
                endRow(); // blank lines hold no row
            ++line;
            continue;
        }
        rowStarted = true;
        if (c == ',')
            endField();
        else if (wasQuoted)
        {
            error = "line " + juce::String (line) + ": text after a closing quote";
            return false;
        }
        else if (c == '"' && value.empty())
        {
            quoted = true;
            quoteLine = line;
            wasQuoted = false;
        }
        else
            value += c;
    }
    if (quoted)
    {
        error = "line " + juce::String (quoteLine) + ": a quote is never closed";
        return false;
    }
    if (rowStarted || wasQuoted)
        endRow();
    return true;
}
} // namespace volantra::cli::csv
