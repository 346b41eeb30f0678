// The debug log: formatting into stack buffers and one line per message on
// the platform's debug-output channel.
#include "log/debug_log.h"

#include <cstdarg>
#include <cstdint>

#include "log/log_format.h"
#include "platform/platform.h"

namespace crateview {

std::atomic<int> effectiveLogLevel{0};

namespace {

constexpr std::size_t kMessageChars = 3072;
constexpr std::size_t kLineChars = 3200;
constexpr std::size_t kShortenedTail = 200;
constexpr int kMaxLogLevel = 9;
// CRATEVIEW_DEBUG is read into a buffer of this many characters, zero
// included, so at most 31 characters are considered.
constexpr std::size_t kEnvironmentBufferChars = 32;

// Reads `text` as the C runtime's wcstol does (leading white space, optional
// sign, decimal digits). Accepted only when at least one digit was read,
// nothing but white space follows and the number lies in 0..9.
bool ParseLevel(const std::u16string& text, int* level) {
  std::size_t i = 0;
  while (i < text.size() && platform::IsWideSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  const std::size_t firstDigit = i;
  long value = 0;
  while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
    if (value <= kMaxLogLevel) value = value * 10 + (text[i] - u'0');
    ++i;
  }
  if (i == firstDigit) return false;
  while (i < text.size() && platform::IsWideSpace(text[i])) ++i;
  if (i != text.size()) return false;
  if (negative) value = -value;
  if (value < 0 || value > kMaxLogLevel) return false;
  *level = static_cast<int>(value);
  return true;
}

}  // namespace

void LogMessage(int level, const char16_t* format, ...) {
  if (format == nullptr || level < 1 || level > effectiveLogLevel.load(std::memory_order_relaxed)) {
    return;
  }

  char16_t message[kMessageChars];
  std::va_list args;
  va_start(args, format);
  FormatWideV(message, kMessageChars, format, args);
  va_end(args);

  const platform::TimeOfDay time = platform::GetLocalTimeOfDay();
  const std::uint32_t threadId = platform::GetThreadId();
  char16_t line[kLineChars];
  const std::size_t length =
      FormatWide(line, kLineChars, u"[crateview L%d] %02u:%02u:%02u.%03u tid=%lu %ls\r\n", level,
                 time.hour, time.minute, time.second, time.millisecond, threadId, message);
  try {
    // The platform's output function takes a std::u16string: the only heap
    // allocation of a written line.
    platform::DebugOutput(std::u16string(line, length));
  } catch (...) {
    // Logging never fails visibly, not even when memory runs out.
  }
}

std::u16string ShortenForLog(const std::u16string& text) {
  if (text.size() <= kShortenedTail) return text;
  return u"..." + text.substr(text.size() - kShortenedTail);
}

void SetLogLevelFromConfig(int configuredLevel) {
  int level = configuredLevel < 0              ? 0
              : configuredLevel > kMaxLogLevel ? kMaxLogLevel
                                               : configuredLevel;
  std::u16string value;
  int fromEnvironment = 0;
  const bool accepted =
      platform::GetEnvironmentVariable(u"CRATEVIEW_DEBUG", kEnvironmentBufferChars, &value) &&
      !value.empty() && value.size() < kEnvironmentBufferChars &&
      ParseLevel(value, &fromEnvironment);
  if (accepted) level = fromEnvironment;
  effectiveLogLevel.store(level, std::memory_order_relaxed);
  if (accepted) LogMessage(3, u"debug level %d from CRATEVIEW_DEBUG", level);
}

}  // namespace crateview
