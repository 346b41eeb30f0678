// Run-time binding of libarchive: loads archive.dll from the plug-in's folder
// (or its word-size sub-folder) and fills a table of the functions the probe
// and the scan call. LoadArchiveLibrary runs once, inside the plug-in's
// one-time initialisation; afterwards the state is read by any thread without
// locking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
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
typedef int(CRATEVIEW_ARCHIVE_CALL* ArchiveReadOpenFilenameWFn)(struct archive*,
                                                                const wchar_t* fileName,
                                                                std::size_t blockSize);
typedef int(CRATEVIEW_ARCHIVE_CALL* ArchiveReadOpenFilenameFn)(struct archive*,
                                                               const char* fileName,
                                                               std::size_t blockSize);
typedef int(CRATEVIEW_ARCHIVE_CALL* ArchiveReadNextHeaderFn)(struct archive*,
                                                             struct archive_entry** entry);
typedef ArchiveSSize(CRATEVIEW_ARCHIVE_CALL* ArchiveReadDataFn)(struct archive*, void* buffer,
                                                                std::size_t size);
typedef const char*(CRATEVIEW_ARCHIVE_CALL* ArchiveTextFn)(struct archive*);
typedef int(CRATEVIEW_ARCHIVE_CALL* ArchiveFilterCodeFn)(struct archive*, int index);
typedef const char*(CRATEVIEW_ARCHIVE_CALL* ArchiveFilterNameFn)(struct archive*, int index);
typedef const char*(CRATEVIEW_ARCHIVE_CALL* ArchiveVersionDetailsFn)();
typedef const char*(CRATEVIEW_ARCHIVE_CALL* ArchiveEntryTextFn)(struct archive_entry*);
typedef const wchar_t*(CRATEVIEW_ARCHIVE_CALL* ArchiveEntryWideTextFn)(struct archive_entry*);
typedef std::int64_t(CRATEVIEW_ARCHIVE_CALL* ArchiveEntrySizeFn)(struct archive_entry*);
typedef int(CRATEVIEW_ARCHIVE_CALL* ArchiveEntryFlagFn)(struct archive_entry*);
typedef std::time_t(CRATEVIEW_ARCHIVE_CALL* ArchiveEntryMtimeFn)(struct archive_entry*);
typedef ArchiveMode(CRATEVIEW_ARCHIVE_CALL* ArchiveEntryFiletypeFn)(struct archive_entry*);
}

// The 25 library functions, bound by name (26 outside Windows). Every pointer
// is set once the library is available; none is set otherwise.
struct ArchiveApi {
  ArchiveReadNewFn archive_read_new = nullptr;
  ArchiveHandleFn archive_read_support_filter_all = nullptr;
  ArchiveHandleFn archive_read_support_format_all = nullptr;
  ArchiveHandleFn archive_read_support_format_raw = nullptr;
  ArchiveReadOpenFilenameWFn archive_read_open_filename_w = nullptr;
  ArchiveReadNextHeaderFn archive_read_next_header = nullptr;
  ArchiveReadDataFn archive_read_data = nullptr;
  ArchiveHandleFn archive_read_free = nullptr;
  ArchiveHandleFn archive_read_has_encrypted_entries = nullptr;
  ArchiveTextFn archive_error_string = nullptr;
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
#if !defined(_WIN32)
  // Outside Windows the wide open converts the name through the process
  // locale, which a plug-in must not set; the byte-path open takes UTF-8 as is.
  ArchiveReadOpenFilenameFn archive_read_open_filename = nullptr;
#endif
};

// Written only by LoadArchiveLibrary. False until a load succeeded.
extern bool archiveLibraryAvailable;
// Empty while nothing went wrong; otherwise why the library is unavailable.
extern std::u16string archiveLibraryMessage;

// Looks for archive.dll in `pluginDirectory` (no trailing separator), then in
// its sub-folder named after the build's word size, and binds the functions.
// Sets archiveLibraryAvailable and archiveLibraryMessage. A loaded library
// stays loaded until the process ends.
void LoadArchiveLibrary(const std::u16string& pluginDirectory);

// The bound functions; only to be called while archiveLibraryAvailable.
const ArchiveApi& ArchiveLibrary();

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

// Enables every filter and format (raw included) on a new read handle and
// opens `path` in blocks of kArchiveBlockSize bytes: archive_read_open_filename_w
// on Windows, archive_read_open_filename with the UTF-8 path elsewhere.
// Returns the library's result code.
int OpenArchiveForReading(struct archive* a, const std::u16string& path);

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
