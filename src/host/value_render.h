// Turns what a probe or a scan learned into the value of one column, and
// writes a value into the host's buffer in the column's host field type.
// Pure functions over their arguments; any thread.
#pragma once

#include <cstdint>

#include "host/field_table.h"
#include "model/scan_result.h"

namespace crateview {

// The value of built-in column `builtinId` (0..19). Probe columns (0..3) read
// only `probe`, scan columns only `scan`; pass an empty record for the other.
// Any other id gives an empty value.
FieldValue BuildBuiltinValue(int builtinId, const ProbeInfo& probe, const ScanResult& scan);

// Writes `value` as `field.type` into `buffer` of `bufferSize` bytes. Returns
// the host type written (ft_string for text in an ANSI call) or ft_fieldempty
// when the value or the buffer does not allow an answer; nothing is written
// then. Not for full-text columns.
int RenderValue(const FieldDef& field, const FieldValue& value, int unitIndex, void* buffer,
                int bufferSize, bool wide);

// Byte count in the unit of the size-unit list: 0 bytes, 1 KiB, 2 MiB, 3 GiB;
// the remainder is dropped. Unknown units leave the count unchanged.
std::int64_t ScaleByUnit(std::int64_t count, int unitIndex);

}  // namespace crateview
