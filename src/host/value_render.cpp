// Built-in column values and the host buffer layouts of each field type.
#include "host/value_render.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <string>

#include "host/content_plugin.h"
#include "model/saturating.h"

namespace crateview {

namespace {

// "%.2f:1" without the process locale: the host may have changed it, and the
// ratio must always use "." as its decimal point.
std::u16string FormatRatio(double ratio) {
  char digits[64];
  // std::to_chars writes no terminating zero, so the text is taken from digits up to result.ptr. A
  // ratio of 2.5 becomes "2.50", then "2.50:1".
  auto result =
      std::to_chars(digits, digits + sizeof(digits) - 3, ratio, std::chars_format::fixed, 2);
  if (result.ec != std::errc()) return std::u16string();
  std::u16string text(digits, result.ptr);
  text += u":1";
  return text;
}

void SetUnsigned(FieldValue& value, std::uint64_t number) {
  // The counters are unsigned 64-bit while the field value is signed, so the number is clamped
  // before it is stored.
  value.SetInteger(ClampToInt64(number));
}

void SetText(FieldValue& value, const std::u16string& text) {
  value.text = text;
  // Empty text counts as no value at all.
  value.hasValue = !text.empty();
}

template <typename T>
void Store(void* buffer, T value) {
  // Copies bytes instead of writing through a cast pointer, since the host's buffer may not be
  // aligned for T.
  std::memcpy(buffer, &value, sizeof(value));
}

}  // namespace

// Ids 0 to 3 read only the probe and the others only the scan. A fact that was not found leaves
// hasValue false, as does an id outside the switch, such as the -1 of "Entry list".
FieldValue BuildBuiltinValue(int builtinId, const ProbeInfo& probe, const ScanResult& scan) {
  FieldValue value;
  switch (builtinId) {
    case 0:
      SetText(value, probe.format);
      break;
    case 1:
      SetText(value, probe.filter);
      break;
    case 2:
      SetText(value, probe.lib);
      break;
    case 3:
      // Falls back to a fixed text, so unlike the other probe columns this one is never empty.
      value.text = probe.guess.empty() ? std::u16string(u"Regular file") : probe.guess;
      value.hasValue = true;
      break;
    case 4:
      SetUnsigned(value, scan.entries);
      break;
    case 5:
      SetUnsigned(value, scan.files);
      break;
    case 6:
      SetUnsigned(value, scan.dirs);
      break;
    case 7:
      SetUnsigned(value, scan.bytes);
      break;
    case 8:
      SetUnsigned(value, scan.archiveSize);
      break;
    case 9:
      // Both sizes must be non-zero: a zero archive size would divide by zero, and zero content
      // has no useful ratio. 1000 bytes packed into 400 give 2.5.
      if (scan.bytes != 0 && scan.archiveSize != 0) {
        value.floatValue = static_cast<double>(scan.bytes) / static_cast<double>(scan.archiveSize);
        value.hasFloat = true;
        value.hasValue = true;
        value.text = FormatRatio(value.floatValue);
      }
      break;
    case 10:
      if (scan.hasNewest) value.SetDate(scan.newest);
      break;
    case 11:
      if (scan.hasOldest) value.SetDate(scan.oldest);
      break;
    case 12:
      SetText(value, scan.largestName);
      break;
    case 13:
      // The name decides whether a largest entry exists, so an entry of 0 bytes shows 0 while an
      // archive without one shows nothing.
      if (!scan.largestName.empty()) SetUnsigned(value, scan.largestSize);
      break;
    case 14:
      value.SetFlag(scan.encrypted);
      break;
    case 15:
      value.SetFlag(scan.complete);
      break;
    case 16:
      if (scan.hasVersionNewest) value.SetDate(scan.versionNewest);
      break;
    case 17:
      if (scan.hasVersionPrev) value.SetDate(scan.versionPrev);
      break;
    case 18:
      if (scan.hasVersion2) value.SetDate(scan.version2);
      break;
    case 19:
      // Zero versions leave the column empty, unlike the entry, file and directory counts, which
      // show 0.
      if (scan.versions != 0) SetUnsigned(value, scan.versions);
      break;
    default:
      break;
  }
  return value;
}

// Integer division drops the remainder: 1536 bytes are 1 KB and 1023 bytes are 0 KB. Index 0 and
// unknown indexes keep the byte count.
std::int64_t ScaleByUnit(std::int64_t count, int unitIndex) {
  switch (unitIndex) {
    case 1:
      return count / 1024;
    case 2:
      return count / (1024 * 1024);
    case 3:
      return count / (1024 * 1024 * 1024);
    default:
      return count;
  }
}

// Writes the value in the layout of the column's type and returns the type actually written, or
// kFtFieldEmpty. Only the date case tests hasValue; a missing number or flag would be written as
// the value's current contents, so it has to be handled before this call.
int RenderValue(const FieldDef& field, const FieldValue& value, int unitIndex, void* buffer,
                int bufferSize, bool wide) {
  if (buffer == nullptr || bufferSize < 1) return kFtFieldEmpty;
  const std::int64_t scaled =
      field.units.empty() ? value.intValue : ScaleByUnit(value.intValue, unitIndex);
  char* bytes = static_cast<char*>(buffer);

  switch (field.type) {
    case kFtNumeric32: {
      if (bufferSize < 4) return kFtFieldEmpty;
      // Clamping keeps the sign and order of large values, where a plain cast could wrap:
      // 3000000000 is stored as 2147483647.
      const std::int64_t clamped =
          std::clamp<std::int64_t>(scaled, std::numeric_limits<std::int32_t>::min(),
                                   std::numeric_limits<std::int32_t>::max());
      Store(buffer, static_cast<std::int32_t>(clamped));
      return kFtNumeric32;
    }
    case kFtNumeric64:
      if (bufferSize < 8) return kFtFieldEmpty;
      Store(buffer, scaled);
      return kFtNumeric64;
    case kFtNumericFloating: {
      if (bufferSize < 8) return kFtFieldEmpty;
      // The integer fallback is the unscaled one, so a unit index has no effect on a floating
      // column.
      const double number = value.hasFloat ? value.floatValue : static_cast<double>(value.intValue);
      Store(buffer, number);
      // The host shows the text behind the double instead of the number.
      if (!value.text.empty() && bufferSize > 9) {
        // The text follows the 8 bytes of the double. A 9-byte buffer would hold just the zero,
        // hence the test for more than 9; 16 bytes leave room for 7 characters and the zero.
        CopyToHostAnsi(value.text, bytes + 8, bufferSize - 8);
      }
      return kFtNumericFloating;
    }
    case kFtBoolean:
      if (bufferSize < 4) return kFtFieldEmpty;
      Store(buffer, static_cast<std::int32_t>(value.boolValue ? 1 : 0));
      return kFtBoolean;
    case kFtDateTime:
      // A zero date counts as missing even when hasValue is set.
      if (!value.hasValue || value.dateValue == 0 || bufferSize < 8) return kFtFieldEmpty;
      Store(buffer, value.dateValue);
      return kFtDateTime;
    case kFtString:
      if (value.text.empty()) return kFtFieldEmpty;
      CopyToHostAnsi(value.text, bytes, bufferSize);
      return kFtString;
    default:
      // Takes kFtStringW and the full-text types alike; the returned type depends on the calling
      // entry point, not on the column.
      if (value.text.empty()) return kFtFieldEmpty;
      if (!wide) {
        CopyToHostAnsi(value.text, bytes, bufferSize);
        return kFtString;
      }
      // A buffer without room for the terminating zero cannot hold any text.
      if (bufferSize < 2) return kFtFieldEmpty;
      // The size is in bytes, so it is halved and one unit is kept for the zero: 10 or 11 bytes
      // hold 4 units. Below 2 bytes the subtraction would give -1, a huge count after the cast,
      // which the test above prevents.
      WriteHostWide(bytes, value.text.data(),
                    std::min(value.text.size(), static_cast<std::size_t>(bufferSize / 2 - 1)));
      return kFtStringW;
  }
}

}  // namespace crateview
