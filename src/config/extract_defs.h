// Extracts of the settings file: the [Extract] section, its methods,
// separators and filters. Used while the plug-in initialises; no state, any
// thread.
#pragma once

#include <string>
#include <vector>

#include "config/config.h"

namespace crateview {

// True when the raw file holds an "[Extract]" header line (trimmed, any case
// of A-Z). Reads files of 1 byte to 4 MiB: UTF-16LE with a byte-order mark,
// else bytes one by one after an optional UTF-8 byte-order mark.
bool HasExtractSection(const std::u16string& file);

// Trimmed and folded method name; anything else kManifestValue.
ExtractMethod ParseExtractMethod(const std::u16string& text);
// Trimmed and folded separator name ("comma", "tab", ...); empty text gives a
// blank, any other text its first character.
char16_t ParseSeparator(const std::u16string& text);
// Appends the values of "ext:"/"extension:" terms to `def.extensions` and of
// "format:"/"fmt:" terms to `def.formats`; terms are separated by white space
// or ';', values by '|'.
void ParseFilter(const std::u16string& text, ExtractDef& def);

// Appends the extracts defined in the [Extract] section of `file`, in number
// order; incomplete definitions are skipped.
void ReadExtractSection(const std::u16string& file, std::vector<ExtractDef>& extracts);

}  // namespace crateview
