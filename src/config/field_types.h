// The host's field types, as the content-plugin interface numbers them. The
// settings name a column's type with them, so they live with the settings;
// the host interface declarations take them from here.
#pragma once

namespace crateview {

constexpr int kFtNumeric32 = 1;
constexpr int kFtNumeric64 = 2;
constexpr int kFtNumericFloating = 3;
constexpr int kFtBoolean = 6;
constexpr int kFtString = 8;
constexpr int kFtFullText = 9;
constexpr int kFtDateTime = 10;
constexpr int kFtStringW = 11;
constexpr int kFtFullTextW = 12;

}  // namespace crateview
