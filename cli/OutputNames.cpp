/*
 * Builds the output path of one batch input, relative to the output folder, and checks a --name
 * template before any work. Without a template the name keeps the input's folder and stem. With
 * one, each of the four fields is replaced and stray separators are collapsed. In both cases the
 * format's extension ends the name, with --suffix just before it.
 */
#include "OutputNames.h"

namespace volantra::cli
{
namespace
{
const char* const templateFields[] = {"{stem}", "{dir}", "{ext}", "{preset}"};

juce::String withoutDot (const juce::String& extension)
{
    return extension.startsWithChar ('.') ? extension.substring (1) : extension;
}
} // namespace

juce::String checkNameTemplate (const std::string& nameTemplate)
{
    juce::String rest (nameTemplate);
    if (rest.trim().isEmpty())
        return "--name needs a template, such as {dir}/{stem}-R128";
    if (rest.startsWithChar ('/'))
        return "--name must give a path inside the output folder, not " + rest;
    // Removing every known field leaves a brace only where the template names something else, so
    // "{stem}-{date}" leaves "-{date}" and is refused.
    for (const auto* field : templateFields)
        rest = rest.replace (field, "");
    if (rest.containsAnyOf ("{}"))
        return "--name knows {stem}, {dir}, {ext} and {preset} only (got " + juce::String (nameTemplate) + ")";
    return {};
}

juce::String outputRelativeName (const BatchInput& input, const NamingOptions& naming, FileFormat format)
{
    const auto extension = extensionOf (format); // with its dot
    const auto slash = input.relativePath.lastIndexOfChar ('/');
    const auto dir = slash < 0 ? juce::String() : input.relativePath.substring (0, slash);
    const auto fileName = input.relativePath.substring (slash + 1);
    // A file name whose only dot leads it, such as ".wav", keeps the whole file name as its stem.
    const auto stem = fileName.upToLastOccurrenceOf (".", false, false).isEmpty()
                          ? fileName
                          : fileName.upToLastOccurrenceOf (".", false, false);

    juce::String name;
    if (naming.nameTemplate.empty())
        name = (dir.isEmpty() ? juce::String() : dir + "/") + stem;
    else
        name = juce::String (naming.nameTemplate)
                   .replace ("{stem}", stem)
                   .replace ("{dir}", dir)
                   .replace ("{ext}", withoutDot (extension))
                   .replace ("{preset}", juce::String (naming.presetName));
    // An empty {dir} leaves a leading or doubled separator behind.
    while (name.contains ("//"))
        name = name.replace ("//", "/");
    name = name.trimCharactersAtStart ("/");

    // The format's extension ends the name, the suffix just before it.
    if (name.endsWithIgnoreCase (extension))
        name = name.dropLastCharacters (extension.length());
    return name + juce::String (naming.suffix) + extension;
}
} // namespace volantra::cli
