// Fuzz target: decoding entry bytes to text, then reading that text the way
// the data step does (manifest, properties, manifest name test).
#include <cstdlib>

#include "extract/entry_text.h"
#include "extract/manifest.h"
#include "extract/properties.h"
#include "fuzz_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace crateview;
  std::u16string text = DecodeEntryText(data, size);
  // No encoding turns one byte into more than one code unit.
  if (text.size() > size) std::abort();
  FindManifestAttribute(text, u"Main-Class");
  FindPropertyValue(text, u"version");
  IsManifestName(fuzz::BytesToText(data, size));
  return 0;
}
