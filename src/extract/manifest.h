// JAR manifest reading: line splitting shared with the properties reader, and
// the attributes of a manifest's main section. Lenient: malformed lines are
// skipped, nothing fails. Pure functions; any thread.
#pragma once

#include <string>
#include <vector>

namespace crateview {

struct ManifestAttribute {
  std::u16string name;
  std::u16string value;
};

// Cuts at every U+000A; one U+000D before the cut is dropped. The text after
// the last line feed is a line too, so "" gives one empty line and "a\n"
// gives "a" and "". A lone carriage return does not end a line.
std::vector<std::u16string> SplitLines(const std::u16string& text);

// The attributes before the first empty line, in file order. Names may repeat
// or be empty. A line starting with a blank continues the previous value
// (the blank dropped, the rest copied as is); lines without a colon are
// ignored.
std::vector<ManifestAttribute> ParseManifestMainSection(const std::u16string& text);

// Value of the first main-section attribute named `name` (A-Z case ignored);
// empty when there is none.
std::u16string FindManifestAttribute(const std::u16string& text, const std::u16string& name);

}  // namespace crateview
