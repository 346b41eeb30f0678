// POSIX implementation of the operating-system layer. It stands in for the
// Windows one so that the core behaves the same on Linux: Windows-1252 as the
// ANSI code page, code page 437 as the OEM code page, a private-profile INI
// reader with the Win32 reader's rules, and Windows file times throughout.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "base/byte_order.h"
#include "platform/calendar_rules.h"
#include "platform/platform.h"
#include "platform/platform_internal.h"

namespace crateview::platform {

const char16_t kPathSeparator = u'/';

namespace {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kUnixEpochSeconds = 11644473600LL;
constexpr std::uint64_t kTicksPerSecond = 10000000ULL;
constexpr std::uint64_t kTicksPerMillisecond = 10000ULL;
// Largest file time Windows converts to a calendar time (FileTimeToSystemTime).
constexpr std::uint64_t kMaxFileTime = 0x7FFFFFFFFFFFFFFFULL;

// Windows error codes reported for a failed library load.
constexpr std::uint32_t kErrorModNotFound = 126;
constexpr std::uint32_t kErrorBadExeFormat = 193;

constexpr char16_t kReplacementChar = 0xFFFD;

// ---- UTF-8 -----------------------------------------------------------------

// Decodes UTF-8 the way MultiByteToWideChar(CP_UTF8) does. Overlong forms,
// surrogates, values above U+10FFFF and truncated sequences are invalid; with
// `strict` any of them fails the call, otherwise each becomes one U+FFFD
// covering:
//  - a byte that cannot start a sequence, alone;
//  - a sequence cut short by the end of the input, with everything after it;
//  - a lead byte and, when it is a continuation byte outside the range the
//    lead allows (E0 80, ED A0, F0 80, F4 90 ...), the byte after it;
//  - otherwise the bytes before the first one that is not a continuation.
bool DecodeUtf8(const unsigned char* p, std::size_t size, bool strict, std::u16string* out) {
  std::u16string result;
  result.reserve(size);
  std::size_t i = 0;
  while (i < size) {
    const unsigned char lead = p[i];
    if (lead < 0x80) {
      result.push_back(lead);
      ++i;
      continue;
    }
    std::size_t need = 0;  // continuation bytes the lead announces
    std::uint32_t code = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the first one
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1;
      code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 2;
      code = lead & 0x0F;
      if (lead == 0xE0) low = 0xA0;   // overlong
      if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 3;
      code = lead & 0x07;
      if (lead == 0xF0) low = 0x90;   // overlong
      if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    }
    std::size_t used = 1;
    bool valid = need > 0;
    if (valid && size - i - 1 < need) {
      valid = false;
      used = size - i;
    }
    for (std::size_t k = 1; valid && k <= need; ++k) {
      const unsigned char c = p[i + k];
      if ((c & 0xC0) != 0x80) {
        valid = false;
      } else if (k == 1 && (c < low || c > high)) {
        valid = false;
        used = 2;
      } else {
        code = (code << 6) | (c & 0x3F);
        used = k + 1;
      }
    }
    i += used;
    if (!valid) {
      if (strict) return false;
      result.push_back(kReplacementChar);
    } else if (code >= 0x10000) {
      code -= 0x10000;
      result.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      result.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      result.push_back(static_cast<char16_t>(code));
    }
  }
  *out = std::move(result);
  return true;
}

// Encodes UTF-16 as UTF-8; an unpaired surrogate becomes U+FFFD, as
// WideCharToMultiByte(CP_UTF8) does.
std::string EncodeUtf8(const std::u16string& text) {
  // Paths are mostly ASCII, and every value request converts one to query
  // its attributes: such text is copied unit for byte.
  if (std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; })) {
    return std::string(text.begin(), text.end());
  }
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t code = text[i];
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      code = kReplacementChar;
    }
    if (code < 0x80) {
      result.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      result.push_back(static_cast<char>(0xC0 | (code >> 6)));
      result.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      result.push_back(static_cast<char>(0xE0 | (code >> 12)));
      result.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      result.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      result.push_back(static_cast<char>(0xF0 | (code >> 18)));
      result.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      result.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      result.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
  return result;
}

std::string ToNative(const std::u16string& text) { return EncodeUtf8(text); }

std::u16string FromNative(const char* text) {
  std::u16string result;
  DecodeUtf8(reinterpret_cast<const unsigned char*>(text), std::strlen(text), false, &result);
  return result;
}

// ---- single-byte code pages through iconv ----------------------------------

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr const char* kUtf16Name = "UTF-16LE";
#else
constexpr const char* kUtf16Name = "UTF-16BE";
#endif

const char* CodePageName(CodePage codePage) {
  return codePage == CodePage::kAnsi ? "CP1252" : "CP437";
}

// Bytes that Windows-1252 leaves undefined. Windows maps each to the C1
// control of the same value and back; iconv rejects them.
bool IsUndefinedAnsiByte(unsigned value) {
  return value == 0x81 || value == 0x8D || value == 0x8F || value == 0x90 || value == 0x9D;
}

// One conversion descriptor per thread, direction and code page: iconv_t is
// not safe to share between threads, and opening one per call is costly.
class IconvCache {
 public:
  IconvCache() = default;
  IconvCache(const IconvCache&) = delete;
  IconvCache& operator=(const IconvCache&) = delete;
  ~IconvCache() {
    for (iconv_t& cd : handles_) {
      if (cd != Invalid()) iconv_close(cd);
    }
  }
  // Descriptor in its initial state, or (iconv_t)-1 when unavailable.
  iconv_t Get(CodePage codePage, bool toWide) {
    std::size_t slot = (codePage == CodePage::kAnsi ? 0 : 2) + (toWide ? 1 : 0);
    iconv_t& cd = handles_[slot];
    if (cd == Invalid()) {
      const char* page = CodePageName(codePage);
      cd = toWide ? iconv_open(kUtf16Name, page) : iconv_open(page, kUtf16Name);
    } else {
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    return cd;
  }

 private:
  static iconv_t Invalid() { return reinterpret_cast<iconv_t>(-1); }
  iconv_t handles_[4] = {Invalid(), Invalid(), Invalid(), Invalid()};
};

iconv_t GetIconv(CodePage codePage, bool toWide) {
  thread_local IconvCache cache;
  return cache.Get(codePage, toWide);
}

bool SingleByteToWide(CodePage codePage, const char* data, std::size_t size, std::u16string* out) {
  iconv_t cd = GetIconv(codePage, true);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  // A single-byte code page never yields more than one unit per byte.
  std::u16string result(size, u'\0');
  char* in = const_cast<char*>(data);
  std::size_t inLeft = size;
  char* outPtr = reinterpret_cast<char*>(&result[0]);
  std::size_t outLeft = size * sizeof(char16_t);
  while (inLeft > 0) {
    if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1)) break;
    unsigned byte = static_cast<unsigned char>(*in);
    if (errno != EILSEQ || outLeft < sizeof(char16_t)) return false;
    // Windows maps a byte the code page leaves undefined to the code point of
    // the same value.
    char16_t unit = static_cast<char16_t>(byte);
    std::memcpy(outPtr, &unit, sizeof unit);
    outPtr += sizeof unit;
    outLeft -= sizeof unit;
    ++in;
    --inLeft;
  }
  result.resize(result.size() - outLeft / sizeof(char16_t));
  *out = std::move(result);
  return true;
}

bool WideToSingleByte(CodePage codePage, const std::u16string& text, std::string* out) {
  iconv_t cd = GetIconv(codePage, false);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string result(text.size(), '\0');
  char* in = reinterpret_cast<char*>(const_cast<char16_t*>(text.data()));
  std::size_t inLeft = text.size() * sizeof(char16_t);
  char* outPtr = &result[0];
  std::size_t outLeft = result.size();
  while (inLeft > 0) {
    if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1)) break;
    if ((errno != EILSEQ && errno != EINVAL) || outLeft == 0) return false;
    char16_t unit;
    std::memcpy(&unit, in, sizeof unit);
    // Characters the code page lacks become its default character, one per
    // UTF-16 unit; the C1 controls that stand for undefined ANSI bytes go
    // back to those bytes.
    *outPtr++ =
        codePage == CodePage::kAnsi && IsUndefinedAnsiByte(unit) ? static_cast<char>(unit) : '?';
    --outLeft;
    in += sizeof unit;
    inLeft -= sizeof unit;
  }
  result.resize(result.size() - outLeft);
  *out = std::move(result);
  return true;
}

// ---- calendar arithmetic ----------------------------------------------------

// Day numbers count from 1 March of year 0 of the proleptic Gregorian
// calendar, so that a leap day ends its counting year. 1601-01-01 is day
// kDay1601.
constexpr std::int64_t kDay1601 = 1600LL * 365 + 1600 / 4 - 1600 / 100 + 1600 / 400 + 306;

// Days from 1601-01-01 to the given valid date.
std::int64_t DaysSince1601(unsigned year, unsigned month, unsigned day) {
  std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
  std::int64_t m = month <= 2 ? month + 9 : month - 3;
  return y * 365 + y / 4 - y / 100 + y / 400 + (153 * m + 2) / 5 + day - 1 - kDay1601;
}

// ---- INI files ----------------------------------------------------------------

// Blanks as the private-profile reader trims them: the ASCII controls 9 to 13,
// Ctrl-Z (an old end-of-file mark) and the space.
bool IsIniBlank(char16_t c) { return (c >= 0x09 && c <= 0x0D) || c == 0x1A || c == 0x20; }

char16_t FoldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? c + (u'a' - u'A') : c; }

// Compares a name stored in the file with a wanted one; the stored name ends
// at its first zero unit, as the Win32 reader keeps names as C strings.
bool EqualsIgnoringCase(const char16_t* a, std::size_t aSize, const std::u16string& b) {
  for (std::size_t i = 0; i < aSize; ++i) {
    if (a[i] == u'\0') aSize = i;
  }
  if (aSize != b.size()) return false;
  for (std::size_t i = 0; i < aSize; ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

std::u16string TrimIniBlanks(const std::u16string& text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && IsIniBlank(text[begin])) ++begin;
  while (end > begin && IsIniBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

bool ReadWholeFile(const std::u16string& path, std::string* out) {
  File file;
  if (!file.Open(path, true)) return false;
  std::string data;
  char chunk[65536];
  for (;;) {
    std::int64_t got = file.Read(chunk, sizeof chunk);
    if (got < 0) return false;
    if (got == 0) break;
    data.append(chunk, static_cast<std::size_t>(got));
  }
  *out = std::move(data);
  return true;
}

// Text of an INI file: UTF-16 (either order) or UTF-8 when it starts with a
// byte-order mark, the ANSI code page otherwise.
std::u16string DecodeIniText(const std::string& bytes) {
  std::u16string text;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t size = bytes.size();
  if (size >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
    DecodeUtf8(p + 3, size - 3, false, &text);
  } else if (size >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF))) {
    bool little = p[0] == 0xFF;
    for (std::size_t i = 2; i + 1 < size; i += 2) {
      text.push_back(little ? Le16(p + i) : Be16(p + i));
    }
  } else {
    SingleByteToWide(CodePage::kAnsi, bytes.data(), size, &text);
  }
  return text;
}

// Finds `key` in the first section named `section`, the way the Win32 reader
// does: a later section of the same name is not searched, and the first line
// of a key wins. Returns false when absent; a line without '=' is a key whose
// value is empty.
bool FindIniValue(const std::u16string& text, const std::u16string& section,
                  const std::u16string& key, std::u16string* value) {
  const std::u16string wantedSection = TrimIniBlanks(section);
  const std::u16string wantedKey = TrimIniBlanks(key);
  // Keys before the first section belong to a section with an empty name.
  bool inSection = wantedSection.empty();
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t lineEnd = pos;
    while (lineEnd < text.size() && text[lineEnd] != u'\n' && text[lineEnd] != u'\r') ++lineEnd;
    std::size_t next = lineEnd;
    while (next < text.size() && (text[next] == u'\n' || text[next] == u'\r')) ++next;
    std::size_t begin = pos, end = lineEnd;
    pos = next;
    while (begin < end && IsIniBlank(text[begin])) ++begin;
    while (end > begin && IsIniBlank(text[end - 1])) --end;
    if (begin == end) continue;
    if (text[begin] == u'[') {
      std::size_t close = end - 1;
      while (close > begin && text[close] != u']') --close;
      if (close > begin) {
        // The name lies between '[' and the last ']', blanks trimmed.
        if (inSection) return false;
        std::size_t nameBegin = begin + 1, nameEnd = close;
        while (nameBegin < nameEnd && IsIniBlank(text[nameBegin])) ++nameBegin;
        while (nameEnd > nameBegin && IsIniBlank(text[nameEnd - 1])) --nameEnd;
        inSection = EqualsIgnoringCase(text.data() + nameBegin, nameEnd - nameBegin, wantedSection);
        continue;
      }
    }
    if (!inSection) continue;
    std::size_t equals = begin;
    while (equals < end && text[equals] != u'=') ++equals;
    std::size_t nameEnd = equals;
    while (nameEnd > begin && IsIniBlank(text[nameEnd - 1])) --nameEnd;
    if (!EqualsIgnoringCase(text.data() + begin, nameEnd - begin, wantedKey)) continue;
    if (equals == end) {
      value->clear();
      return true;
    }
    std::size_t valueBegin = equals + 1;
    while (valueBegin < end && IsIniBlank(text[valueBegin])) ++valueBegin;
    *value = text.substr(valueBegin, end - valueBegin);
    return true;
  }
  return false;
}

// What GetPrivateProfileStringW copies into a buffer of `bufferChars` units: a
// value in matching quotes loses them, the copy stops at a zero unit and at
// bufferChars - 1 units.
std::u16string CopyIniValue(const std::u16string& stored, std::size_t bufferChars) {
  if (bufferChars == 0) return std::u16string();
  std::u16string value = stored.substr(0, stored.find(u'\0'));
  bool quoted =
      value.size() >= 2 && (value[0] == u'"' || value[0] == u'\'') && value.back() == value[0];
  if (quoted) value = value.substr(1);
  bool fits = bufferChars >= value.size();
  if (value.size() > bufferChars - 1) value.resize(bufferChars - 1);
  if (quoted && fits && !value.empty()) value.pop_back();
  return value;
}

// GetPrivateProfileIntW reads the value as RtlUnicodeStringToInteger with base
// 0 does: blanks and controls skipped, a sign, then "0x", "0o" or "0b" select
// hexadecimal, octal or binary; digits are read until the first one that does
// not belong to the base; the total wraps at 32 bits.
int ParseIniInteger(const std::u16string& text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] <= u' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  unsigned base = 10;
  if (i + 1 < text.size() && text[i] == u'0') {
    if (text[i + 1] == u'x') base = 16;
    if (text[i + 1] == u'o') base = 8;
    if (text[i + 1] == u'b') base = 2;
    if (base != 10) i += 2;
  }
  std::uint32_t total = 0;
  for (; i < text.size(); ++i) {
    char16_t c = text[i];
    unsigned digit;
    if (c >= u'0' && c <= u'9') {
      digit = c - u'0';
    } else if (c >= u'a' && c <= u'z') {
      digit = c - u'a' + 10;
    } else if (c >= u'A' && c <= u'Z') {
      digit = c - u'A' + 10;
    } else {
      break;
    }
    if (digit >= base) break;
    total = total * base + digit;
  }
  if (negative) total = 0u - total;
  return static_cast<int>(total);
}

// ---- debug output -------------------------------------------------------------

}  // namespace

// ---- files --------------------------------------------------------------------

bool GetFileAttributes(const std::u16string& path, FileAttributes* out) {
  if (path.empty()) return false;
  struct stat st;
  if (stat(ToNative(path).c_str(), &st) != 0) return false;
  FileAttributes result;
  result.isDirectory = S_ISDIR(st.st_mode);
  result.size = result.isDirectory ? 0 : static_cast<std::uint64_t>(st.st_size);
  std::int64_t seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec) + kUnixEpochSeconds;
  if (seconds >= 0) {
    result.lastWriteTime = static_cast<std::uint64_t>(seconds) * kTicksPerSecond +
                           static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 100;
  }
  *out = result;
  return true;
}

bool File::Open(const std::u16string& path, bool sequential) {
  Close();
  if (path.empty()) return false;
  int fd;
  do {
    fd = ::open(ToNative(path).c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  // Windows refuses to open a directory as a file.
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return false;
  }
  if (sequential) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  handle_ = fd;
  return true;
}

std::int64_t File::Read(void* buffer, std::size_t size) {
  if (handle_ == kInvalid) return -1;
  if (size > static_cast<std::size_t>(SSIZE_MAX)) size = SSIZE_MAX;
  ssize_t got;
  do {
    got = ::read(static_cast<int>(handle_), buffer, size);
  } while (got < 0 && errno == EINTR);
  return got;
}

bool File::Seek(std::uint64_t offset) {
  if (handle_ == kInvalid || offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
  return ::lseek(static_cast<int>(handle_), static_cast<off_t>(offset), SEEK_SET) >= 0;
}

bool File::GetSize(std::uint64_t* out) const {
  if (handle_ == kInvalid) return false;
  struct stat st;
  if (fstat(static_cast<int>(handle_), &st) != 0) return false;
  *out = static_cast<std::uint64_t>(st.st_size);
  return true;
}

void File::Close() {
  if (handle_ != kInvalid) {
    ::close(static_cast<int>(handle_));
    handle_ = kInvalid;
  }
}

// Like GetFullPathNameW: purely textual, the path need not exist; "." and
// ".." are resolved against the names, not the file system.
bool GetFullPath(const std::u16string& path, std::u16string* out) {
  if (path.empty()) return false;
  std::u16string joined;
  if (path[0] == u'/') {
    joined = path;
  } else {
    std::vector<char> cwd(256);
    while (getcwd(cwd.data(), cwd.size()) == nullptr) {
      if (errno != ERANGE) return false;
      cwd.resize(cwd.size() * 2);
    }
    joined = FromNative(cwd.data()) + u'/' + path;
  }
  std::vector<std::u16string> parts;
  std::size_t pos = 0;
  while (pos <= joined.size()) {
    std::size_t slash = joined.find(u'/', pos);
    if (slash == std::u16string::npos) slash = joined.size();
    std::u16string part = joined.substr(pos, slash - pos);
    pos = slash + 1;
    if (part.empty() || part == u".") continue;
    if (part == u"..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(std::move(part));
  }
  std::u16string result;
  for (const std::u16string& part : parts) result += u'/' + part;
  bool trailingSlash = joined.back() == u'/' || path == u"." || path == u".." ||
                       (path.size() >= 2 && path.compare(path.size() - 2, 2, u"/.") == 0);
  if (result.empty() || trailingSlash) result += u'/';
  *out = std::move(result);
  return true;
}

// ---- the plug-in module and run-time libraries --------------------------------

namespace {
std::atomic<void*> moduleHandle{nullptr};
}  // namespace

// Kept for the entry point's sake; the module's file is found from the
// address of its own code instead.
void SetModuleHandle(void* module) { moduleHandle.store(module); }

void DisableThreadNotifications(void* /*module*/) {}

// The module holding this code: the plug-in when it is a shared library, the
// program when the code is linked into it (tests, the inspector).
std::u16string GetModuleFileName(std::size_t bufferChars) {
  Dl_info info;
  struct link_map* map = nullptr;
  std::string name;
  if (dladdr1(reinterpret_cast<void*>(&GetModuleFileName), &info, reinterpret_cast<void**>(&map),
              RTLD_DL_LINKMAP) != 0 &&
      map != nullptr && map->l_name != nullptr && map->l_name[0] != '\0') {
    name = map->l_name;
  } else {
    // The main program has no name in the link map.
    std::vector<char> buffer(PATH_MAX);
    ssize_t got = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (got <= 0 || static_cast<std::size_t>(got) >= buffer.size()) return std::u16string();
    name.assign(buffer.data(), static_cast<std::size_t>(got));
  }
  std::u16string full;
  if (!GetFullPath(FromNative(name.c_str()), &full)) return std::u16string();
  if (full.size() >= bufferChars) return std::u16string();
  return full;
}

// Failures carry the Windows codes for the same cases: the file or one of
// the libraries it needs is missing (126), or it is no loadable library (193).
void* LoadLibraryByPath(const std::u16string& path, std::uint32_t* errorCode) {
  std::string native = ToNative(path);
  void* library = path.empty() ? nullptr : dlopen(native.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr && errorCode != nullptr) {
    const char* message = path.empty() ? nullptr : dlerror();
    struct stat st;
    bool missing = path.empty() || stat(native.c_str(), &st) != 0 ||
                   (message != nullptr && std::strstr(message, "No such file") != nullptr);
    *errorCode = missing ? kErrorModNotFound : kErrorBadExeFormat;
  }
  return library;
}

// A name with a slash would be taken as a path, so it is refused.
void* LoadSystemLibrary(const std::u16string& name, std::uint32_t* errorCode) {
  const std::string native = ToNative(name);
  const bool bareName = !native.empty() && native.find('/') == std::string::npos;
  void* library = bareName ? dlopen(native.c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr;
  if (library == nullptr && errorCode != nullptr) {
    const char* message = bareName ? dlerror() : nullptr;
    bool missing = message == nullptr || std::strstr(message, "No such file") != nullptr;
    *errorCode = missing ? kErrorModNotFound : kErrorBadExeFormat;
  }
  return library;
}

void* FindLibrarySymbol(void* library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  return dlsym(library, name);
}

// ---- settings files -------------------------------------------------------------

namespace {

// The decoded text of the INI file read last: the settings loader asks for
// hundreds of keys of one file in a row. A file whose size or last-write time
// changed is read again.
class IniTextCache {
 public:
  std::shared_ptr<const std::u16string> Get(const std::u16string& path) {
    FileAttributes attributes;
    if (!GetFileAttributes(path, &attributes) || attributes.isDirectory) return nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (text_ && path_ == path && size_ == attributes.size &&
          lastWriteTime_ == attributes.lastWriteTime) {
        return text_;
      }
    }
    std::string bytes;
    if (!ReadWholeFile(path, &bytes)) return nullptr;
    auto text = std::make_shared<const std::u16string>(DecodeIniText(bytes));
    std::lock_guard<std::mutex> lock(mutex_);
    path_ = path;
    size_ = attributes.size;
    lastWriteTime_ = attributes.lastWriteTime;
    text_ = text;
    return text;
  }

 private:
  std::mutex mutex_;
  std::u16string path_;                         // guarded by mutex_
  std::uint64_t size_ = 0;                      // guarded by mutex_
  std::uint64_t lastWriteTime_ = 0;             // guarded by mutex_
  std::shared_ptr<const std::u16string> text_;  // guarded by mutex_
};

}  // namespace

std::u16string ReadIniString(const std::u16string& file, const std::u16string& section,
                             const std::u16string& key, std::size_t bufferChars) {
  static IniTextCache cache;
  if (bufferChars == 0) return std::u16string();
  std::shared_ptr<const std::u16string> text = cache.Get(file);
  std::u16string value;
  if (!text || !FindIniValue(*text, section, key, &value)) return std::u16string();
  return CopyIniValue(value, bufferChars);
}

int ReadIniInt(const std::u16string& file, const std::u16string& section, const std::u16string& key,
               int defaultValue) {
  // The Win32 reader reads the text into a 30-unit buffer first; empty text
  // gives the default like a missing key.
  std::u16string text = ReadIniString(file, section, key, 30);
  if (text.empty()) return defaultValue;
  return ParseIniInteger(text);
}

// ---- process, time and diagnostics ----------------------------------------------

bool GetEnvironmentVariable(const std::u16string& name, std::size_t bufferChars,
                            std::u16string* value) {
  const char* raw = name.empty() ? nullptr : std::getenv(ToNative(name).c_str());
  if (raw == nullptr) return false;
  std::u16string text = FromNative(raw);
  if (text.size() >= bufferChars) return false;
  *value = std::move(text);
  return true;
}

std::uint32_t GetProcessId() { return static_cast<std::uint32_t>(getpid()); }

std::uint32_t GetThreadId() { return static_cast<std::uint32_t>(syscall(SYS_gettid)); }

TimeOfDay GetLocalTimeOfDay() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm local;
  TimeOfDay result;
  if (localtime_r(&now.tv_sec, &local) == nullptr) return result;
  result.hour = static_cast<unsigned>(local.tm_hour);
  result.minute = static_cast<unsigned>(local.tm_min);
  // A leap second shows as second 60 in some zones; Windows never shows it.
  result.second = static_cast<unsigned>(local.tm_sec > 59 ? 59 : local.tm_sec);
  result.millisecond = static_cast<unsigned>(now.tv_nsec / 1000000);
  return result;
}

void WriteSystemDebugOutput(const std::u16string& line) {
  std::string bytes = EncodeUtf8(line);
  std::fwrite(bytes.data(), 1, bytes.size(), stderr);
}

// ---- text -------------------------------------------------------------------------

bool MultiByteToWide(CodePage codePage, const char* data, std::size_t size, bool strict,
                     std::u16string* out) {
  if (size > static_cast<std::size_t>(INT_MAX) || (data == nullptr && size != 0)) return false;
  if (size == 0) {
    out->clear();
    return true;
  }
  if (codePage == CodePage::kUtf8) {
    return DecodeUtf8(reinterpret_cast<const unsigned char*>(data), size, strict, out);
  }
  return SingleByteToWide(codePage, data, size, out);
}

bool WideToMultiByte(CodePage codePage, const std::u16string& text, std::string* out) {
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return false;
  if (text.empty()) {
    out->clear();
    return true;
  }
  if (codePage == CodePage::kUtf8) {
    *out = EncodeUtf8(text);
    return true;
  }
  return WideToSingleByte(codePage, text, out);
}

unsigned CodePageNumber(CodePage codePage) {
  switch (codePage) {
    case CodePage::kUtf8:
      return 65001;
    case CodePage::kAnsi:
      return 1252;
    case CodePage::kOem:
      return 437;
  }
  return 1252;
}

bool IsSingleByteCodePage(unsigned number) {
  if (number == 65001) return false;
  const std::string name = "CP" + std::to_string(number);
  iconv_t cd = iconv_open(name.c_str(), kUtf16Name);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(cd);
  // The double-byte code pages of East Asian systems.
  return number != 932 && number != 936 && number != 949 && number != 950;
}

bool WideToSingleByteExactly(unsigned number, const std::u16string& text, std::string* out) {
  if (!IsSingleByteCodePage(number)) return false;
  const std::string name = "CP" + std::to_string(number);
  iconv_t cd = iconv_open(name.c_str(), kUtf16Name);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string result(text.size(), '\0');
  char* in = reinterpret_cast<char*>(const_cast<char16_t*>(text.data()));
  std::size_t inLeft = text.size() * sizeof(char16_t);
  char* outPtr = result.empty() ? nullptr : &result[0];
  std::size_t outLeft = result.size();
  const bool converted =
      inLeft == 0 || iconv(cd, &in, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1);
  iconv_close(cd);
  if (!converted || inLeft != 0 || outLeft != 0) return false;
  *out = std::move(result);
  return true;
}

bool CodePageToWide(unsigned number, const char* data, std::size_t size, std::u16string* out) {
  if (number == 65001) return MultiByteToWide(CodePage::kUtf8, data, size, false, out);
  const std::string name = "CP" + std::to_string(number);
  iconv_t cd = iconv_open(kUtf16Name, name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  // No code page gives more than one UTF-16 unit per byte, and a replaced
  // byte gives one.
  std::u16string result(size, u'\0');
  char* in = const_cast<char*>(data);
  std::size_t inLeft = size;
  char* outPtr = reinterpret_cast<char*>(result.empty() ? nullptr : &result[0]);
  std::size_t outLeft = size * sizeof(char16_t);
  bool converted = true;
  while (inLeft > 0) {
    if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1)) break;
    if ((errno != EILSEQ && errno != EINVAL) || outLeft < sizeof(char16_t)) {
      converted = false;
      break;
    }
    const char16_t replacement = 0xFFFD;
    std::memcpy(outPtr, &replacement, sizeof replacement);
    outPtr += sizeof replacement;
    outLeft -= sizeof replacement;
    ++in;
    --inLeft;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(cd);
  if (!converted) return false;
  result.resize(result.size() - outLeft / sizeof(char16_t));
  *out = std::move(result);
  return true;
}

unsigned DefaultLegacyCodePage() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return OemCodePageOfLocale(value);
  }
  return 0;
}

// The units msvcrt's iswspace accepts: the Unicode space separators and line
// and paragraph separators besides the ASCII blanks, but not U+0085 (NEL)
// and not U+180E or U+FEFF.
bool IsWideSpace(char16_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// ---- calendar and file times --------------------------------------------------------

bool CalendarToFileTime(const CalendarTime& utc, std::uint64_t* out) {
  if (!IsValidCalendarTime(utc)) return false;
  std::uint64_t days = static_cast<std::uint64_t>(DaysSince1601(utc.year, utc.month, utc.day));
  std::uint64_t seconds = days * 86400 + utc.hour * 3600ULL + utc.minute * 60ULL + utc.second;
  *out = seconds * kTicksPerSecond + utc.millisecond * kTicksPerMillisecond;
  return true;
}

bool FileTimeToCalendar(std::uint64_t fileTime, CalendarTime* out) {
  if (fileTime > kMaxFileTime) return false;
  std::uint64_t totalSeconds = fileTime / kTicksPerSecond;
  CalendarTime result;
  result.millisecond = static_cast<unsigned>(fileTime % kTicksPerSecond / kTicksPerMillisecond);
  std::uint64_t secondOfDay = totalSeconds % 86400;
  result.hour = static_cast<unsigned>(secondOfDay / 3600);
  result.minute = static_cast<unsigned>(secondOfDay / 60 % 60);
  result.second = static_cast<unsigned>(secondOfDay % 60);
  // Inverse of DaysSince1601; an era is 400 years of 146097 days.
  std::int64_t days = static_cast<std::int64_t>(totalSeconds / 86400) + kDay1601;
  std::int64_t era = days / 146097;
  std::int64_t dayOfEra = days - era * 146097;
  std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  std::int64_t m = (5 * dayOfYear + 2) / 153;
  result.day = static_cast<unsigned>(dayOfYear - (153 * m + 2) / 5 + 1);
  result.month = static_cast<unsigned>(m < 10 ? m + 3 : m - 9);
  result.year = static_cast<unsigned>(era * 400 + yearOfEra + (result.month <= 2 ? 1 : 0));
  *out = result;
  return true;
}

bool LocalCalendarToFileTime(const CalendarTime& local, std::uint64_t* out) {
  if (!IsValidCalendarTime(local)) return false;
  struct tm parts {};
  parts.tm_year = static_cast<int>(local.year) - 1900;
  parts.tm_mon = static_cast<int>(local.month) - 1;
  parts.tm_mday = static_cast<int>(local.day);
  parts.tm_hour = static_cast<int>(local.hour);
  parts.tm_min = static_cast<int>(local.minute);
  parts.tm_sec = static_cast<int>(local.second);
  parts.tm_isdst = -1;  // the system decides about daylight saving time
  parts.tm_wday = -1;   // stays -1 only when mktime fails
  time_t seconds = mktime(&parts);
  if (parts.tm_wday < 0) return false;
  std::int64_t since1601 = static_cast<std::int64_t>(seconds) + kUnixEpochSeconds;
  if (since1601 < 0) return false;
  *out = static_cast<std::uint64_t>(since1601) * kTicksPerSecond +
         local.millisecond * kTicksPerMillisecond;
  return true;
}

}  // namespace crateview::platform
