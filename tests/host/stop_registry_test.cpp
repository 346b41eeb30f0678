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
  EXPECT_EQ(LowerCasePath(u"/Home/\u00c9T\u00c9/Z@[`{"), u"/home/\u00c9t\u00c9/z@[`{");
  EXPECT_EQ(LowerCasePath(u""), u"");
}

// The budget's stop test of one scan, as the value request makes it.
TEST(StopTestFor, SeesOnlyLaterStopsForItsOwnFile) {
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
  registry.RequestStop(u"a.zip");
  registry.RequestStop(u"a.zip");
  const CancelSnapshot snapshot = registry.TakeCancelSnapshot(u"a.zip");
  EXPECT_EQ(snapshot.stopCount, 2);
  EXPECT_EQ(snapshot.pathStopCount, 2);
  EXPECT_FALSE(registry.IsStopRequested(u"a.zip", snapshot));
  registry.RequestStop(u"a.zip");
  EXPECT_TRUE(registry.IsStopRequested(u"a.zip", snapshot));
}

std::u16string NumberedPath(int i) {
  const std::string digits = std::to_string(i);
  return u"file" + std::u16string(digits.begin(), digits.end()) + u".zip";
}

TEST(StopRegistry, MapIsEmptiedWhenItHolds4096Paths) {
  StopRegistry registry;
  for (int i = 0; i < 4096; ++i) registry.RequestStop(NumberedPath(i));
  EXPECT_EQ(registry.TakeCancelSnapshot(NumberedPath(0)).pathStopCount, 1);

  registry.RequestStop(u"new.zip");
  const CancelSnapshot snapshot = registry.TakeCancelSnapshot(u"new.zip");
  EXPECT_EQ(snapshot.pathStopCount, 1);
  EXPECT_EQ(snapshot.stopCount, 4097);
  EXPECT_EQ(registry.TakeCancelSnapshot(NumberedPath(0)).pathStopCount, 0);
}

TEST(StopRegistry, PathAlreadyRecordedStillEmptiesAFullMap) {
  StopRegistry registry;
  for (int i = 0; i < 4096; ++i) registry.RequestStop(NumberedPath(i));
  registry.RequestStop(NumberedPath(7));
  EXPECT_EQ(registry.TakeCancelSnapshot(NumberedPath(7)).pathStopCount, 1);
  EXPECT_EQ(registry.TakeCancelSnapshot(NumberedPath(8)).pathStopCount, 0);
}

TEST(StopRegistry, ConcurrentRequestsAreAllCounted) {
  StopRegistry registry;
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
  EXPECT_EQ(after.stopCount, 4000);
  EXPECT_EQ(after.pathStopCount, 2000);
  EXPECT_TRUE(registry.IsStopRequested(u"shared.zip", before));
}

TEST(StopRegistry, ProcessRegistryIsOneObject) {
  EXPECT_EQ(&ProcessStopRegistry(), &ProcessStopRegistry());
}

}  // namespace
}  // namespace crateview
