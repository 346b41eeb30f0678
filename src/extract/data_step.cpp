// The data step of a scan: selection of data extracts for one entry, bounded
// reading, decoding once, and evaluation in definition order.
#include "extract/data_step.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "config/config.h"
#include "extract/entry_text.h"
#include "extract/extract_methods.h"
#include "log/debug_log.h"

namespace crateview {
namespace {

// Largest request made to the library at a time.
constexpr std::size_t kPieceSize = 65536;
// All a class-file header needs (magic, minor, major).
constexpr std::int64_t kClassHeaderBytes = 8;

void SetVersion(FieldValue& value, std::int64_t version) {
  value = FieldValue();
  value.SetInteger(version);
}

}  // namespace

bool RunDataStep(RuleAccounting& accounting, const EntryInfo& entry, EntryDataSource& source,
                 std::int64_t& budgetLeft, ScanResult& result) {
  const PluginConfig& config = *accounting.config;
  const ExtractPlan& plan = PlanExtracts(accounting);
  // Only the class version looks at manifests it does not select by name.
  const bool isManifest = plan.classVersion && IsManifestName(entry.name);
  // Most entries are wanted by no extract: one test per distinct entry test
  // (the built-in manifest extracts share one) tells so.
  bool wanted = isManifest;
  for (std::size_t t = 0; t < plan.dataTests.size() && !wanted; ++t) {
    wanted = MatchesEntry(config.extracts[plan.dataTests[t]], entry.name);
  }
  if (!wanted) return false;

  std::vector<std::size_t> selected;
  bool needText = false;
  for (const std::size_t i : plan.data) {
    const ExtractDef& extract = config.extracts[i];
    if (accounting.extractAccs[i].matched) continue;
    const bool isClassVersion = extract.method == ExtractMethod::kClassVersion;
    if (!MatchesEntry(extract, entry.name) && !(isClassVersion && isManifest)) continue;
    selected.push_back(i);
    // Every data method but the class version reads text; the class version
    // reads the manifest's text for its fallback.
    if (!isClassVersion || isManifest) needText = true;
  }
  if (selected.empty() || budgetLeft <= 0 || entry.name.empty()) return false;

  std::int64_t limit = std::min<std::int64_t>(budgetLeft, config.MaxEntryBytes);
  if (!needText) limit = std::min(limit, kClassHeaderBytes);
  if (limit < 0) limit = 0;

  // No request exceeds the piece size or what is left of the limit, so a
  // piece buffer of the smaller of the two suffices (8 bytes for a class
  // header).
  const std::size_t pieceSize = static_cast<std::size_t>(std::min<std::int64_t>(limit, kPieceSize));
  std::vector<std::uint8_t> piece(pieceSize);
  std::vector<std::uint8_t> data;
  data.reserve(pieceSize);
  bool readFailed = false;
  while (static_cast<std::int64_t>(data.size()) < limit) {
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::int64_t>(limit - static_cast<std::int64_t>(data.size()), kPieceSize));
    const std::int64_t got = source.Read(piece.data(), want);
    if (got < 0) {
      result.error = source.ErrorText(got);
      result.complete = false;
      readFailed = true;
      break;
    }
    if (got == 0) break;
    // A source never hands back more than asked; the cap guards the buffer.
    const std::size_t count = std::min(static_cast<std::size_t>(got), want);
    data.insert(data.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(count));
  }
  budgetLeft -= static_cast<std::int64_t>(data.size());

  if (effectiveLogLevel >= 9) {
    LogMessage(9, u"entry data \"%ls\": %zu bytes, rules=%zu, budgetLeft=%lld",
               ShortenForLog(entry.name).c_str(), data.size(), selected.size(),
               static_cast<long long>(budgetLeft));
  }

  std::u16string text;
  if (needText) text = DecodeEntryText(data.data(), data.size());

  for (std::size_t i : selected) {
    const ExtractDef& extract = config.extracts[i];
    ExtractAccumulator& acc = accounting.extractAccs[i];
    if (extract.method == ExtractMethod::kClassVersion) {
      if (isManifest) {
        // Stays open: a valid class file met later replaces this value.
        if (std::optional<std::int64_t> version = JavaVersionFromManifest(text)) {
          SetVersion(acc.value, *version);
        }
      } else if (std::optional<std::int64_t> version =
                     JavaVersionFromClassHeader(data.data(), data.size())) {
        acc.matched = true;
        SetVersion(acc.value, *version);
      }
      continue;
    }
    // A text extract is decided by the first entry it selects, value or not.
    acc.matched = true;
    std::optional<FieldValue> value;
    const std::size_t regexLimit =
        static_cast<std::size_t>(std::max<std::int32_t>(config.MaxRegexBytes, 0));
    if (extract.method == ExtractMethod::kRegex && text.size() > regexLimit) {
      value = EvaluateExtract(extract, text.substr(0, regexLimit));
    } else {
      value = EvaluateExtract(extract, text);
    }
    if (value) acc.value = std::move(*value);
  }
  return readFailed;
}

}  // namespace crateview
