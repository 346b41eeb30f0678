// Fuzz target: the readers of the name headers that tell declared entry names
// from stored bytes (zip central directory, cab file records, the tar stream
// through libarchive's raw reading, RAR 4 file headers), fed the same bytes,
// and the index built from what they read. Debian's libarchive is loaded from
// the program's folder, where the build links it as archive.dll.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_archive_library.h"
#include "libarchive/name_declarations.h"
#include "model/byte_source.h"
#include "model/scan_budget.h"
#include "rar4/rar4_walker.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  crateview::fuzz::LoadArchiveLibraryBesideProgram();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace crateview;
  const ScanBudget budget(2000, 100000);
  for (int reader = 0; reader < 4; ++reader) {
    MemoryByteSource source(data, size);
    std::vector<StoredName> names;
    switch (reader) {
      case 0:
        names = ReadZipNames(source);
        break;
      case 1:
        names = ReadCabNames(source);
        break;
      case 2:
        names = ReadTarNames(source, &budget);
        break;
      default:
        names = ReadRar4StoredNames(source, [&budget] { return !budget.TimedOut(); });
        break;
    }
    // A single-byte carrier and a double-byte one, as Windows walks use them.
    for (const unsigned carrier : {866u, 932u}) {
      const NameDeclarations declarations(names, carrier, 850);
      std::u16string name;
      for (const StoredName& stored : names) {
        if (stored.declared) declarations.Find(stored.declaredName, &name);
        if (EntryNameOf(stored, 850).empty() && !stored.bytes.empty() && stored.bytes[0] != '\0') {
          std::abort();
        }
      }
    }
  }
  return 0;
}
