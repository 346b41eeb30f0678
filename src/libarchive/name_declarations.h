// Whether each entry of a zip or cab archive declares its name's character
// set, read from the archive's own headers: zip's general purpose bit 11 and
// Info-ZIP's Unicode path extra field (central directory), cab's
// name-is-UTF attribute (CFFILE records), pax's path and hdrcharset records;
// and the index of such names (of
// RAR 4 archives too) by what libarchive makes of them. libarchive decodes
// names by these flags but does not pass them on. Reads headers only, through a byte source;
// one object per walk, on the walk's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/byte_source.h"
#include "model/scan_budget.h"
#include "model/stored_name.h"

namespace crateview {

class ArchiveInput;

// The name of the central directory record at `record` (its fixed part, then
// `nameSize` bytes of name and `extraSize` bytes of extra fields).
StoredName ZipCentralName(const unsigned char* record, std::size_t nameSize, std::size_t extraSize);
// The name of an entry as the Entry list shows it: as declared, or its stored
// bytes read by DecodeStoredName; '/' as separator.
std::u16string EntryNameOf(const StoredName& name, unsigned legacyCodePage);

// The names of a zip archive's central directory, in directory order; empty
// when there is no readable end record or directory.
std::vector<StoredName> ReadZipNames(ByteSource& source);
// The names of a tar archive's entries, read from its decompressed stream
// (libarchive's raw reading, every filter) through a reading of its own from
// the start of `source`, polling `budget`: a pax header's path is declared
// (UTF-8) unless the header says hdrcharset=BINARY; ustar, GNU and v7 names
// are not. Empty when the stream is no tar or the budget ran out.
std::vector<StoredName> ReadTarNames(ByteSource& source, const ScanBudget* budget);
// The names of a cabinet's CFFILE records; empty when the header is not a
// cabinet's or the records cannot be read.
std::vector<StoredName> ReadCabNames(ByteSource& source);

// Reads the names of a RAR 4 archive's file headers from the start of its
// bytes, polling the callback before every block (RAR 4 is another reader's
// format; the scan passes it in). May be empty.
using Rar4NamesReader =
    std::function<std::vector<StoredName>(ByteSource&, const std::function<bool()>& beforeBlock)>;

// What a walk gives NameReading::loadStoredNames: the name headers of the
// archive that `input` reads for libarchive (tar, zip, cab, and RAR 4 through
// `rar4Names`), read aside from libarchive's reading and within `budget`.
// `input`, `budget` and `rar4Names` must outlive it.
std::function<std::vector<StoredName>(int formatFamily)> StoredNamesLoader(
    ArchiveInput& input, const ScanBudget& budget, const Rar4NamesReader& rar4Names);

// The archive's names indexed by what libarchive makes of each: a declared
// name as declared, stored bytes decoded in the `carrier` code page (the one
// the walk gave libarchive for undeclared names).
class NameDeclarations {
 public:
  // `legacyCodePage`: see DecodeStoredName.
  NameDeclarations(const std::vector<StoredName>& names, unsigned carrier, unsigned legacyCodePage);

  // The name of the entry whose name libarchive gave as `wide` ('/' as
  // separator): as declared, or its stored bytes read by DecodeStoredName.
  // False when no name of the archive gives `wide`, or two that give it
  // are read differently.
  bool Find(const std::u16string& wide, std::u16string* name) const;

 private:
  void Add(std::u16string key, const std::u16string& name);

  std::unordered_map<std::u16string, std::u16string> names_;
  std::unordered_map<std::u16string, bool> ambiguous_;
};

}  // namespace crateview
