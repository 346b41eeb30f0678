// The per-entry bookkeeping every scanner does once it has an entry: count
// it, feed it to the rule accounting, append it to the entry list, and update
// the counts, sizes, dates and largest entry. Scan thread only.
#pragma once

#include "model/rule_accounting.h"
#include "model/scan_result.h"

namespace crateview {

void RecordEntry(RuleAccounting& accounting, const EntryInfo& entry, ScanResult& result);

// After a walk that was not the ZPAQ reader's: one version for a non-empty
// archive, dated by its newest entry.
void SetSingleVersion(ScanResult& result);

}  // namespace crateview
