// The debug log: lines on the system's debug-output channel, filtered by one
// process-wide level. Any thread may log; the level is written only while the
// plug-in initialises.
#pragma once

#include <atomic>
#include <string>

namespace crateview {

// 0..9; 0 = silent. A message of level L is written when 1 <= L <= this.
// Atomic because threads that never wait for the initialisation (stop
// requests, detection strings) read it while the initialisation writes it.
// Nothing else is published through it, so relaxed loads and stores suffice.
extern std::atomic<int> effectiveLogLevel;

// printf-style wide format: %ls and %s take const char16_t* text, %d int,
// %zu size_t, %llu/%lld 64-bit, %lu 32-bit unsigned, %#x int in hex.
void LogMessage(int level, const char16_t* format, ...);

// Paths longer than 200 characters become "..." and their last 200.
std::u16string ShortenForLog(const std::u16string& text);

// Sets effectiveLogLevel from the configured level (clamped to 0..9) and the
// CRATEVIEW_DEBUG environment variable.
void SetLogLevelFromConfig(int configuredLevel);

}  // namespace crateview
