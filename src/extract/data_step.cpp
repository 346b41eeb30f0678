// Placeholder until the extraction pipeline lands: no data is read.
#include "extract/data_step.h"

namespace crateview {

bool RunDataStep(RuleAccounting&, const EntryInfo&, EntryDataSource&, std::int64_t&, ScanResult&) {
  return false;
}

}  // namespace crateview
