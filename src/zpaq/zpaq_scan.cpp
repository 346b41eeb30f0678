// Placeholder until the ZPAQ journal reader lands.
#include "zpaq/zpaq_scan.h"

namespace crateview {

ScanResult ScanZpaqJournal(const std::u16string&, const PluginConfig&) {
  ScanResult result;
  result.error = u"ZPAQ support is not built in";
  return result;
}

}  // namespace crateview
