// The process-wide result cache: per file version it keeps the probe result,
// the scan result and the archive test result, each in a lane of its own (a
// running test never holds up a scan or probe of the same file); the lanes
// are one template over the result type. It runs each task at most once at
// a time, and bounds itself by entry count, estimated bytes and idle
// time (least recently used first). Every public member may be called from any
// thread; tasks run on the calling thread with no lock held.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "model/scan_result.h"
#include "model/verdict.h"

namespace crateview {

// One version of a file, as read from its attributes.
struct FileIdentity {
  std::uint64_t fileSize = 0;       // bytes
  std::uint64_t lastWriteTime = 0;  // file time, 0 = none
};

// "<lower-cased path>|<last-write time>|<size>", both numbers as 16 upper-case
// hexadecimal digits. Equal keys mean the same cache entry.
using CacheKey = std::u16string;
CacheKey MakeCacheKey(const std::u16string& lowerPath, const FileIdentity& identity);

// Key equality as one memory comparison (the standard char16_t comparison
// goes unit by unit), for the lookup every request makes.
struct CacheKeyEqual {
  bool operator()(const CacheKey& a, const CacheKey& b) const noexcept;
};

class ResultCache {
 public:
  // Monotonic clock in nanoseconds.
  using Clock = std::function<std::uint64_t()>;
  using ScanTask = std::function<void(ScanResult&)>;
  using TestTask = std::function<void(TestResult&)>;
  using ProbeTask = std::function<void(ProbeInfo&)>;

  // maxEntries 0 becomes 65536; maxAgeSeconds <= 0 means no idle limit;
  // maxBytes 0 means no byte limit. An empty `nowNanos` uses steady_clock
  // (tests pass their own clock).
  ResultCache(std::uint64_t maxEntries, std::int64_t maxAgeSeconds, std::uint64_t maxBytes,
              Clock nowNanos = {});
  ResultCache(const ResultCache&) = delete;
  ResultCache& operator=(const ResultCache&) = delete;

  // Lookups that never run a task. A hit counts as a use of the entry; an
  // entry idle for longer than the idle limit is dropped and not answered.
  // `lowerPath` is the path with A-Z lower-cased.
  std::shared_ptr<const ScanResult> PeekScan(const std::u16string& lowerPath,
                                             const FileIdentity& identity);
  std::optional<ProbeInfo> PeekProbe(const std::u16string& lowerPath, const FileIdentity& identity);
  std::shared_ptr<const TestResult> PeekTest(const std::u16string& lowerPath,
                                             const FileIdentity& identity);

  // Answer from the cache, or wait for the same task running on another
  // thread, or run `task` here and store what it produced. A cancelled scan is
  // answered but never stored, and so is a test ended by a stop request;
  // failed probes and scans, tests that found damage or ran out of time and
  // An exception thrown by the task stores nothing and
  // passes on to the caller; waiting requesters then run the task themselves.
  std::shared_ptr<const ScanResult> GetOrScan(const std::u16string& lowerPath,
                                              const FileIdentity& identity, const ScanTask& task);
  std::shared_ptr<const TestResult> GetOrTest(const std::u16string& lowerPath,
                                              const FileIdentity& identity, const TestTask& task);
  ProbeInfo GetOrProbe(const std::u16string& lowerPath, const FileIdentity& identity,
                       const ProbeTask& task);

  // Stores a probe result that another task read on its own open of the
  // file (a scan asked to answer the probe as well), unless one is stored or
  // a probe task of the file is running.
  void OfferProbe(const std::u16string& lowerPath, const FileIdentity& identity, ProbeInfo probe);

  // Drops every entry. Tasks still running store into the emptied cache.
  void ClearCache();

  // Limits after the construction adjustments.
  std::uint64_t MaxEntries() const { return maxEntries_; }
  std::uint64_t MaxAgeSeconds() const { return maxAgeSeconds_; }
  std::uint64_t MaxBytes() const { return maxBytes_; }

  // Read-only views for tests and diagnostics; each takes the lock briefly.
  std::size_t EntryCount() const;
  std::uint64_t TotalBytes() const;
  // Requesters currently blocked waiting for another thread's task.
  std::size_t WaitingRequesters() const;

 private:
  struct CacheEntry {
    std::u16string path;  // lower-cased; the key is rebuilt from it and identity
    FileIdentity identity;
    // Each null while none is stored.
    std::shared_ptr<const ProbeInfo> probe;
    std::shared_ptr<const ScanResult> scan;
    std::shared_ptr<const TestResult> test;
    std::uint64_t accountedBytes = 0;  // estimate, as last accounted
    std::uint64_t lastAccess = 0;      // clock nanoseconds of creation or last use
  };
  using EntryList = std::list<CacheEntry>;
  using MarkMap = std::unordered_map<CacheKey, int>;
  class MarkRelease;

  // One kind of result: where an entry holds it, and the keys whose task of
  // that kind is running (guarded by mutex_).
  template <typename Result>
  struct Lane {
    std::shared_ptr<const Result> CacheEntry::*slot;
    const char16_t* name;  // for the log
    MarkMap marks;
  };
  template <typename Result>
  std::shared_ptr<const Result> Peek(Lane<Result>& lane, const std::u16string& lowerPath,
                                     const FileIdentity& identity);
  template <typename Result>
  std::shared_ptr<const Result> GetOrRun(Lane<Result>& lane, const std::u16string& lowerPath,
                                         const FileIdentity& identity,
                                         const std::function<void(Result&)>& task);

  // All of these need mutex_ held by the caller.
  CacheEntry* LookupEntry(const CacheKey& key);
  CacheEntry& FindOrCreateEntry(const CacheKey& key, const std::u16string& lowerPath,
                                const FileIdentity& identity);
  void AccountCacheEntry(CacheEntry& entry);
  void RemoveEntry(EntryList::iterator entry);
  void EvictExcess();
  bool IsMarked(const CacheKey& key) const;
  // Loops until `hit` accepts the key's entry (true) or the key carries no
  // mark in `marks`, in which case it marks the key for the caller (false).
  template <typename Hit>
  bool WaitForHitOrMark(std::unique_lock<std::mutex>& lock, const CacheKey& key, MarkMap& marks,
                        Hit hit);

  const std::uint64_t maxEntries_;
  const std::uint64_t maxAgeSeconds_;  // 0 = no idle limit
  const std::uint64_t maxAgeNanos_;    // maxAgeSeconds_ in nanoseconds, saturated
  const std::uint64_t maxBytes_;       // 0 = no byte limit
  const Clock now_;

  mutable std::mutex mutex_;
  std::condition_variable wakeUp_;  // notified to all whenever a mark is released
  std::uint64_t totalBytes_ = 0;    // guarded by mutex_; sum of accountedBytes
  EntryList entries_;               // guarded by mutex_; most recently used first
  std::unordered_map<CacheKey, EntryList::iterator, std::hash<CacheKey>, CacheKeyEqual>
      index_;  // guarded by mutex_
  Lane<ProbeInfo> probeLane_{&CacheEntry::probe, u"probe", {}};
  Lane<ScanResult> scanLane_{&CacheEntry::scan, u"scan", {}};
  Lane<TestResult> testLane_{&CacheEntry::test, u"test", {}};
  std::size_t waiters_ = 0;  // guarded by mutex_
};

}  // namespace crateview
