// The configuration the whole-reader fuzz targets scan with: the built-in
// rules and extracts, a small entry limit and a one-second time-out, so an
// input cannot hold a run for long.
#pragma once

#include "config/config.h"

namespace crateview::fuzz {

inline const PluginConfig& ReaderConfig() {
  static const PluginConfig config = [] {
    PluginConfig c = BuiltInConfig();
    c.MaxEntries = 1000;
    c.ScanTimeoutMs = 1000;
    return c;
  }();
  return config;
}

}  // namespace crateview::fuzz
