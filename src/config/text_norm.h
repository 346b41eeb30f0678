// Text operations used to compare setting names and select archive entries:
// white-space trimming, A-Z lower-casing, entry-name separators, '|'-separated
// pattern lists and wildcard matching. Pure functions; any thread.
#pragma once

#include <string>
#include <vector>

namespace crateview {

bool IsWhitespace(char16_t c);
std::u16string TrimWhitespace(const std::u16string& text);
void ToLowerAscii(std::u16string& text);
std::u16string LowerAscii(std::u16string text);
// Entry names use '/' between folders; archivers from Windows may store '\\'.
void UseForwardSlashes(std::u16string& name);
// Equal ignoring the case of A-Z.
bool EqualsIgnoreCaseAscii(const std::u16string& a, const std::u16string& b);
std::vector<std::u16string> SplitPatternList(const std::u16string& text);
// '*' any run (crosses '/'), '?' one character, A-Z case ignored; the pattern
// describes the whole text.
bool WildcardMatch(const std::u16string& pattern, const std::u16string& text);

}  // namespace crateview
