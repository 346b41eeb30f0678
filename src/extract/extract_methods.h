// The extract methods: from the decoded text of one entry (or the first bytes
// of a class file) to a column value. Stateless, they never fail; "no value"
// is an empty optional. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "model/scan_result.h"

namespace crateview {

// The text methods (manifest value, list, list count, properties key, regex).
// Any other method, and an empty text, give no value. The caller cuts the
// text of a regex extract to its size limit.
std::optional<FieldValue> EvaluateExtract(const ExtractDef& extract, const std::u16string& text);

// Items of a list attribute: at runs of white space when `separator` is a
// blank or a tab, else at every `separator`; each item trimmed, cut before
// its first ';' (and trimmed again) with `stripParameters`; empty items
// dropped. Quotes and brackets have no meaning.
std::vector<std::u16string> SplitList(const std::u16string& value, char16_t separator,
                                      bool stripParameters);

// Java release from a class-file header: magic CA FE BA BE, major version
// (big-endian, bytes 6-7) minus 44. None for fewer than 8 bytes, another
// magic or a major version below 45.
std::optional<std::int64_t> JavaVersionFromClassHeader(const std::uint8_t* data, std::size_t size);

// Java release from the manifest's Build-Jdk-Spec, else its Created-By.
std::optional<std::int64_t> JavaVersionFromManifest(const std::u16string& manifestText);

// The first number in `text` as a Java release ("1.8.0_392" -> 8,
// "11.0.2" -> 11); none unless the result lies in 1..99.
std::optional<std::int64_t> JavaVersionFromText(const std::u16string& text);

}  // namespace crateview
