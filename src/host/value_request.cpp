// The value request: checks, cache lookups, delayed answers, full-text pieces.
#include "host/value_request.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "cache/volume_sets.h"
#include "config/config.h"
#include "host/content_plugin.h"
#include "host/plugin_state.h"
#include "host/stop_registry.h"
#include "host/value_render.h"
#include "log/debug_log.h"
#include "platform/platform.h"
#include "scan/check.h"
#include "scan/readers.h"
#include "scan/scan.h"
#include "text/text_convert.h"

namespace crateview {

// Answers a host's request for one column of one file. HandleGetValue wraps DispatchValue in
// logging and a catch-all; DispatchValue initialises the plug-in, checks the request, works out
// the file's cache key and picks the probe, test or scan path. Each of those paths looks in the
// shared result cache first. On a miss, a request that allows delay gets a placeholder or a file
// error at once, and any other request has the cache produce the result. The value is then written
// by RenderValue or, for full text, cut into pieces by RenderFullTextChunk.
const char16_t kPlaceholderText[] = u"Scanning...";

namespace {

// The array size counts the terminating null, which is taken off here: 12 code units less 1 gives
// 11 characters.
constexpr std::size_t kPlaceholderLength = sizeof(kPlaceholderText) / sizeof(char16_t) - 1;

bool IsProbeColumn(const FieldDef& field) {
  return field.source == FieldSource::kBuiltIn && field.builtinId >= 0 &&
         field.builtinId < kProbeBuiltinCount;
}

// The element of the rule or extract values that `field` shows, if any.
const FieldValue* FindConfigValue(const FieldDef& field, const ScanResult& scan) {
  const std::vector<FieldValue>* values = nullptr;
  if (field.source == FieldSource::kRule) values = &scan.ruleValues;
  if (field.source == FieldSource::kExtract) values = &scan.extractValues;
  // Built-in and test columns leave `values` null, and an index beyond the result's list finds
  // nothing: with 3 values only 0 to 2 pass.
  if (values == nullptr || field.configIndex < 0 ||
      static_cast<std::size_t>(field.configIndex) >= values->size()) {
    return nullptr;
  }
  // The pointer leads into `scan`, so it is good only while the caller holds that result.
  return &(*values)[static_cast<std::size_t>(field.configIndex)];
}

// The text behind a full-text column.
const std::u16string* SelectFullText(const FieldDef& field, const ScanResult& scan) {
  // A built-in full-text column shows the entry list whatever its builtinId, so another built-in
  // long text would need a case of its own here.
  if (field.source == FieldSource::kBuiltIn) return &scan.entryList;
  const FieldValue* value = FindConfigValue(field, scan);
  if (value == nullptr) return nullptr;
  // Falls back to the short text when no long one was kept, so the column still shows what the
  // value has.
  return value->fullText.empty() ? &value->text : &value->fullText;
}

// The file a request is about: its cache key, which for a volume of a set
// is the whole set's, and the path its stop requests name.
struct RequestedFile {
  // `lowerPath` and `identity` start as the requested file's own and are replaced together by
  // SetCacheKey when the file belongs to a set. Cache calls must use the two as a pair.
  std::u16string lowerPath;
  FileIdentity identity;
  std::u16string stopPath;  // the requested file's own lower-cased path
  VolumePlace volume;       // its set, if any
  // Borrowed from `volume`, and null for a file outside any set. It must not outlive this record.
  const VolumeSet* set() const { return volume.set.get(); }
};

int AnswerFromProbe(const PluginState& state, const FieldDef& field, const ValueRequest& request,
                    const RequestedFile& file) {
  const std::u16string& path = request.path;
  ProbeInfo probe;
  // A cached probe is used even when the host allows a delay, so the placeholder appears only when
  // the archive would have to be opened.
  if (std::optional<ProbeInfo> cached = state.cache->PeekProbe(file.lowerPath, file.identity)) {
    probe = std::move(*cached);
  } else if (request.flags & kContentDelayIfSlow) {
    // Tested before a delay is promised: when the reader is not ready, the host gets the error now
    // instead of a placeholder.
    if (!ReaderReady(path, state.config)) return kFtFileError;
    LogMessage(7, u"delayed probe field=%d \"%ls\"", request.fieldIndex,
               ShortenForLog(path).c_str());
    return WritePlaceholder(request.buffer, request.bufferSize, request.wide);
  } else {
    LogMessage(6, u"cache miss probe \"%ls\"", ShortenForLog(path).c_str());
    const PluginConfig& config = state.config;
    probe = state.cache->GetOrProbe(file.lowerPath, file.identity, [&](ProbeInfo& info) {
      info = ProbeArchive(path, config, file.set());
    });
  }
  if (!probe.ok) {
    LogMessage(1, u"probe failed \"%ls\": %ls", ShortenForLog(path).c_str(), probe.error.c_str());
    return kFtFileError;
  }
  const FieldValue value = BuildBuiltinValue(field.builtinId, probe, ScanResult());
  return RenderValue(field, value, request.unitIndex, request.buffer, request.bufferSize,
                     request.wide);
}

int AnswerFromScan(const PluginState& state, const FieldDef& field, const ValueRequest& request,
                   const RequestedFile& file) {
  const std::u16string& path = request.path;
  const int fieldIndex = request.fieldIndex;
  // Holding the shared pointer keeps the result alive to the end of this function, which later
  // reads text straight out of it.
  std::shared_ptr<const ScanResult> scan = state.cache->PeekScan(file.lowerPath, file.identity);
  if (!scan) {
    if (request.flags & kContentDelayIfSlow) {
      if (!ReaderReady(path, state.config)) return kFtFileError;
      LogMessage(7,
                 field.isFullText ? u"delayed fulltext field=%d \"%ls\""
                                  : u"delayed scan field=%d \"%ls\"",
                 fieldIndex, ShortenForLog(path).c_str());
      return WritePlaceholder(request.buffer, request.bufferSize, request.wide);
    }
    LogMessage(6, u"cache miss scan \"%ls\"", ShortenForLog(path).c_str());
    const PluginConfig& config = state.config;
    scan = state.cache->GetOrScan(file.lowerPath, file.identity, [&](ScanResult& result) {
      // The probe columns are answered from the same open when none is
      // cached yet.
      const bool probeWanted = !state.cache->PeekProbe(file.lowerPath, file.identity);
      ProbeInfo probe;
      // StopTestFor is called inside the callback, so its snapshot is taken when the scan starts
      // and stop requests recorded earlier do not cancel it. It gets `stopPath` because
      // `lowerPath` may by now be the key of the whole set, while a stop request names the single
      // file.
      result = ScanArchive(path, config, MakeScanBudget(config, StopTestFor(file.stopPath)),
                           probeWanted ? &probe : nullptr, file.set());
      if (probeWanted) state.cache->OfferProbe(file.lowerPath, file.identity, std::move(probe));
    });
    // Must come before the `ok` test: a scan that was stopped says nothing about the file, so the
    // answer is "delayed" and not an error.
    if (scan->cancelled) {
      if (field.isFullText) {
        LogMessage(7, u"scan cancelled, delayed fulltext \"%ls\"", ShortenForLog(path).c_str());
      } else {
        LogMessage(7, u"scan cancelled, delayed field=%d \"%ls\"", fieldIndex,
                   ShortenForLog(path).c_str());
      }
      return WritePlaceholder(request.buffer, request.bufferSize, request.wide);
    }
  }
  // A failed scan is a file error, while a scan that worked but found no archive merely leaves the
  // column empty.
  if (!scan->ok) return kFtFileError;
  if (!scan->archive) return kFtFieldEmpty;

  if (field.isFullText) {
    const std::u16string* text = SelectFullText(field, *scan);
    if (text == nullptr || text->empty()) return kFtFieldEmpty;
    // The level is tested here as well so that a long text, fetched in many pieces, does not cost
    // a shortened path for each piece when nothing is logged.
    if (effectiveLogLevel >= 9) {
      LogMessage(9, u"fulltext field=%d unit=%d chars=%zu \"%ls\"", fieldIndex, request.unitIndex,
                 text->size(), ShortenForLog(path).c_str());
    }
    return RenderFullTextChunk(*text, request.unitIndex, request.bufferSize, request.buffer,
                               request.wide);
  }

  const FieldValue value = field.source == FieldSource::kBuiltIn
                               ? BuildBuiltinValue(field.builtinId, ProbeInfo(), *scan)
                               : SelectConfigValue(field, *scan);
  if (!value.hasValue) return kFtFieldEmpty;
  return RenderValue(field, value, request.unitIndex, request.buffer, request.bufferSize,
                     request.wide);
}

// The test columns: the cached test, or a delayed answer for a quick request,
// or the test run here. The test runs in a cache lane of its own, so requests
// for the other columns of the file are answered meanwhile; it does not wait
// for the scan (in the column table the scan columns come first, so a host
// asking row by row has them scanned before). A cached scan that found no
// archive spares the test.
int AnswerFromTest(const PluginState& state, const FieldDef& field, const ValueRequest& request,
                   const RequestedFile& file) {
  const std::u16string& path = request.path;
  std::shared_ptr<const TestResult> test = state.cache->PeekTest(file.lowerPath, file.identity);
  if (!test) {
    if (request.flags & kContentDelayIfSlow) {
      if (!ReaderReady(path, state.config)) return kFtFileError;
      LogMessage(7, u"delayed test field=%d \"%ls\"", request.fieldIndex,
                 ShortenForLog(path).c_str());
      return WritePlaceholder(request.buffer, request.bufferSize, request.wide);
    }
    const PluginConfig& config = state.config;
    const std::shared_ptr<const ScanResult> scan =
        state.cache->PeekScan(file.lowerPath, file.identity);
    // Only a scan that succeeded may rule the file out; after a failed scan, or with none cached,
    // the test itself decides.
    if (scan && scan->ok && !scan->archive) return kFtFieldEmpty;
    LogMessage(6, u"cache miss test \"%ls\"", ShortenForLog(path).c_str());
    test = state.cache->GetOrTest(file.lowerPath, file.identity, [&](TestResult& result) {
      result = TestArchive(path, config, MakeTestBudget(config, StopTestFor(file.stopPath)),
                           file.set());
    });
    // A stopped test has no verdict to show, so it is answered as delayed before `fileError` and
    // `verdict` are looked at.
    if (test->cancelled()) {
      LogMessage(7, u"test stopped, delayed field=%d \"%ls\"", request.fieldIndex,
                 ShortenForLog(path).c_str());
      return WritePlaceholder(request.buffer, request.bufferSize, request.wide);
    }
  }
  if (test->fileError) return kFtFileError;
  if (test->verdict == TestVerdict::kNotArchive) return kFtFieldEmpty;
  FieldValue value;
  // For test columns configIndex tells which one is asked for: kTestPassedColumn gives a yes/no
  // flag, any other index the verdict in words.
  if (field.configIndex == kTestPassedColumn) {
    value.SetFlag(TestPassed(*test));
  } else {
    value.hasValue = true;
    value.text = TestVerdictText(*test);
  }
  return RenderValue(field, value, request.unitIndex, request.buffer, request.bufferSize,
                     request.wide);
}

}  // namespace

int HandleGetValue(const ValueRequest& request) {
  const int fieldIndex = request.fieldIndex;
  // Read once: the first request of a process initialises the plug-in and
  // stays unlogged, whatever level the settings ask for.
  const int level = effectiveLogLevel;
  try {
    if (level >= 8) {
      const char16_t* name = u"?";
      // The level is set before the column table is built; only a finished
      // initialisation guarantees the table.
      if (IsInitialized()) {
        const FieldTable& fields = ProcessState().fields;
        if (fieldIndex >= 0 && static_cast<std::size_t>(fieldIndex) < fields.size()) {
          name = fields[static_cast<std::size_t>(fieldIndex)].name.c_str();
        }
      }
      LogMessage(8, u"GetValue%s field=%d (%ls) unit=%d maxlen=%d flags=%#x \"%ls\"",
                 request.wide ? u"W" : u"A", fieldIndex, name, request.unitIndex,
                 request.bufferSize, request.flags, ShortenForLog(request.path).c_str());
    }
    const int answer = DispatchValue(request);
    if (level >= 8) LogMessage(8, u"GetValue field=%d -> %d", fieldIndex, answer);
    return answer;
  } catch (...) {
    // Logging can throw too, for instance when memory has run out. The inner guard keeps that from
    // leaving the function, so the host still gets ft_fileerror.
    try {
      LogMessage(1, u"GetValue field=%d threw", fieldIndex);
    } catch (...) {
    }
    return kFtFileError;
  }
}

int DispatchValue(const ValueRequest& request) {
  // Has to come first: the column table, the cache and the volume memo used below are complete
  // only once this returns. If it throws, HandleGetValue turns that into a file error.
  EnsureInitialized();
  const PluginState& state = ProcessState();
  const int fieldIndex = request.fieldIndex;
  // Checked before the buffer, so an index past the last column gives ft_nosuchfield even when the
  // buffer is null.
  if (fieldIndex < 0 || static_cast<std::size_t>(fieldIndex) >= state.fields.size()) {
    return kFtNoSuchField;
  }
  if (request.buffer == nullptr || request.bufferSize < 1) return kFtFieldEmpty;
  const std::u16string& path = request.path;
  if (path.empty()) return kFtFileError;

  RequestedFile file;
  switch (GetFileIdentity(path, &file.identity, &file.lowerPath)) {
    case FileCheck::kUnreadable:
      return kFtFileError;
    case FileCheck::kDirectory:
      return kFtFieldEmpty;
    case FileCheck::kFile:
      break;
  }

  const FieldDef& field = state.fields[static_cast<std::size_t>(fieldIndex)];
  if (field.isFullText && request.unitIndex < 0) return kFtFieldEmpty;
  if (!state.cache || !state.volumeSets) return kFtFileError;
  // Copied before SetCacheKey can overwrite `lowerPath`; taken later, it would hold the set's key
  // and stop requests for this file would go unnoticed.
  file.stopPath = file.lowerPath;
  // The lookup needs the file's own path and identity, so it too must run before the cache key is
  // switched to the set's.
  file.volume = state.volumeSets->Find(path, file.lowerPath, file.identity);
  if (file.set()) SetCacheKey(*file.set(), &file.lowerPath, &file.identity);

  if (field.source == FieldSource::kBuiltIn && field.builtinId == kVolumeBuiltin) {
    if (!file.set()) return kFtFieldEmpty;
    FieldValue value;
    value.hasValue = true;
    value.text = VolumePlaceText(*file.set(), file.volume.index);
    return RenderValue(field, value, request.unitIndex, request.buffer, request.bufferSize,
                       request.wide);
  }
  // A volume whose set has no first volume tells nothing of the set but its
  // place and the test's reason.
  if (file.set() && file.set()->FirstVolumeMissing() && field.source != FieldSource::kTest) {
    return kFtFieldEmpty;
  }
  // The order matters: AnswerFromScan is the fallback for whatever is left, namely the other
  // built-in columns and the rule and extract columns.
  if (IsProbeColumn(field)) return AnswerFromProbe(state, field, request, file);
  if (field.source == FieldSource::kTest) return AnswerFromTest(state, field, request, file);
  return AnswerFromScan(state, field, request, file);
}

FileCheck GetFileIdentity(const std::u16string& path, FileIdentity* identity,
                          std::u16string* lowerPath) {
  platform::FileAttributes attributes;
  if (!platform::GetFileAttributes(path, &attributes)) return FileCheck::kUnreadable;
  if (attributes.isDirectory) return FileCheck::kDirectory;
  // Size and last write time make up the identity, so a change in either gives the file a
  // different one. For a directory or an unreadable path the outputs stay untouched.
  identity->fileSize = attributes.size;
  identity->lastWriteTime = attributes.lastWriteTime;
  *lowerPath = LowerCasePath(path);
  return FileCheck::kFile;
}

int WritePlaceholder(void* buffer, int bufferSize, bool wide) {
  if (wide) {
    if (buffer != nullptr && bufferSize > 1) {
      // Halves the byte count and keeps one character back: 10 bytes give 10 / 2 - 1 = 4, "Scan";
      // 24 bytes or more give all 11.
      const std::size_t count =
          std::min(kPlaceholderLength, static_cast<std::size_t>(bufferSize / 2 - 1));
      WriteHostWide(static_cast<char*>(buffer), kPlaceholderText, count);
    }
  } else {
    CopyToHostAnsi(kPlaceholderText, static_cast<char*>(buffer), bufferSize);
  }
  return kFtDelayed;
}

// Keeps no position between calls: the host's byte offset alone says where the piece starts, and
// an offset at or past the end gives ft_fieldempty, which ends the text. In a wide call, 6
// characters and a 10-byte buffer give 4 characters at offset 0, 2 at offset 8 and the end at
// offset 12.
int RenderFullTextChunk(const std::u16string& text, int unitIndex, int bufferSize, void* buffer,
                        bool wide) {
  if (unitIndex < 0 || text.empty() || buffer == nullptr) return kFtFieldEmpty;
  char* bytes = static_cast<char*>(buffer);
  if (wide) {
    // Four bytes hold one character and a terminator; with less, the piece would be empty and the
    // host's offset could not advance.
    if (bufferSize < 4) return kFtFieldEmpty;
    const std::size_t start = static_cast<std::size_t>(unitIndex) / 2;
    if (start >= text.size()) return kFtFieldEmpty;
    const std::size_t count =
        std::min(static_cast<std::size_t>(bufferSize / 2 - 1), text.size() - start);
    WriteHostWide(bytes, text.data() + start, count);
    return kFtFullTextW;
  }
  if (bufferSize < 2) return kFtFieldEmpty;
  // The whole text is converted on every call because the offset counts ANSI bytes, which need not
  // match character positions in the UTF-16 text.
  const std::string ansi = WideToAnsi(text);
  const std::size_t start = static_cast<std::size_t>(unitIndex);
  if (start >= ansi.size()) return kFtFieldEmpty;
  // One byte is kept for the null written below: 10 ANSI bytes and a 5-byte buffer give pieces of
  // 4, 4 and 2.
  const std::size_t count = std::min(ansi.size() - start, static_cast<std::size_t>(bufferSize) - 1);
  std::memcpy(bytes, ansi.data() + start, count);
  bytes[count] = '\0';
  return kFtFullText;
}

FieldValue SelectConfigValue(const FieldDef& field, const ScanResult& scan) {
  const FieldValue* value = FindConfigValue(field, scan);
  return value != nullptr ? *value : FieldValue();
}

}  // namespace crateview
