// Fuzz target: the ZPAQ journal's fragment-table and index readers on
// arbitrary segment contents, then the version dates and the listing of
// whatever they accepted.
//
// Input: byte 0 picks where the rest is split into an h content and an i
// content; bytes 1-4 are the first fragment number (little-endian); bytes 5-12
// a date number for the update; the rest is the two contents.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/byte_order.h"
#include "zpaq/zpaq_tables.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace crateview;
  constexpr std::size_t kHead = 13;
  constexpr std::int32_t kMaxEntries = 64;
  if (size < kHead) return 0;
  const std::uint32_t first = Le32(data + 1);
  const std::uint64_t date = Le64(data + 5);
  const std::string_view rest(reinterpret_cast<const char*>(data + kHead), size - kHead);
  const std::size_t split = data[0] * rest.size() / 255;

  ZpaqJournalTables tables;
  AddTransactionDate(tables, static_cast<std::int64_t>(date & 0x7FFFFFFFFFFFFFFFULL));
  try {
    ReadFragmentTable(tables, first, rest.substr(0, split));
  } catch (const ZpaqError&) {
  }
  try {
    ReadIndexSegment(tables, rest.substr(split), kMaxEntries, nullptr);
  } catch (const ZpaqError&) {
  }
  if (tables.files.size() > static_cast<std::size_t>(kMaxEntries)) std::abort();

  static const PluginConfig config;
  ScanResult result;
  SetZpaqVersions(tables, result);
  const ZpaqListingOutcome outcome = ListZpaqEntries(tables, u"fuzz.zpaq", result, config, nullptr);
  if (outcome.cutShort || result.entries != tables.files.size()) std::abort();
  if (result.entries != result.files + result.dirs) std::abort();
  if (result.versions != 1) std::abort();
  return 0;
}
