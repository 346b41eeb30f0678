// Stop requests per path and the snapshots through which scans notice them.
#include "host/stop_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace crateview {
namespace {

TEST(LowerCasePath, FoldsOnlyAsciiCapitals) {
  EXPECT_EQ(LowerCasePath(u"C:\\Data\\A.ZIP"), u"c:\\data\\a.zip");
  // The characters @ and [ sit directly before A and after Z in ASCII, and ` and { directly before
  // a and after z. They catch a range test that is off by one at either end.
  EXPECT_EQ(LowerCasePath(u"/Home/\u00c9T\u00c9/Z@[`{"), u"/home/\u00c9t\u00c9/z@[`{");
  EXPECT_EQ(LowerCasePath(u""), u"");
}

// The budget's stop test of one scan, as the value request makes it.
TEST(StopTestFor, SeesOnlyLaterStopsForItsOwnFile) {
  // These calls go to the registry shared by the whole process, so the path has a prefix that
  // keeps it apart from paths used by other tests.
  const std::u16string path = u"/stop-test-for/a.zip";
  ProcessStopRegistry().RequestStop(path);
  const ScanBudget::StopTest stopped = StopTestFor(path);
  EXPECT_FALSE(stopped()) << "a stop before the scan began does not count";
  ProcessStopRegistry().RequestStop(u"/stop-test-for/b.zip");
  EXPECT_FALSE(stopped());
  ProcessStopRegistry().RequestStop(path);
  EXPECT_TRUE(stopped());
}

TEST(StopRegistry, StopForTheSameFileInAnotherSpellingCancels) {
  StopRegistry registry;
  // Both the scan and the stop request fold their path before calling the registry, and that is
  // what makes the two spellings meet on one key.
  const CancelSnapshot snapshot = registry.TakeCancelSnapshot(LowerCasePath(u"c:\\DATA\\a.zip"));
  EXPECT_FALSE(registry.IsStopRequested(LowerCasePath(u"c:\\DATA\\a.zip"), snapshot));
  registry.RequestStop(LowerCasePath(u"C:\\Data\\A.ZIP"));
  EXPECT_TRUE(registry.IsStopRequested(LowerCasePath(u"c:\\DATA\\a.zip"), snapshot));
}

TEST(StopRegistry, StopForAnotherFileDoesNotCancel) {
  StopRegistry registry;
  const CancelSnapshot snapshot = registry.TakeCancelSnapshot(u"a.zip");
  registry.RequestStop(u"b.zip");
  EXPECT_FALSE(registry.IsStopRequested(u"a.zip", snapshot));
}

TEST(StopRegistry, StopBeforeTheSnapshotDoesNotCancel) {
  StopRegistry registry;
  const CancelSnapshot running = registry.TakeCancelSnapshot(u"a.zip");
  registry.RequestStop(u"a.zip");
  registry.RequestStop(u"a.zip");
  const CancelSnapshot snapshot = registry.TakeCancelSnapshot(u"a.zip");
  // Both requests were counted while the first scan was running. The older snapshot was taken
  // before them and reports a stop, while the new one starts from a count of 2 and needs a third
  // request.
  EXPECT_EQ(snapshot.stopCount, 2);
  EXPECT_TRUE(registry.IsStopRequested(u"a.zip", running));
  EXPECT_FALSE(registry.IsStopRequested(u"a.zip", snapshot));
  registry.RequestStop(u"a.zip");
  EXPECT_TRUE(registry.IsStopRequested(u"a.zip", snapshot));
}

std::u16string NumberedPath(int i) {
  const std::string digits = std::to_string(i);
  return u"file" + std::u16string(digits.begin(), digits.end()) + u".zip";
}

// However many files the host stops, a running scan keeps its count and sees
// neither a reset nor a request meant for an earlier scan of its path.
TEST(StopRegistry, ManyStoppedFilesNeitherHideNorInventAStop) {
  StopRegistry registry;
  const CancelSnapshot running = registry.TakeCancelSnapshot(u"running.zip");
  for (int i = 0; i < 10000; ++i) {
    const std::u16string path = NumberedPath(i);
    registry.TakeCancelSnapshot(path);
    registry.RequestStop(path);
    // Each snapshot registers a running scan, and EndScan is its counterpart. Without this call
    // the 10000 paths would stay registered beside running.zip.
    registry.EndScan(path);
  }
  EXPECT_EQ(registry.RunningPaths(), 1u) << "finished scans' paths are forgotten";
  EXPECT_FALSE(registry.IsStopRequested(u"running.zip", running));
  registry.RequestStop(u"running.zip");
  EXPECT_TRUE(registry.IsStopRequested(u"running.zip", running));

  // A later scan of a path stopped before is not stopped by that request.
  registry.TakeCancelSnapshot(NumberedPath(5));
  registry.RequestStop(NumberedPath(5));
  registry.EndScan(NumberedPath(5));
  // Ending the previous scan dropped the path, so this snapshot starts afresh and the earlier
  // request must not show up in it.
  const CancelSnapshot later = registry.TakeCancelSnapshot(NumberedPath(5));
  EXPECT_FALSE(registry.IsStopRequested(NumberedPath(5), later));
}

TEST(StopRegistry, PathStaysWhileAnyOfItsScansRuns) {
  StopRegistry registry;
  // Two scans of one path share one entry in the registry. The first EndScan must leave that entry
  // in place, or the request that follows would be lost to the second scan.
  const CancelSnapshot first = registry.TakeCancelSnapshot(u"a.zip");
  const CancelSnapshot second = registry.TakeCancelSnapshot(u"a.zip");
  registry.EndScan(u"a.zip");
  registry.RequestStop(u"a.zip");
  EXPECT_TRUE(registry.IsStopRequested(u"a.zip", second));
  registry.EndScan(u"a.zip");
  EXPECT_EQ(registry.RunningPaths(), 0u);
  (void)first;
}

TEST(StopTestFor, ScanCountsAsRunningUntilItsTestGoes) {
  const std::u16string path = u"/stop-test-for/running.zip";
  // Other tests in the same process may have left scans registered, so the check is relative to
  // this count, not to zero.
  const std::size_t before = ProcessStopRegistry().RunningPaths();
  {
    const ScanBudget::StopTest stopped = StopTestFor(path);
    // The copy and the original stand for the same scan. The path has to stay registered while
    // they live and be gone once both are destroyed.
    const ScanBudget::StopTest copy = stopped;
    EXPECT_EQ(ProcessStopRegistry().RunningPaths(), before + 1);
  }
  EXPECT_EQ(ProcessStopRegistry().RunningPaths(), before);
}

TEST(StopRegistry, ConcurrentRequestsAreAllCounted) {
  StopRegistry registry;
  // This snapshot is taken before the threads start, so shared.zip is a running path during all of
  // their requests.
  const CancelSnapshot before = registry.TakeCancelSnapshot(u"shared.zip");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&registry, t] {
      for (int i = 0; i < 500; ++i) {
        registry.RequestStop(u"shared.zip");
        registry.RequestStop(u"own" + std::u16string(1, char16_t(u'0' + t)));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const CancelSnapshot after = registry.TakeCancelSnapshot(u"shared.zip");
  // Four threads make 500 rounds of two requests, 4000 in total. Half of them name shared.zip,
  // which gives 2000 for the path. Requests for own0 to own3 count in the total although no scan
  // of those paths runs.
  EXPECT_EQ(after.stopCount, 4000);
  EXPECT_EQ(after.pathStopCount, 2000);
  EXPECT_TRUE(registry.IsStopRequested(u"shared.zip", before));
}

TEST(StopRegistry, ProcessRegistryIsOneObject) {
  // A stop request reaches a scan only when both use the same registry, so repeated calls must
  // return the same address.
  EXPECT_EQ(&ProcessStopRegistry(), &ProcessStopRegistry());
}

}  // namespace
}  // namespace crateview
