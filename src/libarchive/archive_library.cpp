// Run-time binding of libarchive.
#include "libarchive/archive_library.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "base/decimal_text.h"
#include "log/debug_log.h"
#include "platform/platform.h"
#include "text/text_convert.h"

namespace crateview {

bool archiveLibraryAvailable = false;
std::u16string archiveLibraryMessage;

namespace {

ArchiveApi boundApi;
std::u16string versionDetails;  // written with boundApi

constexpr char16_t kLibraryFileName[] = u"archive.dll";

struct SymbolSlot {
  const char* name;
  void** slot;
};

// Function pointers and object pointers have the same size and
// representation on every target this builds for.
template <typename Fn>
SymbolSlot Slot(const char* name, Fn& fn) {
  static_assert(sizeof(Fn) == sizeof(void*), "function pointers must fit a data pointer");
  return SymbolSlot{name, reinterpret_cast<void**>(&fn)};
}

// Fills `api` from `library`; on a missing symbol returns its name and leaves
// `api` partly filled (the caller discards it).
const char* BindSymbols(void* library, ArchiveApi& api) {
  const SymbolSlot slots[] = {
      Slot("archive_read_new", api.archive_read_new),
      Slot("archive_read_support_filter_all", api.archive_read_support_filter_all),
      Slot("archive_read_support_format_all", api.archive_read_support_format_all),
      Slot("archive_read_support_format_raw", api.archive_read_support_format_raw),
      Slot("archive_read_open2", api.archive_read_open2),
      Slot("archive_read_set_options", api.archive_read_set_options),
      Slot("archive_read_set_seek_callback", api.archive_read_set_seek_callback),
      Slot("archive_read_next_header", api.archive_read_next_header),
      Slot("archive_read_data", api.archive_read_data),
      Slot("archive_read_data_block", api.archive_read_data_block),
      Slot("archive_read_free", api.archive_read_free),
      Slot("archive_read_has_encrypted_entries", api.archive_read_has_encrypted_entries),
      Slot("archive_error_string", api.archive_error_string),
      Slot("archive_errno", api.archive_errno),
      Slot("archive_format", api.archive_format),
      Slot("archive_format_name", api.archive_format_name),
      Slot("archive_filter_count", api.archive_filter_count),
      Slot("archive_filter_code", api.archive_filter_code),
      Slot("archive_filter_name", api.archive_filter_name),
      Slot("archive_version_details", api.archive_version_details),
      Slot("archive_entry_pathname", api.archive_entry_pathname),
      Slot("archive_entry_pathname_utf8", api.archive_entry_pathname_utf8),
      Slot("archive_entry_size", api.archive_entry_size),
      Slot("archive_entry_size_is_set", api.archive_entry_size_is_set),
      Slot("archive_entry_mtime", api.archive_entry_mtime),
      Slot("archive_entry_mtime_is_set", api.archive_entry_mtime_is_set),
      Slot("archive_entry_filetype", api.archive_entry_filetype),
      Slot("archive_entry_is_encrypted", api.archive_entry_is_encrypted),
      Slot("archive_entry_pathname_w", api.archive_entry_pathname_w),
  };
  for (const SymbolSlot& s : slots) {
    void* symbol = platform::FindLibrarySymbol(library, s.name);
    if (symbol == nullptr) return s.name;
    *s.slot = symbol;
  }
  return nullptr;
}

#if defined(_WIN32) && !defined(_WIN64)
// Width of the library's time_t, measured through archive_entry_set_mtime
// (entry, time_t seconds, long nanoseconds) called with three 32-bit words
// after the entry, 1, 2 and 0: a 64-bit time_t takes the first two as the
// seconds and the third as the nanoseconds (0), a 32-bit one the first as
// the seconds and the second as the nanoseconds (2). cdecl leaves the stack
// to the caller, so the word a 32-bit library does not read is harmless.
// A mingw-w64 build against msvcrt.dll has a 32-bit time_t unless it asked
// for a 64-bit one; MSVC builds and ours have a 64-bit one.
extern "C" {
typedef struct archive_entry*(__cdecl* EntryNewFn)();
typedef void(__cdecl* EntryFreeFn)(struct archive_entry*);
typedef void(__cdecl* EntrySetMtimeWordsFn)(struct archive_entry*, std::uint32_t, std::uint32_t,
                                            std::uint32_t);
typedef long(__cdecl* EntryMtimeNsecFn)(struct archive_entry*);
}

// Sets `*is32Bit`, or returns the name of a function the measurement needs
// and the library lacks. An entry that cannot be made (no memory) leaves
// `*is32Bit` as it is.
const char* MeasureTimeWidth(void* library, bool* is32Bit) {
  EntryNewFn entryNew = nullptr;
  EntryFreeFn entryFree = nullptr;
  EntrySetMtimeWordsFn setMtime = nullptr;
  EntryMtimeNsecFn mtimeNsec = nullptr;
  const SymbolSlot slots[] = {
      Slot("archive_entry_new", entryNew),
      Slot("archive_entry_free", entryFree),
      Slot("archive_entry_set_mtime", setMtime),
      Slot("archive_entry_mtime_nsec", mtimeNsec),
  };
  for (const SymbolSlot& s : slots) {
    void* symbol = platform::FindLibrarySymbol(library, s.name);
    if (symbol == nullptr) return s.name;
    *s.slot = symbol;
  }
  struct archive_entry* entry = entryNew();
  if (entry == nullptr) return nullptr;
  setMtime(entry, 1, 2, 0);
  *is32Bit = mtimeNsec(entry) == 2;
  entryFree(entry);
  return nullptr;
}
#endif

std::u16string AsciiToWide(const char* text) {
  std::u16string out;
  for (; *text != '\0'; ++text) out.push_back(static_cast<char16_t>(*text));
  return out;
}

}  // namespace

#if defined(_WIN32)
const char16_t kSystemArchiveLibrary[] = u"";
#else
const char16_t kSystemArchiveLibrary[] = u"libarchive.so.13";
#endif

namespace {

// Set once a load was tried, by either entry point.
std::atomic<bool> loadTried{false};
std::mutex loadMutex;
std::atomic<unsigned> bindingCount{0};

void TryLoad(const std::u16string& pluginDirectory, const std::u16string& systemLibrary);

}  // namespace

void LoadArchiveLibrary(const std::u16string& pluginDirectory,
                        const std::u16string& systemLibrary) {
  TryLoad(pluginDirectory, systemLibrary);
  bindingCount.fetch_add(1, std::memory_order_acq_rel);
  loadTried.store(true, std::memory_order_release);
}

unsigned ArchiveLibraryBindingCount() { return bindingCount.load(std::memory_order_acquire); }

bool ArchiveLibraryLoadTried() { return loadTried.load(std::memory_order_acquire); }

bool EnsureArchiveLibrary(const std::u16string& pluginDirectory) {
  if (!loadTried.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(loadMutex);
    if (!loadTried.load(std::memory_order_relaxed)) {
      LoadArchiveLibrary(pluginDirectory, kSystemArchiveLibrary);
    }
  }
  return archiveLibraryAvailable;
}

namespace {

void TryLoad(const std::u16string& pluginDirectory, const std::u16string& systemLibrary) {
  archiveLibraryAvailable = false;
  archiveLibraryMessage.clear();
  boundApi = ArchiveApi{};
  versionDetails.clear();

  if (pluginDirectory.empty()) {
    archiveLibraryMessage = u"plugin directory is unknown";
    LogMessage(1, u"archive.dll: %ls", archiveLibraryMessage.c_str());
    return;
  }

  const std::u16string sep(1, platform::kPathSeparator);
  const std::u16string candidates[] = {
      pluginDirectory + sep + kLibraryFileName,
      pluginDirectory + sep + CRATEVIEW_WORD_FOLDER + sep + kLibraryFileName,
  };

  // Text of the last failed attempt; empty while no file was tried.
  std::u16string lastFailure;

  // Binds the functions of `library`, loaded under the file name `fileName`
  // from `where` (for the log); false, with lastFailure set, when one is missing.
  auto bind = [&](void* library, const std::u16string& where, const std::u16string& fileName) {
    // The library stays loaded even when it proves unusable: nothing unloads
    // libraries in this process, and the next candidate is a different file.
    ArchiveApi api;
    if (const char* missing = BindSymbols(library, api)) {
      LogMessage(2, u"%ls from %ls lacks %ls", fileName.c_str(), where.c_str(),
                 AsciiToWide(missing).c_str());
      lastFailure = fileName + u" lacks " + AsciiToWide(missing);
      return false;
    }
#if defined(_WIN32) && !defined(_WIN64)
    if (const char* missing = MeasureTimeWidth(library, &api.timeIs32Bit)) {
      LogMessage(2, u"%ls from %ls lacks %ls", fileName.c_str(), where.c_str(),
                 AsciiToWide(missing).c_str());
      lastFailure = fileName + u" lacks " + AsciiToWide(missing);
      return false;
    }
    LogMessage(4, u"%ls keeps times in %d bits", fileName.c_str(), api.timeIs32Bit ? 32 : 64);
#endif
    boundApi = api;
    if (const char* details = api.archive_version_details()) versionDetails = Utf8ToWide(details);
    archiveLibraryAvailable = true;
    LogMessage(4, u"%ls loaded from %ls", fileName.c_str(), where.c_str());
    return true;
  };

  for (const std::u16string& path : candidates) {
    platform::FileAttributes attributes;
    if (!platform::GetFileAttributes(path, &attributes) || attributes.isDirectory) continue;

    std::uint32_t errorCode = 0;
    void* library = platform::LoadLibraryByPath(path, &errorCode);
    if (library == nullptr) {
      LogMessage(2, u"archive.dll load failed from \"%ls\" (error %lu)",
                 ShortenForLog(path).c_str(), errorCode);
      lastFailure = u"cannot load archive.dll (error " + DecimalText(errorCode) + u")";
      continue;
    }
    if (bind(library, u"\"" + ShortenForLog(path) + u"\"", kLibraryFileName)) return;
  }

  // The system's own library stands in only where no archive.dll file is:
  // one that is there but unusable is reported, not passed over.
  std::u16string systemFailure;
  if (lastFailure.empty() && !systemLibrary.empty()) {
    std::uint32_t errorCode = 0;
    if (void* library = platform::LoadSystemLibrary(systemLibrary, &errorCode)) {
      if (bind(library, u"the system library search", systemLibrary)) return;
    } else {
      LogMessage(2, u"%ls load failed from the system library search (error %lu)",
                 systemLibrary.c_str(), errorCode);
      systemFailure =
          u"; " + systemLibrary + u" not loaded (error " + DecimalText(errorCode) + u")";
    }
  }

  if (!lastFailure.empty()) {
    archiveLibraryMessage = lastFailure;
  } else {
    archiveLibraryMessage = u"archive.dll not found next to the plugin or in ";
    archiveLibraryMessage += CRATEVIEW_WORD_FOLDER;
    archiveLibraryMessage += platform::kPathSeparator;
    archiveLibraryMessage += systemFailure;
  }
  LogMessage(1, u"archive.dll unavailable: %ls", archiveLibraryMessage.c_str());
}

}  // namespace

const ArchiveApi& ArchiveLibrary() { return boundApi; }

const std::u16string& ArchiveVersionDetails() { return versionDetails; }

std::u16string ArchiveLibraryUnavailableText() {
  return archiveLibraryMessage.empty() ? std::u16string(u"archive.dll is not loaded")
                                       : archiveLibraryMessage;
}

void ArchiveHandle::Free() {
  if (a_ == nullptr) return;
  boundApi.archive_read_free(a_);
  a_ = nullptr;
}

}  // namespace crateview
