// Bare header walk through libarchive's own API.
#include "header_walk.h"

#include <archive.h>
#include <archive_entry.h>

namespace crateview::bench {

namespace {

// Counts an archive's entries by stepping through its headers with libarchive, without reading
// entry data itself.
constexpr std::size_t kBlockBytes = 65536;  // what the plug-in asks for

}  // namespace

long long WalkHeaders(const std::string& path, bool readNames, std::string* error) {
  struct archive* a = archive_read_new();
  archive_read_support_filter_all(a);
  archive_read_support_format_all(a);
  // Raw is not part of format_all; with it, a lone gzip-compressed file counts as one entry.
  archive_read_support_format_raw(a);
  long long entries = -1;
  if (archive_read_open_filename(a, path.c_str(), kBlockBytes) != ARCHIVE_OK) {
    *error = archive_error_string(a) != nullptr ? archive_error_string(a) : "cannot open";
  } else {
    entries = 0;
    struct archive_entry* entry = nullptr;
    for (;;) {
      const int code = archive_read_next_header(a, &entry);
      if (code == ARCHIVE_EOF) break;
      // A warning still delivers a usable entry, so it counts; any other code discards the count
      // so far and returns -1.
      if (code != ARCHIVE_OK && code != ARCHIVE_WARN) {
        *error = archive_error_string(a) != nullptr ? archive_error_string(a) : "header error";
        entries = -1;
        break;
      }
      ++entries;
      // The results are dropped on purpose: only the cost of the calls matters.
      if (readNames) {
        const char* name = archive_entry_pathname_utf8(entry);
        if (name == nullptr || *name == '\0') archive_entry_pathname(entry);
        if (archive_entry_size_is_set(entry) != 0) archive_entry_size(entry);
      }
    }
  }
  // Reached on failure too; the error text was already copied out of the handle.
  archive_read_free(a);
  return entries;
}

}  // namespace crateview::bench
