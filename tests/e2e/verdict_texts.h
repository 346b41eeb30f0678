// The forms a "Test result" text can take, for tests that check that a
// verdict is one of them and that "Test passed" agrees with it.
#pragma once

#include <string>

namespace crateview::test {

// One of the verdict texts the plug-in writes (whatever names, messages and
// counts it holds).
bool IsKnownVerdict(const std::u16string& text);
// A verdict for which "Test passed" says Yes: every form starting "OK: ".
bool IsPassedVerdict(const std::u16string& text);

// libarchive's version in a "Library version" text ("libarchive 3.6.2
// zlib/..."); 0.0.0 when there is none.
struct LibraryVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;
  bool operator<(const LibraryVersion& other) const;
};
LibraryVersion LibarchiveVersionIn(const std::string& text);

}  // namespace crateview::test
