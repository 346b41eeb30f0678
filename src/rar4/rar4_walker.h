// Lists a RAR 4 archive from its block headers alone: every header's CRC is
// checked, file headers are reported, packed data is passed over with a seek.
// Nothing is decompressed. Used by the fallback for archives libarchive gives
// up on. Any thread; each walk owns its file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "model/byte_source.h"
#include "model/scan_result.h"
#include "model/stored_name.h"

namespace crateview {

struct Rar4FileHeader {
  std::uint16_t flags = 0;
  std::uint64_t packSize = 0;
  std::uint64_t unpSize = 0;
  std::uint32_t attributes = 0;
  std::uint8_t hostOS = 0;
  bool isDir = false;
  bool encrypted = false;
  bool stored = false;  // method "store": the data as it is
  std::uint32_t crc32 = 0;  // CRC-32 of the (whole file's) data
  bool split = false;       // the data goes on from the previous or in the next volume
  bool isLink = false;      // a symbolic link (Unix hosts): the data is the target
  bool solid = false;       // decompressed with what the files before left
  std::uint8_t unpackVersion = 0;
  bool mtimeKnown = false;
  std::uint64_t mtime = 0;   // file time, 0 = none
  std::u16string name;       // '/' as separator
  bool unicodeName = false;  // the Unicode name flag: `name` is as declared
  std::string plainName;     // the name field up to its zero byte (all of it without one)
};

// Answers false to end the walk early.
using Rar4EntryCallback = std::function<bool(const Rar4EntryInfo&)>;
// Asked before every block; answers false to end the walk early (not
// complete, no error). May be empty.
using Rar4BlockCheck = std::function<bool()>;

// False only when the walk cannot start (cannot open, no size, no signature).
// Otherwise true, with `complete` and `error` telling how the walk ended.
bool WalkRar4Headers(const std::u16string& path, const Rar4EntryCallback& callback, bool* complete,
                     std::u16string* error);
// `start`: where the marker block lies (after a self-extractor's program);
// otherwise the source's position, at its start.
bool WalkRar4Source(ByteSource& source, const Rar4EntryCallback& callback, bool* complete,
                    std::u16string* error, const Rar4BlockCheck& beforeBlock = Rar4BlockCheck(),
                    std::uint64_t start = 0);

// Where a RAR 4 self-extractor's archive starts, as libarchive finds it: in a
// program (a file starting "MZ" or with the ELF magic) with a marker block at
// a multiple of 16 bytes from 64 KiB to 128 KiB, the first such marker from
// its start; 0 for a file that starts with the marker, or for a program
// libarchive does not read as RAR (then nothing to walk).
std::uint64_t FindRar4Start(ByteSource& source);

// Every file header's name as stored, with its Unicode flag, from the start
// of `source`; `beforeBlock` as in WalkRar4Source. Empty when the walk cannot
// start.
std::vector<StoredName> ReadRar4StoredNames(ByteSource& source,
                                            const Rar4BlockCheck& beforeBlock = Rar4BlockCheck());

// Parses a whole file header block (base header included). False when the
// fields do not fit `size`.
bool ParseRar4FileHeader(const std::uint8_t* header, std::size_t size, Rar4FileHeader* out);

// Decodes the name field of a header with the Unicode flag that holds a plain
// name, a zero byte and the encoded name.
std::u16string DecodeRar4UnicodeName(const std::uint8_t* field, std::size_t size);

}  // namespace crateview
