// Operating-system services used by the plug-in core.
// One implementation per platform (platform_win32.cpp, platform_posix.cpp);
// the build compiles exactly one. Every function may be called from any thread
// unless its comment says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// windows.h turns these names into macros for its "A"/"W" functions; a unit
// that sees both headers must still reach the functions declared here.
#undef GetFileAttributes
#undef GetModuleFileName
#undef GetEnvironmentVariable

namespace crateview::platform {

// Separator the platform uses between a folder and a file name.
extern const char16_t kPathSeparator;

// ---- files -----------------------------------------------------------------

struct FileAttributes {
  bool isDirectory = false;
  std::uint64_t size = 0;           // bytes
  std::uint64_t lastWriteTime = 0;  // file time (100 ns ticks since 1601, UTC)
};

// False when the attributes cannot be read (missing file, no access, bad path).
bool GetFileAttributes(const std::u16string& path, FileAttributes* out);

// True when `path` exists and is not a directory.
bool IsExistingFile(const std::u16string& path);

// Read-only file handle; opened for shared reading (others may read, write
// and delete meanwhile). Not copyable; not for use by two threads at once.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens an existing file. `sequential` is a read-ahead hint.
  bool Open(const std::u16string& path, bool sequential = false);
  bool IsOpen() const { return handle_ != kInvalid; }
  // Bytes read (0 at end of file), or -1 on failure. Reads at most `size`.
  std::int64_t Read(void* buffer, std::size_t size);
  // Moves to an absolute offset; false on failure.
  bool Seek(std::uint64_t offset);
  bool GetSize(std::uint64_t* out) const;
  void Close();

 private:
  static constexpr std::intptr_t kInvalid = -1;
  std::intptr_t handle_ = kInvalid;
};

// Absolute form of `path`; false when the system cannot make one.
bool GetFullPath(const std::u16string& path, std::u16string* out);

// ---- the plug-in module and run-time libraries ------------------------------

// Stores the module handle of the plug-in (library entry point on Windows).
void SetModuleHandle(void* module);
// Stops the thread attach and detach calls of the library entry point of
// `module` (Windows); nothing to do elsewhere.
void DisableThreadNotifications(void* module);
// Full file name of the plug-in module, read into a buffer of `bufferChars`
// characters; empty when the call fails or the name fills the buffer.
std::u16string GetModuleFileName(std::size_t bufferChars);

// Loads a library by full path; its own dependencies are looked for in its
// folder first. On failure returns nullptr and sets `*errorCode` to the
// system's error code.
void* LoadLibraryByPath(const std::u16string& path, std::uint32_t* errorCode);
// Loads a library by its bare file name through the system's own search:
// the dynamic linker's paths on POSIX systems, only the system folder on
// Windows (never the current folder). Fails like LoadLibraryByPath.
void* LoadSystemLibrary(const std::u16string& name, std::uint32_t* errorCode);
void* FindLibrarySymbol(void* library, const char* name);

// ---- settings files (private-profile INI) -----------------------------------

// Text value of `key` in `section`, or empty text when absent. At most
// `bufferChars` - 1 characters are returned.
std::u16string ReadIniString(const std::u16string& file, const std::u16string& section,
                             const std::u16string& key, std::size_t bufferChars);
// Integer value of `key`, read as the Windows private-profile reader reads it;
// `defaultValue` when the key is absent.
int ReadIniInt(const std::u16string& file, const std::u16string& section,
               const std::u16string& key, int defaultValue);

// ---- process, time and diagnostics ------------------------------------------

// Value of an environment variable read into a buffer of `bufferChars`
// characters. False when it is not set or does not fit the buffer.
bool GetEnvironmentVariable(const std::u16string& name, std::size_t bufferChars,
                            std::u16string* value);
std::uint32_t GetProcessId();
std::uint32_t GetThreadId();

struct TimeOfDay {
  unsigned hour = 0, minute = 0, second = 0, millisecond = 0;
};
TimeOfDay GetLocalTimeOfDay();

// Writes one line to the system's debug-output channel (OutputDebugStringW on
// Windows, standard error elsewhere), or to the sink installed for tests.
void DebugOutput(const std::u16string& line);
// Test hook: replaces the channel; an empty function restores it.
void SetDebugOutputSinkForTesting(std::function<void(const std::u16string&)> sink);

// ---- text -------------------------------------------------------------------

enum class CodePage { kUtf8, kAnsi, kOem };

// Converts bytes of the given code page. With `strict`, an invalid or
// incomplete UTF-8 sequence fails the whole conversion; without it, such
// sequences become replacement characters. False on failure.
bool MultiByteToWide(CodePage codePage, const char* data, std::size_t size, bool strict,
                     std::u16string* out);
// Converts to the code page with the system's default replacement character.
bool WideToMultiByte(CodePage codePage, const std::u16string& text, std::string* out);
// The number of the system's ANSI or OEM code page (1252 and 437 on POSIX
// systems, which stand in for a Western Windows).
unsigned CodePageNumber(CodePage codePage);
// True when code page `number` exists and has one byte per character.
bool IsSingleByteCodePage(unsigned number);
// The bytes of `text` in the single-byte code page `number`, only when it
// holds every character of `text` as itself (no default character, no
// look-alike); false otherwise.
bool WideToSingleByteExactly(unsigned number, const std::u16string& text, std::string* out);

// Converts bytes of the Windows code page `number` (single- or double-byte);
// a byte sequence the code page does not define becomes a replacement
// character. False when the system cannot convert from that code page.
bool CodePageToWide(unsigned number, const char* data, std::size_t size, std::u16string* out);
// The code page of names an archive stores without declaring their character
// set, when the settings name none: on Windows the system's OEM code page; on
// other systems the OEM code page Windows uses for the language of the
// process's locale (LC_ALL, LC_CTYPE, LANG), 0 when that locale is "C" or
// "POSIX" or its language has none (see OemCodePageOfLocale).
unsigned DefaultLegacyCodePage();
// The OEM code page Windows uses for the language of the POSIX locale name
// `locale` ("ru_RU.UTF-8", "de", "zh_TW"); 0 for "C", "POSIX", an empty name
// or a language outside the table.
unsigned OemCodePageOfLocale(const std::string& locale);

// The C runtime's wide-character space classification.
bool IsWideSpace(char16_t c);

// ---- calendar and file times ------------------------------------------------

struct CalendarTime {
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};

// UTC calendar time to file time; false for a time the system rejects
// (30 February, month 13, ...).
bool CalendarToFileTime(const CalendarTime& utc, std::uint64_t* out);
// File time to UTC calendar time; false when it cannot be converted.
bool FileTimeToCalendar(std::uint64_t fileTime, CalendarTime* out);
// Local calendar time (time zone and daylight saving decided by the system)
// to a UTC file time; false when the system rejects it.
bool LocalCalendarToFileTime(const CalendarTime& local, std::uint64_t* out);

}  // namespace crateview::platform
