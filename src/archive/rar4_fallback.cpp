// Placeholder until the RAR 4 header walker lands.
#include "archive/rar4_fallback.h"

namespace crateview {

bool Rar4Fallback(const std::u16string&, const std::u16string&, const CancelSnapshot&,
                  const PluginConfig&, ScanResult&) {
  return false;
}

}  // namespace crateview
