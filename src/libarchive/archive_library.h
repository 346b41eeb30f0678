// Run-time binding of libarchive: loads archive.dll from the plug-in's folder
// (or its word-size sub-folder) and fills a table of the functions the probe
// and the scan call. The plug-in runs LoadArchiveLibrary once, when the first
// request needs the library; afterwards the state is read by any thread
// without locking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The library's own handle types; only pointers to them are ever used.
struct archive;
struct archive_entry;

namespace crateview {

// The i386 Windows build of libarchive exports cdecl functions.
#if defined(_WIN32) && !defined(_WIN64)
#define CRATEVIEW_ARCHIVE_CALL __cdecl
#else
#define CRATEVIEW_ARCHIVE_CALL
#endif

// Return codes of libarchive's read calls.
constexpr int kArchiveOk = 0;
constexpr int kArchiveEof = 1;
constexpr int kArchiveRetry = -10;
constexpr int kArchiveWarn = -20;
constexpr int kArchiveFailed = -25;
constexpr int kArchiveFatal = -30;

// The library's signed size type: pointer-sized on every supported target.
using ArchiveSSize = std::ptrdiff_t;
// The entry file-type type: unsigned short in the Windows build, mode_t
// elsewhere. Only its low 16 bits are used.
#if defined(_WIN32)
using ArchiveMode = unsigned short;
#else
using ArchiveMode = unsigned int;
#endif

extern "C" {
typedef struct archive*(CRATEVIEW_ARCHIVE_CALL* ArchiveReadNewFn)();
typedef int(CRATEVIEW_ARCHIVE_CALL* ArchiveHandleFn)(struct archive*);
// The client callbacks of a read handle and the calls that install them.
typedef ArchiveSSize(CRATEVIEW_ARCHIVE_CALL* ArchiveReadCallback)(struct archive*, void* client,
                                                                  const void** buffer);
typedef std::int64_t(CRATEVIEW_ARCHIVE_CALL* ArchiveSkipCallback)(struct archive*, void* client,
                                                                  std::int64_t request);
typedef std::int64_t(CRATEVIEW_ARCHIVE_CALL* ArchiveSeekCallback)(struct archive*, void* client,
                                                                  std::int64_t offset, int whence);
typedef int(CRATEVIEW_ARCHIVE_CALL* ArchiveOpenCloseCallback)(struct archive*, void* client);
typedef int(CRATEVIEW_ARCHIVE_CALL* ArchiveReadOpen2Fn)(struct archive*, void* client,
                                                        ArchiveOpenCloseCallback open,
                                                        ArchiveReadCallback read,
                                                        ArchiveSkipCallback skip,
                                                        ArchiveOpenCloseCallback close);
typedef int(CRATEVIEW_ARCHIVE_CALL* ArchiveSetSeekCallbackFn)(struct archive*,
                                                              ArchiveSeekCallback seek);
typedef int(CRATEVIEW_ARCHIVE_CALL* ArchiveReadDataBlockFn)(struct archive*, const void** buffer,
                                                            std::size_t* size,
                                                            std::int64_t* offset);
typedef int(CRATEVIEW_ARCHIVE_CALL* ArchiveReadNextHeaderFn)(struct archive*,
                                                             struct archive_entry** entry);
typedef ArchiveSSize(CRATEVIEW_ARCHIVE_CALL* ArchiveReadDataFn)(struct archive*, void* buffer,
                                                                std::size_t size);
typedef const char*(CRATEVIEW_ARCHIVE_CALL* ArchiveTextFn)(struct archive*);
typedef int(CRATEVIEW_ARCHIVE_CALL* ArchiveFilterCodeFn)(struct archive*, int index);
typedef int(CRATEVIEW_ARCHIVE_CALL* ArchiveSetOptionsFn)(struct archive*, const char* options);
typedef const char*(CRATEVIEW_ARCHIVE_CALL* ArchiveFilterNameFn)(struct archive*, int index);
typedef const char*(CRATEVIEW_ARCHIVE_CALL* ArchiveVersionDetailsFn)();
typedef const char*(CRATEVIEW_ARCHIVE_CALL* ArchiveEntryTextFn)(struct archive_entry*);
typedef const wchar_t*(CRATEVIEW_ARCHIVE_CALL* ArchiveEntryWideTextFn)(struct archive_entry*);
typedef std::int64_t(CRATEVIEW_ARCHIVE_CALL* ArchiveEntrySizeFn)(struct archive_entry*);
typedef int(CRATEVIEW_ARCHIVE_CALL* ArchiveEntryFlagFn)(struct archive_entry*);
// Returns the library's time_t. It is bound as 64 bits wide (edx:eax on
// i386); ArchiveEntryMtime reads it for a library whose time_t is narrower.
typedef std::int64_t(CRATEVIEW_ARCHIVE_CALL* ArchiveEntryMtimeFn)(struct archive_entry*);
typedef ArchiveMode(CRATEVIEW_ARCHIVE_CALL* ArchiveEntryFiletypeFn)(struct archive_entry*);
}

// The 29 library functions, bound by name. Every pointer
// is set once the library is available; none is set otherwise.
struct ArchiveApi {
  ArchiveReadNewFn archive_read_new = nullptr;
  ArchiveHandleFn archive_read_support_filter_all = nullptr;
  ArchiveHandleFn archive_read_support_format_all = nullptr;
  ArchiveHandleFn archive_read_support_format_raw = nullptr;
  ArchiveReadOpen2Fn archive_read_open2 = nullptr;
  ArchiveSetOptionsFn archive_read_set_options = nullptr;
  ArchiveSetSeekCallbackFn archive_read_set_seek_callback = nullptr;
  ArchiveReadNextHeaderFn archive_read_next_header = nullptr;
  ArchiveReadDataFn archive_read_data = nullptr;
  ArchiveReadDataBlockFn archive_read_data_block = nullptr;
  ArchiveHandleFn archive_read_free = nullptr;
  ArchiveHandleFn archive_read_has_encrypted_entries = nullptr;
  ArchiveTextFn archive_error_string = nullptr;
  // The errno value of the last failure (ENOMEM when memory ran out).
  ArchiveHandleFn archive_errno = nullptr;
  ArchiveHandleFn archive_format = nullptr;
  ArchiveTextFn archive_format_name = nullptr;
  ArchiveHandleFn archive_filter_count = nullptr;
  ArchiveFilterCodeFn archive_filter_code = nullptr;
  ArchiveFilterNameFn archive_filter_name = nullptr;
  ArchiveVersionDetailsFn archive_version_details = nullptr;
  ArchiveEntryTextFn archive_entry_pathname = nullptr;
  ArchiveEntryTextFn archive_entry_pathname_utf8 = nullptr;
  ArchiveEntrySizeFn archive_entry_size = nullptr;
  ArchiveEntryFlagFn archive_entry_size_is_set = nullptr;
  ArchiveEntryMtimeFn archive_entry_mtime = nullptr;
  ArchiveEntryFlagFn archive_entry_mtime_is_set = nullptr;
  ArchiveEntryFiletypeFn archive_entry_filetype = nullptr;
  ArchiveEntryFlagFn archive_entry_is_encrypted = nullptr;
  // UTF-16 on Windows, UTF-32 elsewhere; see entry_name.h for when it is used.
  ArchiveEntryWideTextFn archive_entry_pathname_w = nullptr;

  // The library's time_t is 32 bits wide: a mingw-w64 i386 build against
  // msvcrt.dll that did not ask for a 64-bit one. Never set on 64-bit
  // targets, where time_t is 64 bits wide everywhere.
  bool timeIs32Bit = false;
};

// The entry's modification time in seconds since 1970 (UTC), as wide as the
// library keeps it; only meaningful while archive_entry_mtime_is_set.
inline std::int64_t ArchiveEntryMtime(const ArchiveApi& api, struct archive_entry* entry) {
  const std::int64_t value = api.archive_entry_mtime(entry);
  // The upper half of a 32-bit return is whatever edx held.
  return api.timeIs32Bit ? static_cast<std::int32_t>(static_cast<std::uint32_t>(value)) : value;
}

// Written only by LoadArchiveLibrary. False until a load succeeded.
extern bool archiveLibraryAvailable;
// Empty while nothing went wrong; otherwise why the library is unavailable.
extern std::u16string archiveLibraryMessage;

// The system's own libarchive, loaded by name when no archive.dll file is
// there: "libarchive.so.13" outside Windows, empty (none) on Windows.
extern const char16_t kSystemArchiveLibrary[];

// Looks for archive.dll in `pluginDirectory` (no trailing separator), then in
// its sub-folder named after the build's word size; when neither file exists,
// loads `systemLibrary` by name (unless it is empty). Binds the functions and
// sets archiveLibraryAvailable and archiveLibraryMessage. A loaded library
// stays loaded until the process ends.
void LoadArchiveLibrary(const std::u16string& pluginDirectory,
                        const std::u16string& systemLibrary = kSystemArchiveLibrary);

// Loads the library from `pluginDirectory` as LoadArchiveLibrary does, the
// first time any thread asks and unless a load was tried before (a failed
// load is not tried again; archiveLibraryMessage says why). Any thread; the
// first caller loads under a lock while the others wait. Returns
// archiveLibraryAvailable.
bool EnsureArchiveLibrary(const std::u16string& pluginDirectory);
// True once a load was tried (by either call); archiveLibraryAvailable is
// then final.
bool ArchiveLibraryLoadTried();

// The bound functions; only to be called while archiveLibraryAvailable.
const ArchiveApi& ArchiveLibrary();

// Counts the loads tried (LoadArchiveLibrary calls): whatever is measured of
// the bound library stays true while this number stays the same. Any thread.
unsigned ArchiveLibraryBindingCount();

// archive_version_details as read once when the library was bound; empty
// when it gave nothing. libarchive 3.6 rebuilds that text in a static buffer
// on every call, without a lock and leaking the previous one, so concurrent
// scans must not call it themselves.
const std::u16string& ArchiveVersionDetails();

// Block size of every archive opened for reading.
constexpr std::size_t kArchiveBlockSize = 65536;

// Why the library cannot be used: archiveLibraryMessage, or a general text
// when that is empty.
std::u16string ArchiveLibraryUnavailableText();

// The error of a probe or scan whose file cannot be opened.
constexpr char16_t kCannotOpenFileText[] = u"Cannot open file";

// Owns one read handle and frees it with archive_read_free. Not copyable.
class ArchiveHandle {
 public:
  ArchiveHandle() = default;
  explicit ArchiveHandle(struct archive* a) : a_(a) {}
  ~ArchiveHandle() { Free(); }
  ArchiveHandle(const ArchiveHandle&) = delete;
  ArchiveHandle& operator=(const ArchiveHandle&) = delete;

  struct archive* get() const {
    return a_;
  }
  void Free();

 private:
  struct archive* a_ = nullptr;
};

}  // namespace crateview
