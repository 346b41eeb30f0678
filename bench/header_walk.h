// The floor of a scan: one archive opened as the plug-in opens it (every
// filter, every format, raw last; 64 KiB reads) and walked with
// archive_read_next_header alone, linked straight to Debian's libarchive;
// optionally also asking each entry's name (UTF-8, else the library's own
// form) and size, the floor of a scan that lists names and adds up sizes.
// Used by the walk program and the in-process benchmark; any thread.
#pragma once

#include <string>

namespace crateview::bench {

// Entries seen, or -1 with `error` set when the archive cannot be opened or a
// header cannot be read. `readNames`: asks each entry's name and size too.
long long WalkHeaders(const std::string& path, bool readNames, std::string* error);

}  // namespace crateview::bench
