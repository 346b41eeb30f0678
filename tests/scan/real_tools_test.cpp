// Probe, scan and archive test of archives made by the real archivers
// installed on the build machine (tar, zip, 7z, bsdtar, gzip, xz). Native
// builds only: the Windows test program under wine cannot start them.
#if !defined(_WIN32)

#include <gtest/gtest.h>

#include "libarchive/probe.h"
#include "platform/platform.h"
#include "scan/check.h"
#include "scan/scan.h"
#include "test_support/archive_files.h"

namespace crateview {
namespace {

using test::TempDir;
using test::Utf8Path;

// Real command-line tools pack a small tree of known sizes and dates, and the probe, the scan and
// the archive test must report exactly what went in. The fixture builds the tree in a temporary
// folder before each test, Make runs further shell commands there, and Path and Test lead from a
// bare file name to the readers. Common archive kinds share one table; single compressed files,
// encrypted zips and a cut tar have their own tests. An archive has to be created through Make
// before it is scanned or tested.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// Counts 100-nanosecond ticks since 1601, the unit of the scan's dates. 11644473600 seconds lie
// between 1601 and 1970, so 1600000000 becomes 13244473600 * 10000000 = 132444736000000000.
constexpr std::uint64_t FileTime(std::int64_t unixSeconds) {
  return static_cast<std::uint64_t>(unixSeconds + 11644473600LL) * 10000000ULL;
}

class RealTools : public testing::Test {
 protected:
  // The touch runs last because creating a file also changes the date of the directory that holds
  // it; dated earlier, src and src/sub would carry the current time.
  void SetUp() override {
    CRATEVIEW_REQUIRE_ARCHIVE_LIBRARY();
    dir_ = Utf8Path(folder_.path().u16string());
    // src/a.txt (5 bytes), src/sub/b.txt (1000 bytes); everything dated
    // 2020-09-13 12:26:40 UTC.
    ASSERT_TRUE(test::RunCommand("cd '" + dir_ +
                                 "' && mkdir -p src/sub && printf hello > src/a.txt && "
                                 "head -c 1000 /dev/zero | tr '\\0' b > src/sub/b.txt && "
                                 "touch -d @1600000000 src/a.txt src/sub/b.txt src/sub src"));
  }
  // The parentheses put the whole command line in a subshell, so the redirection silences every
  // command of an && chain and not just the last one. The result is false when the chain fails.
  bool Make(const std::string& commandLine) {
    return test::RunCommand("cd '" + dir_ + "' && (" + commandLine + ") >/dev/null 2>&1");
  }
  std::u16string Path(const std::u16string& name) const { return folder_.FilePath(name); }
  TestResult Test(const std::u16string& name) const {
    return TestArchive(Path(name), config_, MakeTestBudget(config_));
  }

  TempDir folder_;
  std::string dir_;
  PluginConfig config_;
};

TEST_F(RealTools, ArchivesOfEveryCommonKind) {
  struct Case {
    std::string command;
    std::u16string file;
    std::u16string guess;
    // zip and 7z compress inside their own format, so no outer filter is reported for them.
    std::u16string filter;
    TestVerdict verdict;  // of the archive test
  };
  // bsdtar's zstd frames keep no checksum; tar and cpio none of their data.
  const Case cases[] = {
      {"tar -czf out.tgz src", u"out.tgz", u"ARCHIVE tar+gzip", u"gzip", TestVerdict::kPassed},
      {"tar -cJf out.txz src", u"out.txz", u"ARCHIVE tar+xz", u"xz", TestVerdict::kPassed},
      {"bsdtar --zstd -cf out.tzst src", u"out.tzst", u"ARCHIVE tar+zstd", u"zstd",
       TestVerdict::kPassedNoChecksums},
      {"zip -qr out.zip src", u"out.zip", u"ARCHIVE zip", u"none", TestVerdict::kPassed},
      {"7z a -bd out.7z src", u"out.7z", u"ARCHIVE 7z", u"none", TestVerdict::kPassed},
      {"bsdtar --format newc -cf out.cpio src", u"out.cpio", u"ARCHIVE cpio", u"none",
       TestVerdict::kPassedNoChecksums},
      {"bsdtar --format newc -cjf out.cpio.bz2 src", u"out.cpio.bz2", u"ARCHIVE cpio+bzip2",
       u"bzip2", TestVerdict::kPassed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // A missing or failing tool marks the test as failed but does not end it, so the remaining
    // kinds are still tried.
    if (!Make(c.command)) {
      ADD_FAILURE() << "tool failed";
      continue;
    }
    const ProbeInfo probe = ProbeArchive(Path(c.file));
    EXPECT_TRUE(probe.ok) << Narrow(probe.error);
    EXPECT_EQ(probe.guess, c.guess);
    EXPECT_EQ(probe.filter, c.filter);

    const ScanResult r = ScanArchive(Path(c.file), config_);
    EXPECT_TRUE(r.ok) << Narrow(r.error);
    EXPECT_TRUE(r.complete);
    EXPECT_TRUE(r.archive);
    // src, src/a.txt, src/sub and src/sub/b.txt: the two directories are entries as well, and the
    // bytes are 5 + 1000.
    EXPECT_EQ(r.entries, 4u);
    EXPECT_EQ(r.dirs, 2u);
    EXPECT_EQ(r.files, 2u);
    EXPECT_EQ(r.bytes, 1005u);
    EXPECT_EQ(r.largestName, u"src/sub/b.txt");
    // Newest and oldest coincide because the fixture gave both files and both directories the same
    // time.
    EXPECT_EQ(r.newest, FileTime(1600000000));
    EXPECT_EQ(r.oldest, FileTime(1600000000));
    EXPECT_NE(r.entryList.find(u"src/sub/b.txt\n"), std::u16string::npos);
    EXPECT_EQ(r.format, probe.format);

    const TestResult t = Test(c.file);
    // A checksum in the outer filter is enough to pass: the bzip2 row covers the cpio inside it,
    // while plain cpio has nothing to check against.
    EXPECT_EQ(t.verdict, c.verdict) << Narrow(TestVerdictText(t));
    // This count stays 0 even for the zstd and cpio rows; there the verdict alone tells that
    // checksums are missing.
    EXPECT_EQ(t.entriesWithoutChecksum, 0u);
    EXPECT_EQ(t.entries, 4u);
  }
}

TEST_F(RealTools, CompressedSingleFilesAreArchivesPlainOnesAreNot) {
  // The -k option keeps the originals, so the compressed copies appear beside them.
  ASSERT_TRUE(Make("cp src/a.txt plain.txt && gzip -k src/a.txt && xz -k src/sub/b.txt"));
  struct Case {
    std::u16string file;
    std::u16string guess;
    bool archive;
    TestVerdict verdict;
  };
  const Case cases[] = {
      {u"src/a.txt.gz", u"ARCHIVE gzip", true, TestVerdict::kPassed},
      {u"src/sub/b.txt.xz", u"ARCHIVE xz", true, TestVerdict::kPassed},
      {u"plain.txt", u"Regular file", false, TestVerdict::kNotArchive},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.file));
    // The table spells its paths with '/', which is exchanged for the platform's separator before
    // the path is joined to the folder.
    std::u16string path = c.file;
    for (char16_t& ch : path) {
      if (ch == u'/') ch = platform::kPathSeparator;
    }
    EXPECT_EQ(ProbeArchive(Path(path)).guess, c.guess);
    const ScanResult r = ScanArchive(Path(path), config_);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.archive, c.archive);
    // The plain text file also scans as one entry, so only the archive flag tells it from the
    // compressed ones.
    EXPECT_EQ(r.entries, 1u);
    EXPECT_EQ(TestArchive(Path(path), config_, MakeTestBudget(config_)).verdict, c.verdict);
  }
}

TEST_F(RealTools, EncryptedEntriesAreReportedWithoutAPassword) {
  // Both zips hold the same file, which leaves encryption as the only difference between the two
  // results.
  ASSERT_TRUE(Make("zip -q -P secret locked.zip src/a.txt"));
  ASSERT_TRUE(Make("zip -q open.zip src/a.txt"));
  const ScanResult locked = ScanArchive(Path(u"locked.zip"), config_);
  EXPECT_TRUE(locked.ok) << Narrow(locked.error);
  EXPECT_TRUE(locked.encrypted);
  EXPECT_EQ(locked.entries, 1u);
  EXPECT_FALSE(ScanArchive(Path(u"open.zip"), config_).encrypted);
  EXPECT_EQ(Test(u"locked.zip").verdict, TestVerdict::kEncryptedSkipped);
  EXPECT_EQ(Test(u"open.zip").verdict, TestVerdict::kPassed);
}

TEST_F(RealTools, EncryptedManifestDoesNotEndTheScan) {
  // The built-in extracts want the manifest's data, which cannot be read
  // without the password; the entries after it must still be counted.
  ASSERT_TRUE(
      Make("mkdir -p META-INF && printf 'Main-Class: a.B\\n' > META-INF/MANIFEST.MF && "
           "zip -q -P secret locked.jar META-INF/MANIFEST.MF src/a.txt src/sub/b.txt"));
  // config_ has no extracts and would never ask for the manifest's data, so this scan takes the
  // built-in configuration instead. The manifest is packed first, which leaves two entries to be
  // counted after it.
  const ScanResult locked = ScanArchive(Path(u"locked.jar"), BuiltInConfig());
  EXPECT_TRUE(locked.ok) << Narrow(locked.error);
  EXPECT_TRUE(locked.complete) << Narrow(locked.error);
  EXPECT_TRUE(locked.encrypted);
  EXPECT_EQ(locked.entries, 3u);
}

TEST_F(RealTools, TruncatedRealArchiveKeepsItsFirstEntries) {
  // An uncompressed tar of three 4 KiB files, cut inside the third one's data.
  ASSERT_TRUE(
      Make("for f in 1 2 3; do head -c 4096 /dev/zero > f$f; done && "
           "tar --format=ustar -cf t.tar f1 f2 f3 && head -c 10000 t.tar > cut.tar"));
  // Each file takes a 512-byte header and 4096 bytes of data, so the third header starts at 9216
  // and its data at 9728. The cut at 10000 leaves that header whole and 272 bytes of data.
  const ScanResult r = ScanArchive(Path(u"cut.tar"), config_);
  EXPECT_TRUE(r.ok);
  EXPECT_FALSE(r.complete);
  EXPECT_FALSE(r.error.empty());
  // The third entry counts because its header was read; the missing data shows only in complete
  // and error, while ok stays true.
  EXPECT_EQ(r.entries, 3u);
  EXPECT_EQ(r.entryList, u"f1\nf2\nf3\n");
  const TestResult t = Test(u"cut.tar");
  EXPECT_EQ(t.verdict, TestVerdict::kDamaged);
  EXPECT_EQ(t.entry, u"f3");
}

}  // namespace
}  // namespace crateview

#endif  // !_WIN32
