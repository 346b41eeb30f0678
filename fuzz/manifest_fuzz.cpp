// Fuzz target: manifest main-section parsing and attribute lookup.
#include <cstdlib>

#include "extract/manifest.h"
#include "fuzz_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace crateview;
  std::u16string key, text;
  fuzz::SplitKeyAndText(fuzz::BytesToText(data, size), &key, &text);
  for (const ManifestAttribute& attribute : ParseManifestMainSection(text)) {
    // Lines are cut at line feeds, so no name or value can hold one.
    if (attribute.name.find(u'\n') != std::u16string::npos) std::abort();
    if (attribute.value.find(u'\n') != std::u16string::npos) std::abort();
  }
  if (FindManifestAttribute(text, key).size() > text.size()) std::abort();
  return 0;
}
