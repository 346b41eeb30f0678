/*
 * Answers requests for a file version from memory, or runs the caller's task and keeps its result.
 * A request becomes a key, looked up under one mutex; on a miss the key is marked in its lane, the
 * mutex is given up for the task, then taken again to store the result, measure the entry and
 * evict. The mark makes later requests for the same key and lane wait, and shields the entry from
 * eviction. The list holds the entries in order of use and the index points into it, so both must
 * change together under the mutex.
 */
#include "cache/result_cache.h"

#include <cassert>
#include <chrono>
#include <cstring>
#include <limits>
#include <utility>

#include "log/debug_log.h"

namespace crateview {
namespace {

constexpr std::uint64_t kDefaultMaxEntries = 65536;
constexpr std::uint64_t kNanosPerSecond = 1000000000ULL;

// Writes `value` as 16 upper-case hexadecimal digits to out[0..15].
void WriteHex16(char16_t* out, std::uint64_t value) {
  // Fills from the right, lowest four bits first, and does not stop at zero, so the width stays
  // fixed: 255 gives fourteen zeros and then FF.
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  for (int i = 15; i >= 0; --i, value >>= 4) out[i] = kDigits[value & 0xF];
}

std::uint64_t SteadyNowNanos() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// What the string holds allocated: its capacity, not its length (a text built
// by appending can hold up to twice its length). Short texts live inside the
// object and are counted with it.
std::uint64_t TextBytes(const std::u16string& text) {
  // The capacity of an empty string is the room inside the object itself; a larger capacity means
  // a separate allocation. That one is counted at two bytes a unit plus the terminator: capacity
  // 31 gives 2 * 32 = 64 bytes.
  static const std::size_t kInline = std::u16string().capacity();
  return text.capacity() > kInline ? 2 * (std::uint64_t{text.capacity()} + 1) : 0;
}

std::uint64_t FieldValuesBytes(const std::vector<FieldValue>& values) {
  // Capacity again, since reserved but unused elements take memory too. The product covers the
  // string objects inside each element, so the loop adds only their separate allocations.
  std::uint64_t bytes = values.capacity() * std::uint64_t{sizeof(FieldValue)};
  for (const FieldValue& value : values) bytes += TextBytes(value.text) + TextBytes(value.fullText);
  return bytes;
}

}  // namespace

CacheKey MakeCacheKey(const std::u16string& lowerPath, const FileIdentity& identity) {
  // Built for every request: one allocation, the digits written in place.
  char16_t tail[34];
  // The tail is two bars and two 16-digit numbers, 1 + 16 + 1 + 16 = 34 units: bars at 0 and 17,
  // digits at 1 to 16 and 18 to 33. With a fixed-width tail, two different file versions cannot
  // give the same key, whatever the path contains.
  tail[0] = u'|';
  WriteHex16(tail + 1, identity.lastWriteTime);
  tail[17] = u'|';
  WriteHex16(tail + 18, identity.fileSize);
  CacheKey key;
  key.reserve(lowerPath.size() + 34);
  key.append(lowerPath).append(tail, 34);
  return key;
}

bool CacheKeyEqual::operator()(const CacheKey& a, const CacheKey& b) const noexcept {
  // The lengths must be compared first: memcmp reads a.size() units from both strings and would
  // run past the end of a shorter b.
  return a.size() == b.size() &&
         std::memcmp(a.data(), b.data(), a.size() * sizeof(CacheKey::value_type)) == 0;
}

// Gives back the caller's mark on one key when it goes out of scope, also
// when the task threw, and wakes every waiting requester. `lock` may or may
// not own the mutex at that point; it does not own it afterwards.
class ResultCache::MarkRelease {
 public:
  MarkRelease(ResultCache& cache, std::unique_lock<std::mutex>& lock, MarkMap& marks,
              const CacheKey& key)
      : cache_(cache), lock_(lock), marks_(marks), key_(key) {}
  MarkRelease(const MarkRelease&) = delete;
  MarkRelease& operator=(const MarkRelease&) = delete;
  ~MarkRelease() {
    if (!lock_.owns_lock()) lock_.lock();
    auto mark = marks_.find(key_);
    // A count that reaches zero is erased, not left in the map, because IsMarked and the waiters
    // test only whether the key is present.
    if (mark != marks_.end() && --mark->second < 1) marks_.erase(mark);
    // One condition variable serves all keys and lanes, so everyone is woken; waking a single
    // thread might pick one that waits for another key and leave the right one asleep.
    cache_.wakeUp_.notify_all();
    lock_.unlock();
  }

 private:
  ResultCache& cache_;
  std::unique_lock<std::mutex>& lock_;
  MarkMap& marks_;
  const CacheKey& key_;
};

// The nanosecond limit is computed from maxAgeSeconds_, which works because that member is
// declared, and so initialised, first. The product would overflow 64 bits above 18446744073
// seconds, so larger limits become the greatest value instead of wrapping to a short one.
ResultCache::ResultCache(std::uint64_t maxEntries, std::int64_t maxAgeSeconds,
                         std::uint64_t maxBytes, Clock nowNanos)
    : maxEntries_(maxEntries == 0 ? kDefaultMaxEntries : maxEntries),
      maxAgeSeconds_(maxAgeSeconds > 0 ? static_cast<std::uint64_t>(maxAgeSeconds) : 0),
      maxAgeNanos_(maxAgeSeconds_ > std::numeric_limits<std::uint64_t>::max() / kNanosPerSecond
                       ? std::numeric_limits<std::uint64_t>::max()
                       : maxAgeSeconds_ * kNanosPerSecond),
      maxBytes_(maxBytes),
      now_(nowNanos ? std::move(nowNanos) : Clock(SteadyNowNanos)) {}

std::size_t ResultCache::EntryCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

std::uint64_t ResultCache::TotalBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return totalBytes_;
}

std::size_t ResultCache::WaitingRequesters() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiters_;
}

// Finds the entry and makes it the most recently used, whichever lane asks and even if that lane's
// slot is still null. An expired entry is removed with the results of all three lanes. The
// returned pointer may be used only while the mutex stays held.
ResultCache::CacheEntry* ResultCache::LookupEntry(const CacheKey& key) {
  auto found = index_.find(key);
  if (found == index_.end()) return nullptr;
  EntryList::iterator entry = found->second;
  const std::uint64_t now = now_();
  // The first comparison with the last access keeps the unsigned subtraction from wrapping if the
  // clock reads earlier than that. An entry idle for exactly the limit is still answered.
  if (maxAgeSeconds_ > 0 && now > entry->lastAccess && now - entry->lastAccess > maxAgeNanos_) {
    RemoveEntry(entry);
    return nullptr;
  }
  entry->lastAccess = now;
  // Splicing moves the list node without copying it, so the iterator kept in index_ stays valid.
  entries_.splice(entries_.begin(), entries_, entry);
  return &*entry;
}

ResultCache::CacheEntry& ResultCache::FindOrCreateEntry(const CacheKey& key,
                                                        const std::u16string& lowerPath,
                                                        const FileIdentity& identity) {
  const std::uint64_t now = now_();
  auto found = index_.find(key);
  // The mutex was free while the task ran, so a task of another lane may have created the entry
  // meanwhile. It is reused, and the results of the other lanes stay in it.
  if (found != index_.end()) {
    EntryList::iterator entry = found->second;
    entry->lastAccess = now;
    entries_.splice(entries_.begin(), entries_, entry);
    return *entry;
  }
  CacheEntry created;
  created.path = lowerPath;
  created.identity = identity;
  created.lastAccess = now;
  // The new entry has accountedBytes 0 and adds nothing to the total until AccountCacheEntry runs.
  // The eviction below therefore mainly answers the higher entry count.
  entries_.push_front(std::move(created));
  index_.emplace(key, entries_.begin());
  // The caller holds a mark on `key`, so eviction leaves the new entry alone.
  CacheEntry& entry = entries_.front();
  EvictExcess();
  return entry;
}

// Measures the whole entry afresh and applies only the difference to the total: an entry accounted
// at 1000 bytes that now measures 1500 adds 500. It must be called after each change of a slot,
// with the key still marked, because the eviction at its end could otherwise remove the very entry
// the caller refers to.
void ResultCache::AccountCacheEntry(CacheEntry& entry) {
  std::uint64_t bytes = sizeof(CacheEntry) + TextBytes(entry.path);
  if (entry.probe) {
    const ProbeInfo& probe = *entry.probe;
    bytes += sizeof(ProbeInfo) + TextBytes(probe.error) + TextBytes(probe.format) +
             TextBytes(probe.filter) + TextBytes(probe.lib) + TextBytes(probe.guess);
  }
  if (entry.scan) {
    const ScanResult& scan = *entry.scan;
    bytes += sizeof(ScanResult);
    bytes += TextBytes(scan.error) + TextBytes(scan.format) + TextBytes(scan.filter) +
             TextBytes(scan.lib) + TextBytes(scan.largestName) + TextBytes(scan.entryList);
    bytes += FieldValuesBytes(scan.ruleValues) + FieldValuesBytes(scan.extractValues);
  }
  if (entry.test) {
    const TestResult& test = *entry.test;
    bytes += sizeof(TestResult) + TextBytes(test.entry) + TextBytes(test.message) +
             TextBytes(test.method);
  }
  if (bytes >= entry.accountedBytes) {
    totalBytes_ += bytes - entry.accountedBytes;
  } else {
    const std::uint64_t decrease = entry.accountedBytes - bytes;
    // Stops at zero, since an unsigned total that wrapped would look enormous and set off
    // eviction.
    totalBytes_ = decrease > totalBytes_ ? 0 : totalBytes_ - decrease;
  }
  entry.accountedBytes = bytes;
  EvictExcess();
}

void ResultCache::RemoveEntry(EntryList::iterator entry) {
  // Subtracts what was last accounted, not a new measurement, so that exactly the amount added
  // before is taken out.
  totalBytes_ = entry->accountedBytes > totalBytes_ ? 0 : totalBytes_ - entry->accountedBytes;
  // The index goes first because its key is rebuilt from the entry, which is gone after the list
  // erase. Path and identity must therefore never change while an entry is in the list.
  const std::size_t erased = index_.erase(MakeCacheKey(entry->path, entry->identity));
  assert(erased == 1);
  (void)erased;
  entries_.erase(entry);
  assert(index_.size() == entries_.size());
}

// All three lanes count, because one entry carries the results of all of them and eviction removes
// it whole.
bool ResultCache::IsMarked(const CacheKey& key) const {
  return scanLane_.marks.count(key) != 0 || probeLane_.marks.count(key) != 0 ||
         testLane_.marks.count(key) != 0;
}

void ResultCache::EvictExcess() {
  std::size_t removed = 0;
  std::uint64_t freed = 0;
  // The last entry is kept even if it alone exceeds the byte limit, so a single huge result can
  // still be cached.
  while (entries_.size() > 1 &&
         (entries_.size() > maxEntries_ || (maxBytes_ != 0 && totalBytes_ > maxBytes_))) {
    // Oldest unmarked entry; marked ones have a task running right now.
    EntryList::iterator victim = entries_.end();
    // Walks from the least recently used end past marked entries. With a limit of 2 and entries A,
    // B, C from newest to oldest, C marked, the walk skips C and removes B, and the loop ends at
    // two.
    for (EntryList::iterator it = entries_.end(); it != entries_.begin();) {
      --it;
      if (!IsMarked(MakeCacheKey(it->path, it->identity))) {
        victim = it;
        break;
      }
    }
    // Every entry is marked, so the cache stays over its limit until a later call finds one it can
    // remove.
    if (victim == entries_.end()) break;
    freed += victim->accountedBytes;
    RemoveEntry(victim);
    ++removed;
  }
  if (removed > 0 && effectiveLogLevel >= 9) {
    LogMessage(9, u"cache evict: %zu entries, %llu bytes freed, now %zu entries / %llu bytes",
               removed, static_cast<unsigned long long>(freed), entries_.size(),
               static_cast<unsigned long long>(totalBytes_));
  }
}

// Called with the lock held and returns with it held. The check for a hit and the setting of the
// mark happen without a gap between them, so two threads cannot both start the same task.
template <typename Hit>
bool ResultCache::WaitForHitOrMark(std::unique_lock<std::mutex>& lock, const CacheKey& key,
                                   MarkMap& marks, Hit hit) {
  for (;;) {
    // Looked up anew on each round: the wait gives up the mutex, and the entry may have been
    // stored, evicted or cleared by then. If the other task threw or its result was not kept,
    // there is no hit and no mark, and one waiter takes over the task.
    if (CacheEntry* entry = LookupEntry(key); entry != nullptr && hit(*entry)) return true;
    if (marks.find(key) == marks.end()) {
      ++marks[key];
      return false;
    }
    ++waiters_;
    wakeUp_.wait(lock);
    --waiters_;
  }
}

namespace {

// Whether a finished task's result is kept: a cancelled scan and a test
// ended by a stop request are answered but never stored.
bool Storable(const ProbeInfo&) { return true; }
bool Storable(const ScanResult& scan) { return !scan.cancelled; }
bool Storable(const TestResult& test) { return !test.cancelled(); }

// The tail of the log line that reports a stored result.
void LogStored(const char16_t* lane, const std::u16string& shown, const ProbeInfo& probe,
               std::uint64_t) {
  LogMessage(6, u"cache store %ls \"%ls\" ok=%d", lane, shown.c_str(), probe.ok ? 1 : 0);
}
void LogStored(const char16_t* lane, const std::u16string& shown, const ScanResult&,
               std::uint64_t accounted) {
  LogMessage(6, u"cache store %ls \"%ls\" entry=%llu bytes", lane, shown.c_str(),
             static_cast<unsigned long long>(accounted));
}
void LogStored(const char16_t* lane, const std::u16string& shown, const TestResult&,
               std::uint64_t) {
  LogMessage(6, u"cache store %ls \"%ls\"", lane, shown.c_str());
}

}  // namespace

template <typename Result>
std::shared_ptr<const Result> ResultCache::Peek(Lane<Result>& lane, const std::u16string& lowerPath,
                                                const FileIdentity& identity) {
  const CacheKey key = MakeCacheKey(lowerPath, identity);
  std::lock_guard<std::mutex> lock(mutex_);
  CacheEntry* entry = LookupEntry(key);
  // The shared pointer is copied while the lock is held, so the result outlives a later eviction
  // of its entry.
  return entry != nullptr ? entry->*lane.slot : nullptr;
}

template <typename Result>
std::shared_ptr<const Result> ResultCache::GetOrRun(Lane<Result>& lane,
                                                    const std::u16string& lowerPath,
                                                    const FileIdentity& identity,
                                                    const std::function<void(Result&)>& task) {
  const CacheKey key = MakeCacheKey(lowerPath, identity);
  std::unique_lock<std::mutex> lock(mutex_);
  std::shared_ptr<const Result> cached;
  if (WaitForHitOrMark(lock, key, lane.marks, [&cached, &lane](const CacheEntry& entry) {
        // Copied out under the lock; a null slot means the entry exists only for other lanes and
        // counts as a miss.
        cached = entry.*lane.slot;
        return cached != nullptr;
      })) {
    return cached;
  }
  // Must be set up before the lock is given up and the task runs, so that an exception also gives
  // the mark back. It refers to key and lock, which are declared earlier and thus destroyed later.
  MarkRelease release(*this, lock, lane.marks, key);
  lock.unlock();

  auto result = std::make_shared<Result>();
  task(*result);

  const bool storable = Storable(*result);
  std::uint64_t accounted = 0;
  if (storable) {
    lock.lock();
    // The mark is held until the function returns, so neither this call nor the accounting can
    // evict the entry before its size is read.
    CacheEntry& entry = FindOrCreateEntry(key, lowerPath, identity);
    entry.*lane.slot = result;
    AccountCacheEntry(entry);
    accounted = entry.accountedBytes;
    lock.unlock();
  }
  if (effectiveLogLevel >= 6) {
    const std::u16string shown = ShortenForLog(lowerPath);
    if (storable) {
      LogStored(lane.name, shown, *result, accounted);
    } else {
      LogMessage(6, u"cache skip %ls (cancelled) \"%ls\"", lane.name, shown.c_str());
    }
  }
  return result;
}

std::shared_ptr<const ScanResult> ResultCache::PeekScan(const std::u16string& lowerPath,
                                                        const FileIdentity& identity) {
  return Peek(scanLane_, lowerPath, identity);
}

std::optional<ProbeInfo> ResultCache::PeekProbe(const std::u16string& lowerPath,
                                                const FileIdentity& identity) {
  std::shared_ptr<const ProbeInfo> probe = Peek(probeLane_, lowerPath, identity);
  if (!probe) return std::nullopt;
  return *probe;
}

std::shared_ptr<const TestResult> ResultCache::PeekTest(const std::u16string& lowerPath,
                                                        const FileIdentity& identity) {
  return Peek(testLane_, lowerPath, identity);
}

std::shared_ptr<const ScanResult> ResultCache::GetOrScan(const std::u16string& lowerPath,
                                                         const FileIdentity& identity,
                                                         const ScanTask& task) {
  return GetOrRun(scanLane_, lowerPath, identity, task);
}

std::shared_ptr<const TestResult> ResultCache::GetOrTest(const std::u16string& lowerPath,
                                                         const FileIdentity& identity,
                                                         const TestTask& task) {
  return GetOrRun(testLane_, lowerPath, identity, task);
}

ProbeInfo ResultCache::GetOrProbe(const std::u16string& lowerPath, const FileIdentity& identity,
                                  const ProbeTask& task) {
  // The pointer is never null here: GetOrRun returns either a stored result or the one it just
  // made. The caller gets a copy of its own.
  return *GetOrRun(probeLane_, lowerPath, identity, task);
}

void ResultCache::OfferProbe(const std::u16string& lowerPath, const FileIdentity& identity,
                             ProbeInfo probe) {
  const CacheKey key = MakeCacheKey(lowerPath, identity);
  std::unique_lock<std::mutex> lock(mutex_);
  // A running probe task will store its own result, so the offered one is dropped without waiting.
  if (probeLane_.marks.count(key) != 0) return;
  if (CacheEntry* entry = LookupEntry(key); entry != nullptr && entry->probe) return;
  auto stored = std::make_shared<const ProbeInfo>(std::move(probe));
  // Marked while the lock is held, so that eviction leaves the entry alone.
  ++probeLane_.marks[key];
  CacheEntry& entry = FindOrCreateEntry(key, lowerPath, identity);
  entry.probe = stored;
  AccountCacheEntry(entry);
  // No wake-up is needed: the mark was set and erased within one hold of the mutex, so no other
  // thread can have seen it and begun to wait.
  probeLane_.marks.erase(key);
  lock.unlock();
  if (effectiveLogLevel >= 6) LogStored(probeLane_.name, ShortenForLog(lowerPath), *stored, 0);
}

void ResultCache::ClearCache() {
  // The results are released after the lock is given back; a scan result may
  // hold megabytes of text.
  EntryList dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The marks are left alone, because running tasks still have to release theirs and waiters
    // depend on them. Callers that already hold a result keep it through their shared pointer.
    dropped.swap(entries_);
    index_.clear();
    totalBytes_ = 0;
  }
}

}  // namespace crateview
