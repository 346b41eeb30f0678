/*
 * Drives the result cache through requests that compute or wait, peeks that only look, offers and
 * clearing, and checks its counters for entries, bytes and waiters. Counting tasks record their
 * runs, which tells a stored answer from a recomputed one. In the concurrent cases a Gate holds
 * one task inside the cache while a second requester starts; the test releases the task only after
 * the cache reports that requester asleep. Idle expiry runs on a clock moved by hand, and log
 * lines are caught through a replaced debug output sink.
 */
#include "cache/result_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "log/debug_log.h"
#include "platform/platform.h"

namespace crateview {
namespace {

constexpr std::uint64_t kSecond = 1000000000ULL;  // clock nanoseconds
// Size comes first, then last write time. Tests share this identity across paths, so their entries
// differ by path alone unless a test changes the time.
const FileIdentity kIdentity{4096, 0x01D9A1B2C3D4E5F6ULL};

// Cuts each UTF-16 unit to a char, which is exact only for ASCII text such as the literals
// compared here.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// Lets a test hold a task at its start: the task calls Enter(), which reports
// that it runs and blocks until the test calls Release().
class Gate {
 public:
  // Good for one call per Gate: a promise can be set only once, and a second set_value() would
  // throw. A test that holds two tasks needs two gates.
  void Enter() {
    started_.set_value();
    released_.wait();
  }
  // Once this returns, the task is inside the cache's call and stays there until Release(), so
  // whatever the test does in between happens while the task runs.
  void WaitStarted() { startedFuture_.wait(); }
  // Bounded only so that a regression fails instead of hanging.
  bool StartsSoon() {
    // Returns as soon as the task starts, so a passing run doesn't spend the 60 seconds. Waiting
    // leaves the future usable.
    return startedFuture_.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  }
  void Release() { release_.set_value(); }

 private:
  // Members are initialised in the order of declaration, so each promise must stand before the
  // future taken from it.
  std::promise<void> started_;
  std::future<void> startedFuture_ = started_.get_future();
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
};

// Blocks until `count` requesters sleep on the cache's wake-up.
void WaitForWaiters(const ResultCache& cache, std::size_t count) {
  while (cache.WaitingRequesters() < count) std::this_thread::yield();
}

// The counter is captured by reference and must outlive the task; the format is copied. The
// counter is atomic because tasks run on whichever thread made the request.
ResultCache::ScanTask CountingScan(std::atomic<int>& runs, std::u16string format = u"zip") {
  return [&runs, format](ScanResult& result) {
    ++runs;
    result.ok = true;
    result.format = format;
  };
}

// The format is filled in even when ok is false, so a failed probe still carries content.
ResultCache::ProbeTask CountingProbe(std::atomic<int>& runs, bool ok = true) {
  return [&runs, ok](ProbeInfo& probe) {
    ++runs;
    probe.ok = ok;
    probe.format = u"ZIP";
  };
}

// The identity lists size before time, but the key puts time first: {0x1234, 0xABCDEF} ends in
// ABCDEF and then 1234, each padded to 16 digits. An empty path keeps its separator, and values
// with the top bit set print as unsigned.
TEST(CacheKeyTest, KeyIsPathThenLastWriteTimeThenSizeInUpperCaseHex) {
  struct Case {
    std::u16string path;
    FileIdentity identity;
    std::u16string key;
  } cases[] = {
      {u"c:\\a.zip", {0x1234, 0xABCDEF}, u"c:\\a.zip|0000000000ABCDEF|0000000000001234"},
      {u"", {0, 0}, u"|0000000000000000|0000000000000000"},
      {u"/x", {~0ULL, 0x8000000000000001ULL}, u"/x|8000000000000001|FFFFFFFFFFFFFFFF"},
  };
  for (const Case& c : cases) EXPECT_EQ(Narrow(MakeCacheKey(c.path, c.identity)), Narrow(c.key));
}

// An entry limit of 0 becomes 65536, yet 65537 is kept, so that number is a default and not a
// ceiling. Negative ages become 0, and byte limits pass unchanged, 0 included.
TEST(ResultCacheTest, ConstructionAdjustsLimits) {
  struct Case {
    std::uint64_t entries;
    std::int64_t age;
    std::uint64_t bytes;
    std::uint64_t wantEntries, wantAge, wantBytes;
  } cases[] = {
      {0, 0, 0, 65536, 0, 0},
      {1, -1, 5, 1, 0, 5},
      {7, 3600, 256ULL << 20, 7, 3600, 256ULL << 20},
      {65537, -2147483648LL, 0, 65537, 0, 0},
  };
  for (const Case& c : cases) {
    ResultCache cache(c.entries, c.age, c.bytes);
    EXPECT_EQ(cache.MaxEntries(), c.wantEntries);
    EXPECT_EQ(cache.MaxAgeSeconds(), c.wantAge);
    EXPECT_EQ(cache.MaxBytes(), c.wantBytes);
  }
}

TEST(ResultCacheTest, EachKindIsStoredOnceAndSharesOneEntry) {
  ResultCache cache(0, 0, 0);
  std::atomic<int> scans{0}, probes{0}, tests{0};
  auto damagedTest = [&tests](TestResult& result) {
    ++tests;
    result.verdict = TestVerdict::kDamaged;
  };
  // Failed results and damaged verdicts are kept like good ones.
  auto failingScan = [&scans](ScanResult& result) {
    ++scans;
    result.ok = false;
    result.error = u"truncated";
  };
  // The first round fills the entry with a test, a probe and a scan in turn. The second must find
  // all three, so each counter stays at 1.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(cache.GetOrTest(u"/a.zip", kIdentity, damagedTest)->verdict, TestVerdict::kDamaged);
    EXPECT_FALSE(cache.GetOrProbe(u"/a.zip", kIdentity, CountingProbe(probes, false)).ok);
    auto scan = cache.GetOrScan(u"/a.zip", kIdentity, failingScan);
    ASSERT_NE(scan, nullptr);
    EXPECT_EQ(Narrow(scan->error), "truncated");
  }
  EXPECT_EQ(tests, 1);
  EXPECT_EQ(probes, 1);
  EXPECT_EQ(scans, 1);
  EXPECT_EQ(cache.EntryCount(), 1u);
  // Compares pointers: a repeated request and a peek hand out the same stored object, not equal
  // copies.
  EXPECT_EQ(cache.GetOrScan(u"/a.zip", kIdentity, failingScan),
            cache.PeekScan(u"/a.zip", kIdentity));
  ASSERT_TRUE(cache.PeekProbe(u"/a.zip", kIdentity).has_value());
  EXPECT_EQ(Narrow(cache.PeekProbe(u"/a.zip", kIdentity)->format), "ZIP");
}

TEST(ResultCacheTest, PeeksNeverRunTasksOrCreateEntries) {
  ResultCache cache(0, 0, 0);
  // A miss is a null pointer for a scan but an empty optional for a probe, and neither lookup
  // leaves an entry behind.
  EXPECT_EQ(cache.PeekScan(u"/a.zip", kIdentity), nullptr);
  EXPECT_FALSE(cache.PeekProbe(u"/a.zip", kIdentity).has_value());
  EXPECT_EQ(cache.EntryCount(), 0u);
  // An entry made by a probe has no scan yet.
  std::atomic<int> probes{0};
  cache.GetOrProbe(u"/a.zip", kIdentity, CountingProbe(probes));
  EXPECT_EQ(cache.PeekScan(u"/a.zip", kIdentity), nullptr);
  EXPECT_TRUE(cache.PeekProbe(u"/a.zip", kIdentity).has_value());
}

TEST(ResultCacheTest, NewLastWriteTimeWithSameSizeMakesNewEntry) {
  ResultCache cache(0, 0, 0);
  std::atomic<int> runs{0};
  auto oldScan = cache.GetOrScan(u"/a.zip", kIdentity, CountingScan(runs, u"old"));
  FileIdentity rewritten = kIdentity;
  // The write time is part of the key, so a step of 1 is enough to miss. The older entry isn't
  // replaced: it stays reachable under the old identity and counts as a second entry.
  rewritten.lastWriteTime += 1;
  auto newScan = cache.GetOrScan(u"/a.zip", rewritten, CountingScan(runs, u"new"));
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(Narrow(newScan->format), "new");
  EXPECT_EQ(cache.EntryCount(), 2u);
  EXPECT_EQ(cache.PeekScan(u"/a.zip", kIdentity), oldScan);
  EXPECT_EQ(cache.PeekScan(u"/a.zip", rewritten), newScan);
}

// ---- concurrency ------------------------------------------------------------

TEST(ResultCacheConcurrencyTest, TwoRequestersOfOneUncachedFileRunOneScan) {
  ResultCache cache(0, 0, 0);
  Gate gate;
  std::atomic<int> runs{0};
  // The explicit async policy matters: under the default one the call may be deferred until get(),
  // and WaitStarted() would then block for ever.
  auto first = std::async(std::launch::async, [&] {
    return cache.GetOrScan(u"/a.zip", kIdentity, [&](ScanResult& result) {
      ++runs;
      gate.Enter();
      result.ok = true;
      result.entries = 42;
    });
  });
  gate.WaitStarted();
  auto second = std::async(std::launch::async, [&] {
    return cache.GetOrScan(u"/a.zip", kIdentity, CountingScan(runs));
  });
  // Without this wait the first scan could finish before the second request arrives. That request
  // would then be a plain hit, and the sharing of a running scan would go untested.
  WaitForWaiters(cache, 1);
  gate.Release();
  auto firstResult = first.get();
  auto secondResult = second.get();
  EXPECT_EQ(runs, 1);
  ASSERT_NE(firstResult, nullptr);
  EXPECT_EQ(firstResult, secondResult);  // shared, not copied
  EXPECT_EQ(firstResult->entries, 42u);
}

TEST(ResultCacheConcurrencyTest, ProbeWaitsOnlyForAnotherProbeOfTheSameFile) {
  ResultCache cache(0, 0, 0);
  Gate scanGate, probeGate;
  std::atomic<int> probes{0};
  auto scan = std::async(std::launch::async, [&] {
    return cache.GetOrScan(u"/a.zip", kIdentity, [&](ScanResult& result) {
      scanGate.Enter();
      result.ok = true;
    });
  });
  scanGate.WaitStarted();

  // The scan is still running; a probe of the same file runs at once.
  auto firstProbe = std::async(std::launch::async, [&] {
    return cache.GetOrProbe(u"/a.zip", kIdentity, [&](ProbeInfo& probe) {
      ++probes;
      probeGate.Enter();
      probe.ok = true;
      probe.guess = u"ARCHIVE zip";
    });
  });
  // Both gates are opened before the early return because a future from std::async blocks in its
  // destructor until its task ends. A held task would turn the failure into a hang.
  if (!probeGate.StartsSoon()) {
    ADD_FAILURE() << "the probe waited for the scan";
    scanGate.Release();
    probeGate.Release();
    return;
  }

  // A second probe waits for the first one and gets its answer.
  auto secondProbe = std::async(std::launch::async, [&] {
    return cache.GetOrProbe(u"/a.zip", kIdentity, CountingProbe(probes));
  });
  // The held scan and the first probe are running, not waiting, so the one sleeper counted here is
  // the second probe.
  WaitForWaiters(cache, 1);
  probeGate.Release();
  EXPECT_EQ(Narrow(secondProbe.get().guess), "ARCHIVE zip");
  EXPECT_EQ(Narrow(firstProbe.get().guess), "ARCHIVE zip");
  EXPECT_EQ(probes, 1);
  // The scan is let go only after both probes have answered, so neither can have depended on its
  // end. Its result then joins the probe in the same entry.
  scanGate.Release();
  EXPECT_TRUE(scan.get()->ok);
  EXPECT_EQ(cache.EntryCount(), 1u);
}

// The exception reaches only the requester whose task threw. The waiter wakes, finds nothing
// stored and runs its own task, which is the single run counted, since the throwing task doesn't
// touch the counter.
TEST(ResultCacheConcurrencyTest, ThrowingTaskReleasesItsMarkAndAWaiterRunsTheTask) {
  ResultCache cache(0, 0, 0);
  Gate gate;
  std::atomic<int> runs{0};
  auto thrower = std::async(std::launch::async, [&] {
    return cache.GetOrScan(u"/a.zip", kIdentity, [&](ScanResult&) {
      gate.Enter();
      throw std::runtime_error("read failed");
    });
  });
  gate.WaitStarted();
  auto waiter = std::async(std::launch::async, [&] {
    return cache.GetOrScan(u"/a.zip", kIdentity, CountingScan(runs));
  });
  WaitForWaiters(cache, 1);
  gate.Release();
  EXPECT_THROW(thrower.get(), std::runtime_error);
  auto result = waiter.get();
  EXPECT_EQ(runs, 1);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(cache.PeekScan(u"/a.zip", kIdentity), result);
}

TEST(ResultCacheTest, ThrowingProbeAndTestStoreNothingAndReleaseTheirMarks) {
  ResultCache cache(0, 0, 0);
  // The two calls throw different types, which shows that the caller receives the task's own
  // exception and not a common replacement.
  EXPECT_THROW(
      cache.GetOrProbe(u"/a.zip", kIdentity, [](ProbeInfo&) { throw std::runtime_error("probe"); }),
      std::runtime_error);
  EXPECT_THROW(
      cache.GetOrTest(u"/a.zip", kIdentity, [](TestResult&) { throw std::logic_error("x"); }),
      std::logic_error);
  EXPECT_EQ(cache.EntryCount(), 0u);
  // Were a mark left behind, these would wait for ever.
  std::atomic<int> probes{0};
  EXPECT_TRUE(cache.GetOrProbe(u"/a.zip", kIdentity, CountingProbe(probes)).ok);
  EXPECT_NE(cache.GetOrTest(u"/a.zip", kIdentity, [](TestResult&) {}), nullptr);
  EXPECT_EQ(probes, 1);
}

TEST(ResultCacheTest, AProbeOfferedByAnotherTaskIsStoredOnlyWhereNoneIs) {
  ResultCache cache(0, 0, 0);
  std::atomic<int> probes{0};
  ProbeInfo offered;
  offered.ok = true;
  offered.format = u"ZIP 2.0 (deflation)";
  // A scan that read the probe on its own open hands it over.
  cache.GetOrScan(u"/a.zip", kIdentity, [&](ScanResult& r) {
    r.ok = true;
    // Called from inside the running scan of the same file, on the same thread, so the cache has
    // to accept calls while one of its tasks runs.
    cache.OfferProbe(u"/a.zip", kIdentity, offered);
  });
  // The offered probe answers this request, so the counting task isn't run and the counter stays
  // at 0.
  EXPECT_EQ(Narrow(cache.GetOrProbe(u"/a.zip", kIdentity, CountingProbe(probes)).format),
            "ZIP 2.0 (deflation)");
  EXPECT_EQ(probes, 0);
  // A stored probe is kept.
  ProbeInfo other;
  other.format = u"other";
  cache.OfferProbe(u"/a.zip", kIdentity, other);
  EXPECT_EQ(Narrow(cache.PeekProbe(u"/a.zip", kIdentity)->format), "ZIP 2.0 (deflation)");
  EXPECT_EQ(cache.EntryCount(), 1u);
}

TEST(ResultCacheConcurrencyTest, CancelledScanIsAnsweredButNotStoredAndAWaiterRescans) {
  ResultCache cache(0, 0, 0);
  Gate gate;
  std::atomic<int> runs{0};
  auto stopped = std::async(std::launch::async, [&] {
    return cache.GetOrScan(u"/a.zip", kIdentity, [&](ScanResult& result) {
      gate.Enter();
      // This flag, not the missing ok, is what keeps the result out of the store: plain failures
      // are stored.
      result.cancelled = true;
      result.complete = false;
    });
  });
  gate.WaitStarted();
  auto waiter = std::async(std::launch::async, [&] {
    return cache.GetOrScan(u"/a.zip", kIdentity, CountingScan(runs));
  });
  WaitForWaiters(cache, 1);
  gate.Release();
  // The requester whose scan was stopped still gets a result object, marked as cancelled, and not
  // a null pointer.
  auto cancelled = stopped.get();
  ASSERT_NE(cancelled, nullptr);
  EXPECT_TRUE(cancelled->cancelled);
  auto fresh = waiter.get();
  // The stopped task doesn't count itself, so this one run is the waiter's own scan, and its
  // result is the one stored.
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(fresh->cancelled);
  EXPECT_EQ(cache.PeekScan(u"/a.zip", kIdentity), fresh);
}

// Nothing else is held for this file, so no empty entry may remain once the cancelled scan has
// been answered.
TEST(ResultCacheTest, CancelledScanLeavesNoEntry) {
  ResultCache cache(0, 0, 0);
  auto result = cache.GetOrScan(u"/a.zip", kIdentity, [](ScanResult& r) { r.cancelled = true; });
  EXPECT_TRUE(result->cancelled);
  EXPECT_EQ(cache.EntryCount(), 0u);
  EXPECT_EQ(cache.PeekScan(u"/a.zip", kIdentity), nullptr);
}

TEST(ResultCacheConcurrencyTest, ClearWhileScanRunsStoresResultIntoEmptiedCache) {
  ResultCache cache(0, 0, 0);
  std::atomic<int> runs{0};
  cache.GetOrScan(u"/other.zip", kIdentity, CountingScan(runs));
  Gate gate;
  auto scanner = std::async(std::launch::async, [&] {
    return cache.GetOrScan(u"/a.zip", kIdentity, [&](ScanResult& result) {
      gate.Enter();
      result.ok = true;
    });
  });
  gate.WaitStarted();
  auto waiter = std::async(std::launch::async, [&] {
    return cache.GetOrScan(u"/a.zip", kIdentity, CountingScan(runs));
  });
  WaitForWaiters(cache, 1);
  // Clearing drops what is stored but doesn't end the running scan or cut off its waiter. Both
  // still finish with the same result, which then becomes the only entry.
  cache.ClearCache();
  EXPECT_EQ(cache.EntryCount(), 0u);
  EXPECT_EQ(cache.TotalBytes(), 0u);
  gate.Release();
  auto stored = scanner.get();
  EXPECT_EQ(waiter.get(), stored);
  EXPECT_EQ(runs, 1);  // only the scan of /other.zip before the clear
  EXPECT_EQ(cache.EntryCount(), 1u);
  EXPECT_EQ(cache.PeekScan(u"/a.zip", kIdentity), stored);
  EXPECT_EQ(cache.PeekScan(u"/other.zip", kIdentity), nullptr);
}

// ---- eviction ---------------------------------------------------------------

TEST(ResultCacheEvictionTest, LeastRecentlyUsedEntryGoesWhenCountIsExceeded) {
  // Only the entry limit applies here; the zeros switch off the age and byte limits.
  ResultCache cache(2, 0, 0);
  std::atomic<int> runs{0};
  cache.GetOrScan(u"/1.zip", kIdentity, CountingScan(runs));
  auto second = cache.GetOrScan(u"/2.zip", kIdentity, CountingScan(runs, u"second"));
  cache.PeekScan(u"/1.zip", kIdentity);  // /2.zip is now the least recently used
  // From oldest to newest the order is now /2.zip, /1.zip. A third entry exceeds the limit of 2,
  // so /2.zip goes. Had the peek not counted as a use, /1.zip would have gone instead.
  cache.GetOrScan(u"/3.zip", kIdentity, CountingScan(runs));
  EXPECT_EQ(cache.EntryCount(), 2u);
  EXPECT_NE(cache.PeekScan(u"/1.zip", kIdentity), nullptr);
  EXPECT_EQ(cache.PeekScan(u"/2.zip", kIdentity), nullptr);
  EXPECT_NE(cache.PeekScan(u"/3.zip", kIdentity), nullptr);
  // A requester that still holds an evicted result can keep reading it.
  EXPECT_EQ(Narrow(second->format), "second");
  // The evicted file is computed anew on its next request.
  cache.GetOrScan(u"/2.zip", kIdentity, CountingScan(runs));
  // Four runs: one for each of the three files and one more for /2.zip after its eviction. Storing
  // it again pushes out another entry, so the count stays at 2.
  EXPECT_EQ(runs, 4);
  EXPECT_EQ(cache.EntryCount(), 2u);
}

TEST(ResultCacheEvictionTest, EntriesWithARunningTaskAreSkipped) {
  // With room for one entry, each further file forces an eviction attempt.
  ResultCache cache(1, 0, 0);
  std::atomic<int> probes{0};
  cache.GetOrProbe(u"/1.zip", kIdentity, CountingProbe(probes));
  Gate gate;
  auto scanner = std::async(std::launch::async, [&] {
    return cache.GetOrScan(u"/1.zip", kIdentity, [&](ScanResult& result) {
      gate.Enter();
      result.ok = true;
    });
  });
  gate.WaitStarted();

  // /1.zip is the least recently used but its scan is running.
  cache.GetOrProbe(u"/2.zip", kIdentity, CountingProbe(probes));
  // The count may exceed the limit for a while: /1.zip is busy and /2.zip has only just been made,
  // so neither can be dropped.
  EXPECT_EQ(cache.EntryCount(), 2u);
  // Now /2.zip is idle and gives way to /3.zip, while /1.zip is passed over again although it is
  // older.
  cache.GetOrProbe(u"/3.zip", kIdentity, CountingProbe(probes));
  EXPECT_EQ(cache.EntryCount(), 2u);
  EXPECT_FALSE(cache.PeekProbe(u"/2.zip", kIdentity).has_value());

  gate.Release();
  auto result = scanner.get();
  // The end of the scan brings the cache back to its limit. The entry that has just received its
  // result is kept and /3.zip goes, so /1.zip now holds both its earlier probe and the scan.
  EXPECT_EQ(cache.EntryCount(), 1u);
  EXPECT_EQ(cache.PeekScan(u"/1.zip", kIdentity), result);
  EXPECT_TRUE(cache.PeekProbe(u"/1.zip", kIdentity).has_value());
  EXPECT_FALSE(cache.PeekProbe(u"/3.zip", kIdentity).has_value());
}

TEST(ResultCacheEvictionTest, ByteLimitEvictsButNeverTheLastEntry) {
  constexpr std::size_t kListChars = 100000;  // 200,000 bytes of UTF-16
  auto bigScan = [](ScanResult& result) {
    result.ok = true;
    result.entryList.assign(kListChars, u'x');
    // The text is spread over the entry list and a nested rule value, so a byte count that skipped
    // the rule values would fall short of the bound checked below.
    result.ruleValues.resize(3);
    result.ruleValues[0].fullText.assign(1000, u'y');
  };
  struct Case {
    std::uint64_t maxBytes;
    bool bigStaysAfterSecondStore;
  } cases[] = {{64 * 1024, false}, {0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxBytes);
    ResultCache cache(0, 0, c.maxBytes);
    auto big = cache.GetOrScan(u"/big.zip", kIdentity, bigScan);
    // At more than 200,000 bytes the entry is well over the limit of 65,536, but it is the only
    // one and therefore stays.
    EXPECT_EQ(cache.EntryCount(), 1u);
    const std::uint64_t bigBytes = cache.TotalBytes();
    // A lower bound: 101,000 UTF-16 units take 202,000 bytes, plus the three rule value objects.
    // Allocations may be larger, so the exact figure isn't fixed.
    EXPECT_GE(bigBytes, 2 * (kListChars + 1000) + 3 * sizeof(FieldValue));

    std::atomic<int> probes{0};
    // Once a second entry exists, the big one is no longer the last and can be evicted. With a
    // limit of 0 both stay.
    cache.GetOrProbe(u"/small.zip", kIdentity, CountingProbe(probes));
    EXPECT_EQ(cache.PeekScan(u"/big.zip", kIdentity) != nullptr, c.bigStaysAfterSecondStore);
    EXPECT_TRUE(cache.PeekProbe(u"/small.zip", kIdentity).has_value());
    if (c.maxBytes != 0) {
      EXPECT_EQ(cache.EntryCount(), 1u);
      EXPECT_LE(cache.TotalBytes(), c.maxBytes);
      // The requester's own pointer keeps the evicted result alive and unchanged.
      EXPECT_EQ(big->entryList.size(), kListChars);
    } else {
      EXPECT_EQ(cache.EntryCount(), 2u);
      EXPECT_GT(cache.TotalBytes(), bigBytes);
    }
  }
}

// A text's allocation counts, not its length: an entry list that grew by
// appending holds more than it shows.
TEST(ResultCacheEvictionTest, TextsCountWhatTheyHoldAllocated) {
  constexpr std::size_t kListChars = 100000;
  std::uint64_t bytes[2] = {};
  for (int spare = 0; spare < 2; ++spare) {
    ResultCache cache(0, 0, 0);
    cache.GetOrScan(u"/a.zip", kIdentity, [spare](ScanResult& result) {
      result.ok = true;
      // Both rounds end with the same 100,000 units of text, but the second has room for 200,000.
      // The spare 100,000 units are 200,000 bytes, which is the difference expected below.
      // Assigning a text that fits keeps the reserved room.
      result.entryList.reserve(spare ? 2 * kListChars : kListChars);
      result.entryList.assign(kListChars, u'x');
    });
    bytes[spare] = cache.TotalBytes();
  }
  EXPECT_GE(bytes[1], bytes[0] + 2 * kListChars);
}

TEST(ResultCacheEvictionTest, AccountedBytesFollowStoresAndRemovals) {
  ResultCache cache(0, 0, 0);
  std::atomic<int> probes{0};
  cache.GetOrProbe(u"/a.zip", kIdentity, CountingProbe(probes));
  const std::uint64_t probeOnly = cache.TotalBytes();
  EXPECT_GT(probeOnly, 0u);
  cache.GetOrScan(u"/a.zip", kIdentity, [](ScanResult& r) { r.entryList.assign(500, u'n'); });
  const std::uint64_t withScan = cache.TotalBytes();
  // The 500 units of text add 1000 bytes on top of the ScanResult object itself. The probe's share
  // stays in the total because both belong to one entry.
  EXPECT_GE(withScan, probeOnly + sizeof(ScanResult) + 1000);
  cache.OfferProbe(u"/a.zip", kIdentity, ProbeInfo());
  EXPECT_EQ(cache.TotalBytes(), withScan);  // an entry that keeps its probe adds nothing
  cache.ClearCache();
  EXPECT_EQ(cache.TotalBytes(), 0u);
}

// ---- idle expiry --------------------------------------------------------------

class ResultCacheIdleTest : public testing::Test {
 protected:
  // The cache gets a function that reads the fixture's counter at each call, so a test moves time
  // by adding to it. It captures the fixture, which outlives the caches local to the test bodies.
  // The clock counts nanoseconds, while the age limit is given in seconds.
  ResultCache::Clock Clock() {
    return [this] { return now.load(); };
  }
  std::atomic<std::uint64_t> now{1000 * kSecond};
  std::atomic<int> runs{0};
};

TEST_F(ResultCacheIdleTest, EntryUsedEveryTenMinutesNeverExpires) {
  ResultCache cache(0, 3600, 0, Clock());
  cache.GetOrScan(u"/a.zip", kIdentity, CountingScan(runs));
  // The 24 steps add up to 14,400 seconds, four times the limit, but no gap between uses is longer
  // than 600. Age measured from the store instead of the last use would make the entry expire and
  // fail the test.
  for (int i = 0; i < 24; ++i) {
    now += 600 * kSecond;
    if (i % 2 == 0) {
      EXPECT_NE(cache.PeekScan(u"/a.zip", kIdentity), nullptr);
    } else {
      cache.GetOrScan(u"/a.zip", kIdentity, CountingScan(runs));
    }
  }
  EXPECT_EQ(runs, 1);
}

TEST_F(ResultCacheIdleTest, EntryIdleForLongerThanTheLimitIsDroppedAtItsNextLookup) {
  ResultCache cache(0, 3600, 0, Clock());
  std::atomic<int> probes{0};
  cache.GetOrScan(u"/a.zip", kIdentity, CountingScan(runs));
  cache.GetOrScan(u"/b.zip", kIdentity, CountingScan(runs));
  now += 3600 * kSecond;  // exactly the limit: still valid
  EXPECT_NE(cache.PeekScan(u"/a.zip", kIdentity), nullptr);

  // The peek above renewed /a.zip, so it has now been idle for one nanosecond more than the limit.
  // /b.zip hasn't been touched since its scan and has been idle for over 7200 seconds.
  now += 3600 * kSecond + 1;
  EXPECT_EQ(cache.EntryCount(), 2u);  // nothing expires until it is looked up
  // This file had no probe to begin with, so the empty answer alone says little. The drop from two
  // entries to one shows that the lookup removed the expired entry.
  EXPECT_FALSE(cache.PeekProbe(u"/a.zip", kIdentity).has_value());
  EXPECT_EQ(cache.EntryCount(), 1u);
  EXPECT_EQ(cache.PeekScan(u"/a.zip", kIdentity), nullptr);
  // Every kind of request sees the expiry and computes anew.
  cache.GetOrProbe(u"/b.zip", kIdentity, CountingProbe(probes));
  // The probe request replaced the expired entry with a new one that holds only the probe, so the
  // old scan is gone.
  EXPECT_EQ(cache.PeekScan(u"/b.zip", kIdentity), nullptr);
  cache.GetOrScan(u"/a.zip", kIdentity, CountingScan(runs));
  // Three runs: the first scans of both files and the repeated one of /a.zip. The scan of /b.zip
  // was only peeked at, not requested again.
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(probes, 1);
}

TEST_F(ResultCacheIdleTest, ZeroOrNegativeLimitNeverExpires) {
  for (std::int64_t limit : {0, -5}) {
    ResultCache cache(0, limit, 0, Clock());
    // The counter belongs to the fixture and would otherwise carry the first limit's run into the
    // second round.
    runs = 0;
    cache.GetOrScan(u"/a.zip", kIdentity, CountingScan(runs));
    // Twenty years are about 6.3e17 nanoseconds, beyond 32 bits, so the leading ULL is needed to
    // make the whole product 64 bits wide. Two rounds still fit.
    now += 20ULL * 365 * 24 * 3600 * kSecond;
    cache.GetOrScan(u"/a.zip", kIdentity, CountingScan(runs));
    EXPECT_EQ(runs, 1) << limit;
  }
}

// ---- log lines ---------------------------------------------------------------

class ResultCacheLogTest : public testing::Test {
 protected:
  void SetUp() override {
    // The level is global state shared with other tests, so it is saved here and put back in
    // TearDown().
    savedLevel_ = effectiveLogLevel;
    platform::SetDebugOutputSinkForTesting(
        [this](const std::u16string& line) { lines_.push_back(Narrow(line)); });
  }
  void TearDown() override {
    // The sink captures this fixture and must be removed before the fixture is destroyed, or a
    // later log line would write to a dead object.
    platform::SetDebugOutputSinkForTesting({});
    effectiveLogLevel = savedLevel_;
  }
  // Lines holding `text`.
  int Count(const std::string& text) const {
    int n = 0;
    // Adds one for each matching line, however often the text occurs in it.
    for (const std::string& line : lines_) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }

  std::vector<std::string> lines_;

 private:
  int savedLevel_ = 0;
};

TEST_F(ResultCacheLogTest, StoresSkipsAndEvictionsAreLogged) {
  // High enough to let through both kinds of line checked below, those marked L6 and the eviction
  // line marked L9.
  effectiveLogLevel = 9;
  ResultCache cache(1, 0, 0);
  std::atomic<int> probes{0};
  cache.GetOrProbe(u"/a.zip", kIdentity, CountingProbe(probes, false));
  cache.GetOrTest(u"/a.zip", kIdentity, [](TestResult& r) { r.verdict = TestVerdict::kDamaged; });
  cache.GetOrScan(u"/a.zip", kIdentity, [](ScanResult& r) { r.cancelled = true; });
  // Only /a.zip is held at this point, with its probe and test, so this total is what its eviction
  // has to report as freed.
  const std::uint64_t before = cache.TotalBytes();
  cache.GetOrScan(u"/b.zip", kIdentity, [](ScanResult& r) { r.ok = true; });
  // /a.zip has been evicted, so the total is now the size of /b.zip's entry alone and can be
  // compared with the size in its store line.
  const std::uint64_t after = cache.TotalBytes();

  // The four are the stored probe, the stored test, the skipped scan and the stored scan of
  // /b.zip.
  EXPECT_EQ(Count("[crateview L6] "), 4);
  EXPECT_EQ(Count("cache store probe \"/a.zip\" ok=0"), 1);
  EXPECT_EQ(Count("cache store test \"/a.zip\""), 1);
  EXPECT_EQ(Count("cache skip scan (cancelled) \"/a.zip\""), 1);
  EXPECT_EQ(Count("cache store scan \"/b.zip\" entry=" + std::to_string(after) + " bytes"), 1);
  EXPECT_EQ(Count("[crateview L9] "), 1);
  // Eviction runs when /b.zip's entry is created, before it is accounted.
  EXPECT_EQ(Count("cache evict: 1 entries, " + std::to_string(before) +
                  " bytes freed, now 1 entries / 0 bytes"),
            1);
}

TEST_F(ResultCacheLogTest, LongPathsAreShortenedAndLowLevelsAreSilent) {
  effectiveLogLevel = 6;
  ResultCache cache(0, 0, 0);
  const std::u16string longPath = u"/" + std::u16string(300, u'd') + u"/end.zip";
  cache.GetOrProbe(longPath, kIdentity, [](ProbeInfo&) {});
  // A fatal check, because the next one reads the first line and needs it to exist.
  ASSERT_EQ(lines_.size(), 1u);
  // The path has 309 characters. Its last 200, 192 times d and then /end.zip, follow the dots, so
  // the file name survives. The quotes in the search text pin both ends, so a longer or shorter
  // tail doesn't match.
  EXPECT_NE(lines_[0].find("\"..." + Narrow(longPath.substr(longPath.size() - 200)) + "\""),
            std::string::npos);

  lines_.clear();
  effectiveLogLevel = 5;
  // Clearing forces the next request to store again, which logs a line at level 6. Without it the
  // request would be a hit with nothing to store, and the silence would prove nothing.
  cache.ClearCache();
  cache.GetOrProbe(longPath, kIdentity, [](ProbeInfo&) {});
  EXPECT_TRUE(lines_.empty());
}

}  // namespace
}  // namespace crateview

namespace crateview {
namespace {

// The test lane: while a test of a file runs, a scan and a probe of the same
// file run at once; a second requester of the test waits for the running one
// and shares its result; a stopped test is answered but never stored, and the
// next requester tests again; a finished one (also one that ran out of time)
// is stored beside the scan, in the same entry.
TEST(ResultCacheConcurrencyTest, TestLaneRunsOnceBlocksNoScanAndKeepsNoStoppedTest) {
  ResultCache cache(0, 0, 0);
  // Reset for each case, while the scan and probe counters run on and end at one per path.
  std::atomic<int> runs{0};
  std::atomic<int> scans{0};
  std::atomic<int> probes{0};

  struct Case {
    const char* what;
    TestStop stop;
    bool stored;
  };
  for (const Case& c :
       {Case{"stopped", TestStop::kStopped, false}, Case{"timed out", TestStop::kTimedOut, true}}) {
    SCOPED_TRACE(c.what);
    // Each case has its own path, so the second round can't be answered from what the first one
    // stored.
    const std::u16string path = std::u16string(u"/") + (c.stored ? u"t.zip" : u"s.zip");
    // Made anew in each round, because a gate can be entered and released only once.
    Gate gate;
    runs = 0;
    auto first = std::async(std::launch::async, [&] {
      return cache.GetOrTest(path, kIdentity, [&](TestResult& result) {
        ++runs;
        gate.Enter();
        result.verdict = TestVerdict::kUnfinished;
        result.stop = c.stop;
      });
    });
    gate.WaitStarted();
    // Both requests run on the thread that will later open the gate. If either waited for the held
    // test, the release would never be reached and the test would hang.
    EXPECT_TRUE(cache.GetOrScan(path, kIdentity, CountingScan(scans))->ok);
    EXPECT_TRUE(cache.GetOrProbe(path, kIdentity, CountingProbe(probes)).ok);
    auto second = std::async(std::launch::async, [&] {
      return cache.GetOrTest(path, kIdentity, [&](TestResult& result) {
        ++runs;
        // A different verdict from the first task's, so the answer shows which of the two tasks
        // produced it.
        result.verdict = TestVerdict::kPassed;
      });
    });
    WaitForWaiters(cache, 1);
    gate.Release();
    const auto firstResult = first.get();
    const auto secondResult = second.get();
    EXPECT_EQ(firstResult->stop, c.stop);
    if (c.stored) {
      // Running out of time counts as a finished answer: the waiter gets the very same object and
      // its own task isn't run.
      EXPECT_EQ(runs, 1);
      EXPECT_EQ(secondResult, firstResult);
      EXPECT_EQ(cache.PeekTest(path, kIdentity), firstResult);
    } else {
      // The stopped result goes only to its own requester. The waiter wakes, finds nothing stored
      // and tests again, and this second result is the one kept.
      EXPECT_EQ(runs, 2);
      EXPECT_EQ(secondResult->verdict, TestVerdict::kPassed);
      EXPECT_EQ(cache.PeekTest(path, kIdentity), secondResult);
    }
    EXPECT_NE(cache.PeekScan(path, kIdentity), nullptr);
  }
  EXPECT_EQ(scans, 2);
  EXPECT_EQ(probes, 2);
  // One entry for each path, though each received a test, a scan and a probe.
  EXPECT_EQ(cache.EntryCount(), 2u);
}

}  // namespace
}  // namespace crateview
