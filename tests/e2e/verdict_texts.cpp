// Verdict text forms, written out here rather than taken from the plug-in's
// code, so that a change of wording shows in the tests.
#include "verdict_texts.h"

#include <regex>
#include <sstream>

namespace crateview::test {

namespace {

// Recognises verdict texts and reads the library version for the tests. IsKnownVerdict reduces the
// text to ASCII and needs the whole of it to fit one alternative of the pattern, while
// IsPassedVerdict looks only at the start. LibarchiveVersionIn yields the LibraryVersion that
// operator< orders.
const char kCount[] = "[0-9]+ entr(y|ies)";

std::string Narrow(const std::u16string& text) {
  std::string out;
  // Each UTF-16 unit outside ASCII becomes one "?", which the free parts of the pattern accept.
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// Compiled once, on first use. "Damaged: " takes [\s\S] because "." does not match a line break.
const std::regex& Known() {
  static const std::regex pattern(
      std::string("OK: all data read, every stored checksum matched(; ") + kCount +
      " stored no checksum)?"
      "|OK: all data read; the format stores no checksums"
      "|OK: all data read; the format stores no data checksums \\(header checksums matched\\)"
      "|Damaged: [\\s\\S]+"
      "|Encrypted: " +
      kCount +
      " not checked \\(no password\\); the rest OK"
      "|Encrypted: the headers are encrypted, nothing could be checked \\(no password\\)"
      "|Not finished: (time limit reached|byte limit reached|stopped) after " +
      kCount +
      "|Headers only: the RAR 4 block headers were read; the data was not checked"
      "|Not checked: not enough memory"
      "|Not checked: .+ \\(a limit of the archive library, not damage\\)"
      "|Not checked: " +
      kCount + " compressed with .+, which the library cannot decode; the rest OK");
  return pattern;
}

}  // namespace

bool IsKnownVerdict(const std::u16string& text) { return std::regex_match(Narrow(text), Known()); }

bool IsPassedVerdict(const std::u16string& text) { return text.rfind(u"OK: ", 0) == 0; }

bool LibraryVersion::operator<(const LibraryVersion& other) const {
  // Compared as numbers, so 3.10.0 comes after 3.7.4.
  if (major != other.major) return major < other.major;
  if (minor != other.minor) return minor < other.minor;
  return patch < other.patch;
}

LibraryVersion LibarchiveVersionIn(const std::string& text) {
  LibraryVersion v;
  const std::size_t at = text.find("libarchive ");
  if (at == std::string::npos) return v;
  std::istringstream in(text.substr(at + 11));
  char dot = 0;
  LibraryVersion read;
  // Read into a second object so that a half-parsed version such as "3.6" still returns 0.0.0.
  if (in >> read.major >> dot >> read.minor >> dot >> read.patch) v = read;
  return v;
}

}  // namespace crateview::test
