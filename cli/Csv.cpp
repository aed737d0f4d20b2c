#include "Csv.h"

namespace volantra::cli::csv
{
juce::String field (const juce::String& value)
{
    const bool needsQuotes = value.containsAnyOf (",\"\r\n") || value.startsWithChar (' ') ||
                             value.endsWithChar (' ') || value.startsWithChar ('\t') || value.endsWithChar ('\t');
    return needsQuotes ? "\"" + value.replace ("\"", "\"\"") + "\"" : value;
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
    rows.clear();
    Row current;
    juce::String value;
    bool quoted = false;     // inside a quoted field
    bool wasQuoted = false;  // the current field was quoted and its closing quote seen
    bool rowStarted = false; // anything seen on this row
    int line = 1;

    const auto endField = [&]
    {
        current.push_back (value);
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

    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (quoted)
        {
            if (c == '"')
            {
                if (*p == '"')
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
                value += juce::String::charToString (c);
            }
            continue;
        }
        if (c == '\r' && *p == '\n')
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
        else if (c == '"' && value.isEmpty())
        {
            quoted = true;
            wasQuoted = false;
        }
        else
            value += juce::String::charToString (c);
    }
    if (quoted)
    {
        error = "line " + juce::String (line) + ": a quote is never closed";
        return false;
    }
    if (rowStarted || wasQuoted)
        endRow();
    return true;
}
} // namespace volantra::cli::csv
