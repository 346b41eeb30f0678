// The reader table: the ZPAQ journal reader and the libarchive reader with
// its RAR 4 fallback.
#include "scan/readers.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "base/crc32.h"
#include "extract/data_step.h"
#include "libarchive/archive_check.h"
#include "libarchive/archive_library.h"
#include "libarchive/archive_walk.h"
#include "libarchive/entry_name.h"
#include "libarchive/probe.h"
#include "log/debug_log.h"
#include "model/entry_stats.h"
#include "model/read_end.h"
#include "rar4/rar4_fallback.h"
#include "rar4/rar4_walker.h"
#include "zpaq/zpaq_scan.h"

namespace crateview {

namespace {

class ZpaqJournalReader final : public ArchiveReader {
 public:
  const char16_t* Name() const override { return u"zpaq"; }
  // Passes the head's length along because a file of fewer than 4 bytes is refused before its
  // bytes are compared.
  bool Bids(const OpenedFile& file) const override {
    return HasZpaqTag(file.head(), file.headSize());
  }
  // Needs no library loaded at run time, which is how ReaderReady can still accept a journal when
  // libarchive is missing.
  bool Ready(const PluginConfig&) const override { return true; }
  ProbeInfo Probe(OpenedFile&, const PluginConfig&) const override { return ProbeZpaq(); }
  ScanResult List(OpenedFile& file, const std::u16string& path, const PluginConfig& config,
                  const ScanBudget& budget) const override {
    // The journal reader counts file offsets from 0 at its first read and computes its jumps over
    // data blocks from them, so the source has to stand at the start.
    file.Seek(0);
    return ScanZpaqJournal(file, path, config, budget);
  }
  TestResult Check(OpenedFile& file, const std::u16string&, const PluginConfig& config,
                   const ScanBudget& budget) const override {
    file.Seek(0);
    // A TestMaxBytes of 0 means no byte limit here. Any nonzero ZpaqJit selects compiled ZPAQL.
    return TestZpaqJournal(file, budget, config.TestMaxBytes, config.ZpaqJit != 0);
  }
};

// When libarchive gave up on a RAR header, the RAR 4 header walker may still
// list the archive; its data cannot be read then, so only the headers count
// as checked.
void ListRar4Headers(OpenedFile& file, const std::u16string& path, const PluginConfig& config,
                     const ScanBudget& budget, TestResult& result) {
  // Each early return leaves `result` untouched, so libarchive's own verdict and message stand
  // unless the headers can be listed to the end.
  if (!file.Seek(0)) return;
  ScanResult listing;
  listing.error = result.message;
  listing.complete = false;
  // The test may have used up its time already, so the fallback gets a renewed time limit; a stop
  // request still ends it.
  if (!Rar4Fallback(file, path, config, budget.Renewed(), listing)) return;
  if (!listing.complete) return;
  result.verdict = TestVerdict::kHeadersOnly;
  result.entries = listing.entries;
}

// A library that compares no CRC of RAR 4 entries stored uncompressed
// (libarchive 3.6.2, the system's; LibraryComparesRar4StoredCrc): their
// number, from the file headers (entries of no data left out).
void CountStoredRar4Entries(OpenedFile& file, const ScanBudget& budget, LibarchiveTest& test) {
  std::uint64_t stored = 0;
  const auto onEntry = [&stored](const Rar4EntryInfo& entry) {
    if (entry.stored && !entry.isDir && !entry.encrypted && entry.size > 0) ++stored;
    return true;
  };
  // Uses the test's own budget, not a renewed one: the count shares the time limit with the
  // reading that came before it.
  const auto beforeBlock = [&budget] { return !budget.StopRequested() && !budget.TimedOut(); };
  bool complete = false;
  std::u16string error;
  if (!file.Seek(0) || !WalkRar4Source(file, onEntry, &complete, &error, beforeBlock)) {
    return;  // a self-extractor: its headers are not walked
  }
  // Incomplete without an error means beforeBlock ended the walk. The stop request is asked about
  // first, so it wins when the time has run out as well. A walk that ended with an error goes on
  // to report the entries counted so far.
  if (!complete && error.empty()) {
    test.result.verdict = TestVerdict::kUnfinished;
    test.result.stop = budget.StopRequested() ? TestStop::kStopped : TestStop::kTimedOut;
    return;
  }
  CountEntriesWithoutChecksum(test, stored);
}

// The data checksums of a RAR 4 archive's file headers, in order, from the
// header walker (a self-extractor's from its archive on); false for anything
// else, or when the walk did not reach the archive's end.
bool ReadRar4Checksums(OpenedFile& file, const ScanBudget& budget,
                       std::vector<HeaderDataChecksum>* checksums) {
  // Link targets longer than this are not read.
  constexpr std::uint64_t kMaxLinkTarget = 65536;
  std::vector<unsigned char> target;
  // A part's header holds the CRC-32 of its packed bytes from RAR 2.0's
  // format on; 0xFFFFFFFF stands for none.
  const auto piece = [](const Rar4EntryInfo& entry) {
    DataPiece part;
    part.offset = entry.dataOffset;
    part.size = entry.packSize;
    part.crc32Known = entry.continues && !entry.encrypted && entry.unpackVersion >= 20 &&
                      entry.crc32 != 0xFFFFFFFFu;
    part.crc32 = entry.crc32;
    return part;
  };
  const auto onEntry = [checksums, &file, &target, &piece](const Rar4EntryInfo& entry) {
    if (entry.continued && !checksums->empty() && checksums->back().split) {
      // The next part of a file split over volumes (a set read as one): the
      // last part's header holds the CRC-32 of the whole file's data.
      HeaderDataChecksum& sum = checksums->back();
      sum.split = entry.continues;
      sum.crc32Known = !sum.split && !entry.encrypted;
      sum.crc32 = entry.crc32;
      sum.pieces.push_back(piece(entry));
      return true;
    }
    HeaderDataChecksum sum;
    sum.dataOffset = entry.dataOffset;
    sum.solid = entry.solid;
    if (entry.continues) sum.pieces.push_back(piece(entry));
    // libarchive reads a stored link's target from the data area and
    // compares no CRC-32 of it; the walk moves on by offset, so reading here
    // does not disturb it.
    if (entry.isLink && entry.stored && !entry.split && !entry.encrypted &&
        entry.packSize <= kMaxLinkTarget) {
      target.resize(static_cast<std::size_t>(entry.packSize));
      if (ReadExactlyAt(file, entry.dataOffset, target.data(), target.size())) {
        sum.linkDamaged = Crc32(target.data(), target.size()) != entry.crc32;
      }
    }
    sum.size = entry.size;
    sum.stored = entry.stored;
    // Every RAR 4 file header holds its data's CRC-32; a split file's parts
    // hold their own parts'.
    sum.checksum = true;
    sum.split = entry.split;
    sum.crc32Known = !entry.split && !entry.encrypted;
    sum.crc32 = entry.crc32;
    checksums->push_back(sum);
    return true;
  };
  const auto beforeBlock = [&budget] { return !budget.StopRequested() && !budget.TimedOut(); };
  bool complete = false;
  std::u16string error;
  const std::uint64_t start = FindRar4Start(file);
  const bool walked =
      file.Seek(0) && WalkRar4Source(file, onEntry, &complete, &error, beforeBlock, start);
  return file.Seek(0) && walked && complete;
}

class LibarchiveReader final : public ArchiveReader {
 public:
  const char16_t* Name() const override { return u"libarchive"; }
  // Accepts whatever it is offered, so a reader placed after this one in kReaders would not be
  // reached.
  bool Bids(const OpenedFile&) const override { return true; }
  bool Ready(const PluginConfig& config) const override {
    return EnsureArchiveLibrary(config.pluginDirectory);
  }

  ProbeInfo Probe(OpenedFile& file, const PluginConfig& config) const override {
    // ProbeArchive, ScanArchive and TestArchive do not call Ready() first, so Probe, List and
    // Check load the library themselves.
    EnsureArchiveLibrary(config.pluginDirectory);
    file.Seek(0);
    return ProbeWithLibarchive(file);
  }

  ScanResult List(OpenedFile& file, const std::u16string& path, const PluginConfig& config,
                  const ScanBudget& budget) const override {
    EnsureArchiveLibrary(config.pluginDirectory);
    // One extraction allowance for the whole scan. The hook holds it by reference, so what one
    // entry uses up is gone for the next, and the variable must outlive the walk.
    std::int64_t extractBytesLeft = config.MaxTotalExtractBytes;
    const EntryDataHook dataStep = [&extractBytesLeft](RuleAccounting& accounting,
                                                       const EntryInfo& entry,
                                                       EntryDataSource& data, ScanResult& result) {
      return RunDataStep(accounting, entry, data, extractBytesLeft, result);
    };
    file.Seek(0);
    LibarchiveWalk walk =
        WalkWithLibarchive(file, path, config, budget, dataStep,
                           [](ByteSource& source, const std::function<bool()>& beforeBlock) {
                             return ReadRar4StoredNames(source, beforeBlock);
                           });
    ScanResult& result = walk.result;
    // `result` is a reference into `walk`, so a plain return would copy it; the move hands over
    // the entry list instead.
    if (walk.end == ReadEnd::kNotOpened) return std::move(result);

    bool adopted = false;
    // The fallback is for a failed read of a RAR archive. A cancelled scan is left out, since
    // starting a second walk would ignore the user's stop.
    if (ReadFailed(walk.end) && walk.isRar && !result.cancelled) {
      const std::u16string shortPath = ShortenForLog(path);
      // Logged before the fallback runs, because the fallback works on this same `result` and
      // libarchive's error may not survive it.
      LogMessage(2, u"scan \"%ls\": RAR4 abort (%ls), trying header fallback", shortPath.c_str(),
                 result.error.c_str());
      adopted = file.Seek(0) && Rar4Fallback(file, path, config, budget.Renewed(), result);
      LogMessage(adopted ? 2 : 5, u"scan \"%ls\": RAR4 fallback %ls (entries=%llu)",
                 shortPath.c_str(), adopted ? u"adopted" : u"rejected",
                 static_cast<unsigned long long>(result.entries));
    }
    // walk.accounting belongs to the walk libarchive gave up on. Applying it to an adopted listing
    // would mix figures of two different reads.
    if (!adopted) FinaliseAccounting(walk.accounting, result);
    SetSingleVersion(result);
    result.ok = adopted || ReadStands(walk.end);
    return std::move(result);
  }

  TestResult Check(OpenedFile& file, const std::u16string& path, const PluginConfig& config,
                   const ScanBudget& budget) const override {
    EnsureArchiveLibrary(config.pluginDirectory);
    std::vector<HeaderDataChecksum> rar4Checksums;
    const bool rar4 = ReadRar4Checksums(file, budget, &rar4Checksums);
    file.Seek(0);
    LibarchiveTest test =
        TestWithLibarchive(file, budget, config.TestMaxBytes,
                           ResolveLegacyCodePage(config.LegacyCodePage),
                           rar4 ? &rar4Checksums : nullptr);
    switch (test.rar4) {
      case Rar4FollowUp::kNone:
        break;
      case Rar4FollowUp::kCountStoredEntries:
        CountStoredRar4Entries(file, budget, test);
        break;
      case Rar4FollowUp::kListHeaders:
        ListRar4Headers(file, path, config, budget, test.result);
        break;
    }
    return std::move(test.result);
  }
};

// The readers have no fields, so these two constant objects serve all threads, and the references
// ChooseReader gives out stay valid while the program runs.
const ZpaqJournalReader zpaqJournalReader;
const LibarchiveReader libarchiveReader;

// In bidding order; the last one takes every file.
const ArchiveReader* const kReaders[] = {&zpaqJournalReader, &libarchiveReader};

}  // namespace

const ArchiveReader& ChooseReader(const OpenedFile& file) {
  for (const ArchiveReader* reader : kReaders) {
    if (reader->Bids(file)) return *reader;
  }
  // Not reached as long as the libarchive reader, which bids on everything, stays in the table.
  return libarchiveReader;
}

bool ReaderReady(const std::u16string& path, const PluginConfig& config) {
  // Loading the library comes first, so the usual case answers without opening the file.
  if (libarchiveReader.Ready(config)) return true;
  // Only ZPAQ journals can be read without the library.
  OpenedFile file;
  // For a file without the ZPAQ tag, ChooseReader returns the libarchive reader, whose Ready()
  // then reports the missing library.
  if (file.Open(path) && ChooseReader(file).Ready(config)) return true;
  LogMessage(1, u"no archive.dll and no zpaq tag: %ls", archiveLibraryMessage.c_str());
  return false;
}

}  // namespace crateview
