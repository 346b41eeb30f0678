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

}  // namespace crateview::test
