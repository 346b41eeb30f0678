// Setters of FieldValue and the capped entry-list append.
#include "model/scan_result.h"

#include "log/log_format.h"
#include "platform/platform.h"

namespace crateview {

namespace {

// Longest list, in bytes of UTF-16 with a terminating zero.
constexpr std::uint64_t kListCapBytes = 0x400000;

}  // namespace

void FieldValue::SetInteger(std::int64_t value) {
  hasValue = true;
  intValue = value;
  boolValue = value != 0;
  char16_t digits[24];
  const std::size_t length =
      FormatWide(digits, sizeof digits / sizeof digits[0], u"%lld", static_cast<long long>(value));
  text.assign(digits, length);
}

void FieldValue::SetDate(std::uint64_t fileTime) {
  if (fileTime == 0) {
    *this = FieldValue();
    return;
  }
  hasValue = true;
  intValue = static_cast<std::int64_t>(fileTime);
  dateValue = fileTime;
  platform::CalendarTime utc;
  if (!platform::FileTimeToCalendar(fileTime, &utc)) {
    text.clear();
    return;
  }
  char16_t buffer[64];
  const std::size_t length =
      FormatWide(buffer, sizeof buffer / sizeof buffer[0], u"%04u-%02u-%02u %02u:%02u:%02u",
                 utc.year, utc.month, utc.day, utc.hour, utc.minute, utc.second);
  text.assign(buffer, length);
}

void FieldValue::SetFlag(bool flag) {
  hasValue = true;
  boolValue = flag;
  intValue = flag ? 1 : 0;
  text = flag ? u"Yes" : u"No";
}

// The line feed is not part of the size test: a full list may end 2 bytes
// past the cap.
void AppendListName(std::u16string& list, bool& truncated, const std::u16string& name) {
  if (truncated) return;
  const std::uint64_t bytes = (static_cast<std::uint64_t>(list.size()) + name.size()) * 2 + 2;
  if (bytes > kListCapBytes) {
    truncated = true;
    return;
  }
  list.append(name);
  list.push_back(u'\n');
}

void ReserveEntryList(std::u16string& list, std::uint64_t units) {
  const std::uint64_t most = kListCapBytes / 2 + 1;
  list.reserve(static_cast<std::size_t>(units < most ? units : most));
}

}  // namespace crateview
