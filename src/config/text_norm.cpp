// Trimming, A-Z folding, pattern lists and wildcard matching over UTF-16 code
// units (no surrogate pairing, no normalisation).
#include "config/text_norm.h"

#include "platform/platform.h"

namespace crateview {

namespace {

char16_t FoldAscii(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? char16_t(c + (u'a' - u'A')) : c;
}

}  // namespace

bool IsWhitespace(char16_t c) { return platform::IsWideSpace(c); }

std::u16string TrimWhitespace(const std::u16string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsWhitespace(text[begin])) ++begin;
  while (end > begin && IsWhitespace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

void UseForwardSlashes(std::u16string& name) {
  for (char16_t& c : name) {
    if (c == u'\\') c = u'/';
  }
}

void ToLowerAscii(std::u16string& text) {
  for (char16_t& c : text) c = FoldAscii(c);
}

std::u16string LowerAscii(std::u16string text) {
  ToLowerAscii(text);
  return text;
}

bool EqualsIgnoreCaseAscii(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

std::vector<std::u16string> SplitPatternList(const std::u16string& text) {
  std::vector<std::u16string> pieces;
  std::size_t position = 0;
  for (;;) {
    const std::size_t bar = text.find(u'|', position);
    const std::size_t end = bar == std::u16string::npos ? text.size() : bar;
    std::u16string piece = TrimWhitespace(text.substr(position, end - position));
    if (!piece.empty()) pieces.push_back(std::move(piece));
    if (bar == std::u16string::npos) break;
    position = bar + 1;
  }
  return pieces;
}

// Greedy matching that backtracks only to the most recent '*': when a later
// character fails, that star takes one more text character. Bounded by
// pattern length x text length; no recursion, so no stack risk on long paths.
bool WildcardMatch(const std::u16string& pattern, const std::u16string& text) {
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = kNone;
  std::size_t mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == u'*') {
      star = p;
      mark = t;
      ++p;
    } else if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == text[t] ||
                                      FoldAscii(pattern[p]) == FoldAscii(text[t]))) {
      ++p;
      ++t;
    } else if (star == kNone) {
      return false;
    } else {
      ++mark;
      t = mark;
      p = star + 1;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

}  // namespace crateview
