// The remembered sets: a request for a volume of a known set is answered
// from the memo until the set changes, and a change of any volume the memo
// looks at, or a missing volume that appears, makes it find the set again.
#include "cache/volume_sets.h"

#include <gtest/gtest.h>

#include <string>

#include "config/text_norm.h"
#include "platform/platform.h"
#include "test_support/platform_temp_dir.h"

namespace crateview {
namespace {

using test::TempDir;

FileIdentity IdentityOf(const std::u16string& path) {
  platform::FileAttributes attributes;
  EXPECT_TRUE(platform::GetFileAttributes(path, &attributes));
  FileIdentity identity;
  identity.fileSize = attributes.size;
  identity.lastWriteTime = attributes.lastWriteTime;
  return identity;
}

// As a request asks: with the path's A-Z lower-cased as its key.
VolumePlace FindIn(VolumeSetMemo& memo, const std::u16string& path) {
  return memo.Find(path, LowerAscii(path), IdentityOf(path));
}

TEST(VolumeSetMemo, AMissingVolumeThatAppearsOrAChangedOpenerIsSeenAtTheNextRequest) {
  TempDir dir;
  const std::u16string first = dir.WriteFile(u"g.7z.001", std::string(100, 'a'));
  dir.WriteFile(u"g.7z.002", std::string(100, 'b'));
  const std::u16string fourth = dir.WriteFile(u"g.7z.004", std::string(100, 'd'));
  VolumeSetMemo memo;

  VolumePlace place = FindIn(memo, fourth);
  ASSERT_TRUE(place.set);
  EXPECT_EQ(place.index, 3u);
  EXPECT_EQ(MissingVolumeText(*place.set), u"volume 3 of 4 (g.7z.003) is missing");
  std::u16string gappedKey;
  FileIdentity gappedIdentity;
  SetCacheKey(*place.set, &gappedKey, &gappedIdentity);
  // Another volume of the same set shares the record, with its own place.
  const VolumePlace second = FindIn(memo, dir.FilePath(u"g.7z.002"));
  EXPECT_EQ(second.set, place.set);
  EXPECT_EQ(second.index, 1u);

  dir.WriteFile(u"g.7z.003", std::string(100, 'c'));
  place = FindIn(memo, fourth);
  ASSERT_TRUE(place.set);
  EXPECT_EQ(MissingVolumeText(*place.set), u"");
  std::u16string wholeKey;
  FileIdentity wholeIdentity;
  SetCacheKey(*place.set, &wholeKey, &wholeIdentity);
  EXPECT_EQ(wholeKey, gappedKey);  // the same opening volume
  EXPECT_NE(wholeIdentity.lastWriteTime, gappedIdentity.lastWriteTime);
  EXPECT_EQ(wholeIdentity.fileSize, 400u);

  // The opening volume replaced by a longer one.
  dir.WriteFile(u"g.7z.001", std::string(250, 'a'));
  place = FindIn(memo, fourth);
  ASSERT_TRUE(place.set);
  EXPECT_EQ(place.set->volumes[0].size, 250u);
  std::u16string newKey;
  FileIdentity newIdentity;
  SetCacheKey(*place.set, &newKey, &newIdentity);
  EXPECT_EQ(newIdentity.fileSize, 550u);
  EXPECT_NE(newIdentity.lastWriteTime, wholeIdentity.lastWriteTime);
  (void)first;
}

// A volume in the middle replaced in place (the same name), or a volume
// added after the last: seen at the first request a second after the last
// look at every volume.
TEST(VolumeSetMemo, AChangedMiddleVolumeOrAnAddedOneIsSeenWithinASecond) {
  TempDir dir;
  dir.WriteFile(u"m.7z.001", std::string(100, 'a'));
  dir.WriteFile(u"m.7z.002", std::string(100, 'b'));
  const std::u16string third = dir.WriteFile(u"m.7z.003", std::string(100, 'c'));
  std::int64_t now = 0;
  VolumeSetMemo memo([&now] { return now; });
  const VolumePlace before = FindIn(memo, third);
  ASSERT_TRUE(before.set);

  dir.WriteFile(u"m.7z.002", std::string(180, 'b'));
  now += 500000000;
  EXPECT_EQ(FindIn(memo, third).set, before.set);  // within the second
  now += 600000000;
  const VolumePlace changed = FindIn(memo, third);
  ASSERT_TRUE(changed.set);
  EXPECT_NE(changed.set, before.set);
  EXPECT_EQ(changed.set->volumes[1].size, 180u);

  dir.WriteFile(u"m.7z.004", std::string(100, 'd'));
  now += 1100000000;
  const VolumePlace grown = FindIn(memo, third);
  ASSERT_TRUE(grown.set);
  EXPECT_EQ(grown.set->volumes.size(), 4u);
}

TEST(VolumeSetMemo, AFileOfNoSetHasNoPlace) {
  TempDir dir;
  const std::u16string lone = dir.WriteFile(u"report.001", "text");
  const std::u16string plain = dir.WriteFile(u"photos.zip", "PK");
  VolumeSetMemo memo;
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(FindIn(memo, lone).set);
    EXPECT_FALSE(FindIn(memo, plain).set);
  }
}

}  // namespace
}  // namespace crateview
