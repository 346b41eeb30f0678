// Java properties reading: logical lines (backslash continuations), key
// lookup and value unescaping. Lenient: lines without a separator have an
// empty value, nothing fails. Pure functions; any thread.
#pragma once

#include <string>
#include <vector>

namespace crateview {

// The logical lines of a properties text: blank and comment lines dropped,
// lines ending in an odd number of backslashes joined with the next line
// (whose leading white space is removed), the joining backslash dropped.
std::vector<std::u16string> PropertyLogicalLines(const std::u16string& text);

// Unescaped value of the first definition of `key` (compared code unit by
// code unit, case included); empty when the key is absent.
std::u16string FindPropertyValue(const std::u16string& text, const std::u16string& key);

// Decodes \f \n \r \t, \uXXXX (one code unit each, no surrogate pairing) and
// \<any> as <any>. An incomplete \u escape gives a plain 'u'; a backslash at
// the very end is kept.
std::u16string UnescapePropertyValue(const std::u16string& text);

}  // namespace crateview
