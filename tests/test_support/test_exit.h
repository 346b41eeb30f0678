// Exit status of a test program whose tests all passed but some were skipped;
// tests/CMakeLists.txt gives it to CTest as the SKIP_RETURN_CODE.
#pragma once

namespace crateview::test {

constexpr int kSkippedExitStatus = 77;

}  // namespace crateview::test
