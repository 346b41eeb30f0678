// Fuzz target: properties logical lines, key lookup and unescaping.
#include <cstdlib>

#include "extract/properties.h"
#include "fuzz_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace crateview;
  std::u16string key, text;
  fuzz::SplitKeyAndText(fuzz::BytesToText(data, size), &key, &text);
  std::size_t total = 0;
  for (const std::u16string& line : PropertyLogicalLines(text)) total += line.size();
  if (total > text.size()) std::abort();
  if (FindPropertyValue(text, key).size() > text.size()) std::abort();
  // Every escape is at least as long as what it stands for.
  if (UnescapePropertyValue(text).size() > text.size()) std::abort();
  return 0;
}
