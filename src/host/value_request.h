// One value request of the host: checks the request, finds the file's probe
// or scan result through the result cache (or answers "later" with a
// placeholder), and writes the column's value or the wanted piece of a long
// text. Called by the value exports on any host thread, many at once.
#pragma once

#include <string>

#include "cache/result_cache.h"
#include "host/field_table.h"
#include "model/scan_result.h"

namespace crateview {

// Shown while a value is still to come.
extern const char16_t kPlaceholderText[];

// One call of a value export, as the host made it.
struct ValueRequest {
  std::u16string path;  // the file name as the host gave it
  int fieldIndex = 0;
  int unitIndex = 0;  // unit, or the byte offset reached in a full text
  void* buffer = nullptr;
  int bufferSize = 0;  // bytes
  int flags = 0;       // bit 0: CONTENT_DELAYIFSLOW
  bool wide = false;   // came through the "W" export
};

// Logs the request at level 8 and answers ft_fileerror for any exception.
// Returns the host type written or a result code (ft_delayed, ft_nosuchfield,
// ft_fileerror, ft_fieldempty).
int HandleGetValue(const ValueRequest& request);
// The request without logging and exception guard.
int DispatchValue(const ValueRequest& request);

enum class FileCheck {
  kUnreadable,  // attributes cannot be read
  kDirectory,
  kFile,
};
// Reads the file's attributes; for a file fills `identity` and `lowerPath`
// (A-Z lower-cased).
FileCheck GetFileIdentity(const std::u16string& path, FileIdentity* identity,
                          std::u16string* lowerPath);

// Writes as much of kPlaceholderText as fits; returns ft_delayed.
int WritePlaceholder(void* buffer, int bufferSize, bool wide);

// One piece of a full-text value: `unitIndex` is the byte offset the host has
// reached (UTF-16 bytes in a wide call, ANSI bytes otherwise). Returns
// ft_fulltextw or ft_fulltext with the piece written, or ft_fieldempty when
// the text has ended or the buffer cannot hold a piece.
int RenderFullTextChunk(const std::u16string& text, int unitIndex, int bufferSize, void* buffer,
                        bool wide);

// A copy of the value of a rule or extract column; empty for other columns
// and for a configIndex the result does not cover.
FieldValue SelectConfigValue(const FieldDef& field, const ScanResult& scan);

}  // namespace crateview
