// The scan's data step seam: entry data read through the library for the
// built-in JAR columns, and a failed read ending the walk.
#include <gtest/gtest.h>

#include "scan/scan.h"
#include "test_support/archive_files.h"
#include "test_support/archive_writers.h"

namespace crateview {
namespace {

using test::TempDir;

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

class ScanDataStep : public testing::Test {
 protected:
  void SetUp() override { CRATEVIEW_REQUIRE_ARCHIVE_LIBRARY(); }
  TempDir folder_;
  const PluginConfig config_ = BuiltInConfig();
};

TEST_F(ScanDataStep, ManifestAndClassHeaderFeedTheBuiltInColumns) {
  const std::string classHeader("\xCA\xFE\xBA\xBE\x00\x00\x00\x34", 8);  // major 52: Java 8
  const std::string jar = test::MakeStoredZip({
      {"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nMain-Class: demo.Main\r\n\r\n"},
      {"demo/Main.class", classHeader + "rest of the class"},
      {"lib/dep.jar", "PK"},
  });
  const ScanResult r = ScanArchive(folder_.WriteFile(u"app.jar", jar), config_);
  ASSERT_TRUE(r.ok) << Narrow(r.error);
  ASSERT_EQ(r.extractValues.size(), 12u);
  EXPECT_EQ(r.extractValues[0].text, u"demo.Main");  // JAR Main Class
  EXPECT_FALSE(r.extractValues[1].hasValue);         // JAR Start Class
  EXPECT_EQ(r.extractValues[5].intValue, 1);         // Embedded Libs Count
  EXPECT_EQ(r.extractValues[11].intValue, 8);        // Java Version
}

TEST_F(ScanDataStep, FailedReadEndsTheWalkAfterTheEntry) {
  const std::string zip = test::MakeStoredZip({
      {"META-INF/MANIFEST.MF", std::string(16, '\xFF'), false, test::kFixtureTime, true},
      {"after.txt", "never reached"},
  });
  const ScanResult r = ScanArchive(folder_.WriteFile(u"broken.jar", zip), config_);
  EXPECT_TRUE(r.ok);
  EXPECT_FALSE(r.complete);
  EXPECT_FALSE(r.error.empty());
  EXPECT_EQ(r.entries, 1u);
  EXPECT_EQ(r.entryList, u"META-INF/MANIFEST.MF\n");
  EXPECT_EQ(r.extractValues.size(), 12u);
}

}  // namespace
}  // namespace crateview
