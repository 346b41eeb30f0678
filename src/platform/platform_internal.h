// What each platform implementation provides to the shared part of the
// platform layer (platform.cpp). Not for use outside src/platform/.
#pragma once

#include <string>

namespace crateview::platform {

// The system's own debug-output channel: OutputDebugStringW on Windows,
// standard error elsewhere. Any thread.
void WriteSystemDebugOutput(const std::u16string& line);

}  // namespace crateview::platform
