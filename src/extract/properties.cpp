// Java properties parsing.
#include "extract/properties.h"

#include "config/text_norm.h"
#include "extract/manifest.h"

namespace crateview {
namespace {

// Returns text.size() when only white space is left, so callers compare with the size before
// indexing.
std::size_t SkipWhitespace(const std::u16string& text, std::size_t pos) {
  while (pos < text.size() && IsWhitespace(text[pos])) ++pos;
  return pos;
}

// Counting stops at `from`, which lets the caller measure just the newly appended part.
std::size_t TrailingBackslashes(const std::u16string& text, std::size_t from) {
  std::size_t count = 0;
  for (std::size_t i = text.size(); i > from && text[i - 1] == u'\\'; --i) ++count;
  return count;
}

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

}  // namespace

std::vector<std::u16string> PropertyLogicalLines(const std::u16string& text) {
  std::vector<std::u16string> logical;
  std::u16string accumulator;
  // Length of the run of backslashes ending `accumulator`. Kept across
  // continuations so that a file of many lines made only of backslashes is
  // not rescanned from the start of the run for every line.
  std::size_t run = 0;
  bool continuing = false;
  for (const std::u16string& line : SplitLines(text)) {
    std::size_t start = SkipWhitespace(line, 0);
    if (!continuing) {
      // Applies only where a logical line starts. After a continuation, a line beginning with '#'
      // is content, and a blank line adds nothing and ends the logical line.
      if (start == line.size() || line[start] == u'#' || line[start] == u'!') continue;
      accumulator = line;
      run = TrailingBackslashes(accumulator, 0);
    } else {
      std::size_t before = accumulator.size();
      accumulator.append(line, start, std::u16string::npos);
      std::size_t added = TrailingBackslashes(accumulator, before);
      // If the appended part is all backslashes, it extends the earlier run; otherwise the earlier
      // run no longer ends the text. With run 2 kept and a next line of one backslash, run becomes
      // 3 and the line continues again.
      run = added == accumulator.size() - before ? run + added : added;
    }
    // Backslashes pair up as escaped backslashes, so only an odd count leaves one to join lines.
    // Dropping it makes the run even, and run must shrink with the accumulator to stay correct.
    if (run % 2 == 1) {
      accumulator.pop_back();
      --run;
      continuing = true;
    } else {
      logical.push_back(std::move(accumulator));
      accumulator.clear();
      run = 0;
      continuing = false;
    }
  }
  // The text ended while a continuation was pending; what was gathered is kept, without the
  // joining backslash.
  if (continuing) logical.push_back(std::move(accumulator));
  return logical;
}

std::u16string FindPropertyValue(const std::u16string& text, const std::u16string& key) {
  for (const std::u16string& line : PropertyLogicalLines(text)) {
    std::size_t pos = SkipWhitespace(line, 0);
    // Not covered by the filter in PropertyLogicalLines: a line holding only a backslash, followed
    // by "#x", is joined into the logical line "#x", and at the end of the text it yields an empty
    // one.
    if (pos == line.size() || line[pos] == u'#' || line[pos] == u'!') continue;
    // A backslash takes the next character into the key as it is; escapes
    // are not decoded in keys.
    std::u16string lineKey;
    while (pos < line.size()) {
      char16_t c = line[pos];
      if (c == u'\\') {
        if (pos + 1 < line.size()) lineKey.push_back(line[pos + 1]);
        // Skips the escaped character too, so an escaped '=', ':' or blank does not end the key:
        // "a\=b=c" has key "a=b" and value "c".
        pos += 2;
        continue;
      }
      if (c == u'=' || c == u':' || IsWhitespace(c)) break;
      lineKey.push_back(c);
      ++pos;
    }
    // A backslash as the last character would put pos one past the end, where substr below throws.
    if (pos > line.size()) pos = line.size();
    pos = SkipWhitespace(line, pos);
    // At most one separator is consumed, so "a==b" has the value "=b". White space alone also
    // separates: "a b" gives "b". Blanks at the end of the value are kept.
    if (pos < line.size() && (line[pos] == u'=' || line[pos] == u':')) {
      pos = SkipWhitespace(line, pos + 1);
    }
    if (lineKey == key) return UnescapePropertyValue(line.substr(pos));
  }
  return std::u16string();
}

std::u16string UnescapePropertyValue(const std::u16string& text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char16_t c = text[i];
    if (c != u'\\') {
      out.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 == text.size()) {
      out.push_back(c);
      break;
    }
    char16_t next = text[i + 1];
    // Moves past the backslash and its character before the switch, so in the 'u' case i already
    // points at the first hex digit.
    i += 2;
    switch (next) {
      case u'f':
        out.push_back(u'\f');
        break;
      case u'n':
        out.push_back(u'\n');
        break;
      case u'r':
        out.push_back(u'\r');
        break;
      case u't':
        out.push_back(u'\t');
        break;
      case u'u': {
        unsigned value = 0;
        bool complete = i + 4 <= text.size();
        for (std::size_t k = 0; complete && k < 4; ++k) {
          int digit = HexValue(text[i + k]);
          if (digit < 0) {
            complete = false;
          } else {
            value = value * 16 + static_cast<unsigned>(digit);
          }
        }
        if (complete) {
          out.push_back(static_cast<char16_t>(value));
          i += 4;
        } else {
          out.push_back(u'u');  // the characters after it are read normally
        }
        break;
      }
      default:
        out.push_back(next);
        break;
    }
  }
  return out;
}

}  // namespace crateview
