// Win32 implementation of the operating-system layer. Text crosses into the
// "W" functions unchanged: on Windows a char16_t and a wchar_t hold the same
// UTF-16 code unit.
#include <windows.h>

#include <atomic>
#include <climits>
#include <cwctype>
#include <mutex>
#include <vector>

#include "platform/calendar_rules.h"
#include "platform/platform.h"
#include "platform/platform_internal.h"

// Turns the platform layer's calls into Win32 calls for files, libraries, settings, text and
// times. Functions that return bool and fill an out parameter write it only on success, so the
// caller's old value survives a failure. The free functions share one piece of state,
// moduleHandle: SetModuleHandle has to run before GetModuleFileName, because a null handle names
// the host's executable instead. A File object owns its handle from Open to Close. The assertion
// guards the pointer casts in Wide and FromWide, which reinterpret text without converting it.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "wchar_t must be a UTF-16 code unit");

namespace crateview::platform {

const char16_t kPathSeparator = u'\\';

namespace {

// The pointer belongs to `text` and is good only while that string lives unchanged. Functions that
// take no length stop at the first zero inside it.
const wchar_t* Wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

// Takes a length because the Win32 calls used here report one, and the buffers they fill are
// usually longer than the text.
std::u16string FromWide(const wchar_t* text, std::size_t size) {
  return std::u16string(reinterpret_cast<const char16_t*>(text), size);
}

HANDLE ToHandle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
// High 1 and low 2 give 0x100000002.
std::uint64_t FromFileTime(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// Inverse of FromFileTime: the first cast keeps the low 32 bits, the shift brings down the high
// ones.
FILETIME ToFileTime(std::uint64_t value) {
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(value);
  time.dwHighDateTime = static_cast<DWORD>(value >> 32);
  return time;
}

// CP_ACP and CP_OEMCP are placeholders that the conversion functions resolve themselves.
// CodePageNumber gives the real numbers instead.
UINT ToCodePageId(CodePage codePage) {
  switch (codePage) {
    case CodePage::kUtf8:
      return CP_UTF8;
    case CodePage::kAnsi:
      return CP_ACP;
    case CodePage::kOem:
      return CP_OEMCP;
  }
  return CP_ACP;
}

// False for a time outside what SystemTimeToFileTime accepts (checked here
// too, see IsValidCalendarTime); that also keeps every field inside the
// 16 bits of SYSTEMTIME.
bool ToSystemTime(const CalendarTime& time, SYSTEMTIME* out) {
  if (!IsValidCalendarTime(time)) return false;
  // Zeroing also covers wDayOfWeek, which CalendarTime does not supply here and
  // SystemTimeToFileTime ignores.
  SYSTEMTIME st = {};
  st.wYear = static_cast<WORD>(time.year);
  st.wMonth = static_cast<WORD>(time.month);
  st.wDay = static_cast<WORD>(time.day);
  st.wHour = static_cast<WORD>(time.hour);
  st.wMinute = static_cast<WORD>(time.minute);
  st.wSecond = static_cast<WORD>(time.second);
  st.wMilliseconds = static_cast<WORD>(time.millisecond);
  *out = st;
  return true;
}

// Null until SetModuleHandle runs. Atomic, so one thread may store it while another asks for the
// file name.
std::atomic<HMODULE> moduleHandle{nullptr};


}  // namespace

// ---- files --------------------------------------------------------------------

bool GetFileAttributes(const std::u16string& path, FileAttributes* out) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (path.empty() || !GetFileAttributesExW(Wide(path), GetFileExInfoStandard, &data)) {
    return false;
  }
  FileAttributes result;
  result.isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // The size arrives in two 32-bit halves: high 1 and low 0 mean 4294967296 bytes.
  result.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  result.lastWriteTime = FromFileTime(data.ftLastWriteTime);
  *out = result;
  return true;
}

// Closes the old file before anything can fail, so after a failed Open the object is closed and
// does not still refer to the earlier file.
bool File::Open(const std::u16string& path, bool sequential) {
  Close();
  if (path.empty()) return false;
  // Sharing read, write and delete lets other programs change, rename or delete the file while it
  // is open, so its size may change between calls. The sequential flag is only a caching hint;
  // Seek still works with it.
  HANDLE handle = CreateFileW(
      Wide(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | (sequential ? FILE_FLAG_SEQUENTIAL_SCAN : 0), nullptr);
  // CreateFileW reports failure with INVALID_HANDLE_VALUE, not with null.
  if (handle == INVALID_HANDLE_VALUE) return false;
  handle_ = reinterpret_cast<std::intptr_t>(handle);
  return true;
}

// Returns the number of bytes read, 0 at the end of the file, or -1 for a closed file or a failed
// read. The result can be smaller than `size`, so a caller that needs an exact amount has to loop.
std::int64_t File::Read(void* buffer, std::size_t size) {
  if (handle_ == kInvalid) return -1;
  // One ReadFile call moves at most 4 GiB - 1 bytes.
  DWORD wanted = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(size);
  DWORD got = 0;
  if (!ReadFile(ToHandle(handle_), buffer, wanted, &got, nullptr)) return -1;
  return got;
}

bool File::Seek(std::uint64_t offset) {
  // QuadPart is signed, so a larger offset would turn negative. An offset past the end of the file
  // is accepted, and the next Read then returns 0.
  if (handle_ == kInvalid || offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
  LARGE_INTEGER distance;
  distance.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(ToHandle(handle_), distance, nullptr, FILE_BEGIN) != 0;
}

bool File::GetSize(std::uint64_t* out) const {
  LARGE_INTEGER size;
  if (handle_ == kInvalid || !GetFileSizeEx(ToHandle(handle_), &size)) return false;
  *out = static_cast<std::uint64_t>(size.QuadPart);
  return true;
}

// May be called repeatedly. Resetting handle_ matters because Windows reuses handle values, and a
// second CloseHandle could close an unrelated object.
void File::Close() {
  if (handle_ != kInvalid) {
    CloseHandle(ToHandle(handle_));
    handle_ = kInvalid;
  }
}

bool GetFullPath(const std::u16string& path, std::u16string* out) {
  if (path.empty()) return false;
  std::vector<wchar_t> buffer(MAX_PATH);
  // On success the length excludes the terminating zero. A 300-character path first reports 301,
  // the buffer grows to 301, and the next call returns 300, which is below the buffer size. It is
  // a loop and not a single retry because the current directory can change between the calls.
  for (;;) {
    DWORD length =
        GetFullPathNameW(Wide(path), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (length == 0) return false;
    if (length < buffer.size()) {
      *out = FromWide(buffer.data(), length);
      return true;
    }
    // Too small: `length` is the size needed, terminating zero included.
    buffer.resize(length);
  }
}

// ---- the plug-in module and run-time libraries --------------------------------

void SetModuleHandle(void* module) { moduleHandle.store(static_cast<HMODULE>(module)); }

// Stops the DllMain calls for threads that start and end in the host. A refusal by Windows is
// ignored, as it only leaves those calls in place.
void DisableThreadNotifications(void* module) {
  if (module != nullptr) DisableThreadLibraryCalls(static_cast<HMODULE>(module));
}

std::u16string GetModuleFileName(std::size_t bufferChars) {
  if (bufferChars == 0 || bufferChars > 0xFFFFFFFFu) return std::u16string();
  std::vector<wchar_t> buffer(bufferChars);
  DWORD length =
      GetModuleFileNameW(moduleHandle.load(), buffer.data(), static_cast<DWORD>(bufferChars));
  // When the path does not fit, the call returns the buffer size, so a length equal to bufferChars
  // means a cut path. A path of 10 characters therefore needs a buffer of 11. Empty text is
  // returned instead of a shortened path.
  if (length == 0 || length >= bufferChars) return std::u16string();
  return FromWide(buffer.data(), length);
}

namespace {

// No "cannot load" message box may appear inside the host.
void* LoadLibraryQuietly(const std::u16string& name, DWORD flags, std::uint32_t* errorCode) {
  DWORD oldMode = 0;
  // Changes the error mode of this thread only; the host's other threads keep theirs.
  BOOL modeSet = SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &oldMode);
  HMODULE library = LoadLibraryExW(Wide(name), nullptr, flags);
  // Read before the mode is restored, because a later Win32 call may overwrite the thread's last
  // error.
  DWORD error = library == nullptr ? GetLastError() : 0;
  if (modeSet) SetThreadErrorMode(oldMode, nullptr);
  if (library == nullptr && errorCode != nullptr) *errorCode = error;
  return library;
}

}  // namespace

// The flag makes Windows look for the library's own dependencies in the library's folder. It
// requires an absolute path; with a relative one its behaviour is undefined. errorCode may be null
// and is written only on failure.
void* LoadLibraryByPath(const std::u16string& path, std::uint32_t* errorCode) {
  return LoadLibraryQuietly(path, LOAD_WITH_ALTERED_SEARCH_PATH, errorCode);
}

// A name with a folder in it would be loaded from there, so it is refused.
void* LoadSystemLibrary(const std::u16string& name, std::uint32_t* errorCode) {
  if (name.empty() || name.find_first_of(u"\\/:") != std::u16string::npos) {
    if (errorCode != nullptr) *errorCode = ERROR_MOD_NOT_FOUND;
    return nullptr;
  }
  // Searches System32 alone, so a library of the same name in the host's folder or the current
  // directory is not picked up.
  return LoadLibraryQuietly(name, LOAD_LIBRARY_SEARCH_SYSTEM32, errorCode);
}

void* FindLibrarySymbol(void* library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  // The caller must cast the result to the function's exact type and calling convention, and may
  // use it only while the library stays loaded.
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

// ---- settings files -------------------------------------------------------------

std::u16string ReadIniString(const std::u16string& file, const std::u16string& section,
                             const std::u16string& key, std::size_t bufferChars) {
  if (bufferChars == 0 || bufferChars > 0xFFFFFFFFu) return std::u16string();
  std::vector<wchar_t> buffer(bufferChars);
  // With an empty default, a missing file, section or key looks the same as an empty value. `file`
  // should be a full path, since Windows looks for a bare file name in the Windows directory.
  DWORD length = GetPrivateProfileStringW(Wide(section), Wide(key), L"", buffer.data(),
                                          static_cast<DWORD>(bufferChars), Wide(file));
  // A value that is too long is kept in cut form, at most bufferChars - 1 characters, unlike in
  // GetModuleFileName and GetEnvironmentVariable, which reject it.
  return FromWide(buffer.data(), length < bufferChars ? length : bufferChars - 1);
}

int ReadIniInt(const std::u16string& file, const std::u16string& section, const std::u16string& key,
               int defaultValue) {
  // The API returns an unsigned number. A default of -1 comes back as 4294967295, and the cast
  // makes it -1 again.
  return static_cast<int>(
      GetPrivateProfileIntW(Wide(section), Wide(key), defaultValue, Wide(file)));
}

// ---- process, time and diagnostics ----------------------------------------------

bool GetEnvironmentVariable(const std::u16string& name, std::size_t bufferChars,
                            std::u16string* value) {
  if (name.empty() || bufferChars == 0 || bufferChars > 0xFFFFFFFFu) return false;
  std::vector<wchar_t> buffer(bufferChars);
  // A successful call need not reset the last error, so an old code left on this thread would make
  // an empty variable look unset.
  SetLastError(ERROR_SUCCESS);
  DWORD length =
      GetEnvironmentVariableW(Wide(name), buffer.data(), static_cast<DWORD>(bufferChars));
  // 0 means not set, unless the variable is set to empty text.
  if (length == 0 && GetLastError() != ERROR_SUCCESS) return false;
  // A value that does not fit reports the size it needs instead.
  if (length >= bufferChars) return false;
  *value = FromWide(buffer.data(), length);
  return true;
}

std::uint32_t GetProcessId() { return ::GetCurrentProcessId(); }

std::uint32_t GetThreadId() { return ::GetCurrentThreadId(); }

TimeOfDay GetLocalTimeOfDay() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  TimeOfDay result;
  result.hour = now.wHour;
  result.minute = now.wMinute;
  result.second = now.wSecond;
  result.millisecond = now.wMilliseconds;
  return result;
}

void WriteSystemDebugOutput(const std::u16string& line) { OutputDebugStringW(Wide(line)); }

// ---- text -------------------------------------------------------------------------

bool MultiByteToWide(CodePage codePage, const char* data, std::size_t size, bool strict,
                     std::u16string* out) {
  // The API takes the size as an int. Null data is allowed only together with size 0, which gives
  // empty text.
  if (size > static_cast<std::size_t>(INT_MAX) || (data == nullptr && size != 0)) return false;
  // Handled apart because MultiByteToWideChar treats a length of 0 as an error.
  if (size == 0) {
    out->clear();
    return true;
  }
  UINT page = ToCodePageId(codePage);
  // `strict` has an effect for UTF-8 only; the other code pages are converted with no flags
  // whatever the caller asked.
  DWORD flags = strict && codePage == CodePage::kUtf8 ? MB_ERR_INVALID_CHARS : 0;
  // The first call only counts. The explicit size keeps a terminating zero out of the count, so
  // the UTF-8 bytes C3 A9 give length 1. The second call must use the same page and flags, or the
  // count would not fit.
  int length = MultiByteToWideChar(page, flags, data, static_cast<int>(size), nullptr, 0);
  if (length <= 0) return false;
  std::u16string result(static_cast<std::size_t>(length), u'\0');
  length = MultiByteToWideChar(page, flags, data, static_cast<int>(size),
                               reinterpret_cast<wchar_t*>(&result[0]), length);
  if (length <= 0) return false;
  result.resize(static_cast<std::size_t>(length));
  *out = std::move(result);
  return true;
}

bool WideToMultiByte(CodePage codePage, const std::u16string& text, std::string* out) {
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return false;
  if (text.empty()) {
    out->clear();
    return true;
  }
  UINT page = ToCodePageId(codePage);
  // A character the code page lacks becomes its default character, not a
  // look-alike ("é" is no "e" in code page 1251). UTF-8 takes no flags.
  const DWORD flags = codePage == CodePage::kUtf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  int length = WideCharToMultiByte(page, flags, Wide(text), static_cast<int>(text.size()), nullptr,
                                   0, nullptr, nullptr);
  if (length <= 0) return false;
  std::string result(static_cast<std::size_t>(length), '\0');
  length = WideCharToMultiByte(page, flags, Wide(text), static_cast<int>(text.size()), &result[0],
                               length, nullptr, nullptr);
  if (length <= 0) return false;
  result.resize(static_cast<std::size_t>(length));
  *out = std::move(result);
  return true;
}

// Like MultiByteToWide but for a numeric code page, and never strict. A number Windows does not
// know makes the counting call return 0, and so the function returns false.
bool CodePageToWide(unsigned number, const char* data, std::size_t size, std::u16string* out) {
  if (size > static_cast<std::size_t>(INT_MAX) || (data == nullptr && size != 0)) return false;
  if (size == 0) {
    out->clear();
    return true;
  }
  int length = MultiByteToWideChar(number, 0, data, static_cast<int>(size), nullptr, 0);
  if (length <= 0) return false;
  std::u16string result(static_cast<std::size_t>(length), u'\0');
  length = MultiByteToWideChar(number, 0, data, static_cast<int>(size),
                               reinterpret_cast<wchar_t*>(&result[0]), length);
  if (length <= 0) return false;
  result.resize(static_cast<std::size_t>(length));
  *out = std::move(result);
  return true;
}

unsigned DefaultLegacyCodePage() { return GetOEMCP(); }

unsigned CodePageNumber(CodePage codePage) {
  switch (codePage) {
    case CodePage::kUtf8:
      return CP_UTF8;
    case CodePage::kAnsi:
      return GetACP();
    case CodePage::kOem:
      return GetOEMCP();
  }
  return GetACP();
}

// GetCPInfo fails for an unknown number, which gives false. Code page 1252 passes; 932, with
// characters of up to two bytes, does not.
bool IsSingleByteCodePage(unsigned number) {
  CPINFO info;
  return number != CP_UTF8 && GetCPInfo(number, &info) && info.MaxCharSize == 1;
}

// Succeeds only if each UTF-16 unit becomes one byte and no character had to be replaced. UTF-8
// must be ruled out first, since WideCharToMultiByte rejects the usedDefault argument for it.
bool WideToSingleByteExactly(unsigned number, const std::u16string& text, std::string* out) {
  if (!IsSingleByteCodePage(number) || text.size() > static_cast<std::size_t>(INT_MAX)) {
    return false;
  }
  if (text.empty()) {
    out->clear();
    return true;
  }
  std::string result(text.size(), '\0');
  BOOL usedDefault = FALSE;
  const int length =
      WideCharToMultiByte(number, WC_NO_BEST_FIT_CHARS, Wide(text), static_cast<int>(text.size()),
                          &result[0], static_cast<int>(result.size()), nullptr, &usedDefault);
  // "é" in code page 1251 yields one byte, so the length matches, but usedDefault is set and the
  // text is refused.
  if (length != static_cast<int>(text.size()) || usedDefault) return false;
  *out = std::move(result);
  return true;
}

bool IsWideSpace(char16_t c) { return std::iswspace(static_cast<wint_t>(c)) != 0; }

// ---- calendar and file times --------------------------------------------------------

bool CalendarToFileTime(const CalendarTime& utc, std::uint64_t* out) {
  SYSTEMTIME st;
  FILETIME ft;
  if (!ToSystemTime(utc, &st) || !SystemTimeToFileTime(&st, &ft)) return false;
  *out = FromFileTime(ft);
  return true;
}

bool FileTimeToCalendar(std::uint64_t fileTime, CalendarTime* out) {
  FILETIME ft = ToFileTime(fileTime);
  SYSTEMTIME st;
  // Fails for values of 2^63 and above. Zero is valid and gives 1 January 1601, 00:00 UTC.
  if (!FileTimeToSystemTime(&ft, &st)) return false;
  CalendarTime result;
  result.year = st.wYear;
  result.month = st.wMonth;
  result.day = st.wDay;
  result.hour = st.wHour;
  result.minute = st.wMinute;
  result.second = st.wSecond;
  result.millisecond = st.wMilliseconds;
  *out = result;
  return true;
}

bool LocalCalendarToFileTime(const CalendarTime& local, std::uint64_t* out) {
  SYSTEMTIME localTime, utcTime;
  FILETIME ft;
  if (!ToSystemTime(local, &localTime)) return false;
  // Null selects the current time zone, with daylight saving judged by the given date and not by
  // today. In a zone one hour ahead of UTC, 12:00 becomes 11:00.
  if (!TzSpecificLocalTimeToSystemTime(nullptr, &localTime, &utcTime)) return false;
  if (!SystemTimeToFileTime(&utcTime, &ft)) return false;
  *out = FromFileTime(ft);
  return true;
}

}  // namespace crateview::platform
