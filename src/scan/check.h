// The archive test behind the test columns: opens the file once and lets
// the reader ChooseReader (readers.h) picks read all data it can. Runs on the
// calling thread, apart from any scan of the same file.
#pragma once

#include <string>

#include "config/config.h"
#include "model/scan_budget.h"
#include "model/verdict.h"
#include "scan/volume_set.h"

namespace crateview {

// `budget` carries the test's own time limit and the host's stop request;
// the byte limit is config.TestMaxBytes. With `set` (from FindVolumeSet(path)),
// the whole set is tested as one archive; a set with a volume missing is not
// read: its verdict says which volume is missing.
TestResult TestArchive(const std::u16string& path, const PluginConfig& config,
                       const ScanBudget& budget, const VolumeSet* set = nullptr);

// A budget with the test's time limit (TestTimeoutMs). Its entry limit
// (MaxEntries) bounds only the ZPAQ file table kept to name damaged files,
// and through it the memory budget of the ZPAQ test's tables (past it the
// test ends "not checked: not enough memory"); every entry's data is read
// whatever their number.
ScanBudget MakeTestBudget(const PluginConfig& config,
                          ScanBudget::StopTest stopTest = ScanBudget::StopTest());

}  // namespace crateview
