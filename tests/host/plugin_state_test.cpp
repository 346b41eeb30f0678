// The plug-in folder and the choice of the settings file. These touch the
// process-wide default settings file name but never initialise the plug-in.
#include "host/plugin_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "test_support/platform_temp_dir.h"

namespace crateview {
namespace {

TEST(DirectoryOfPath, IsEverythingBeforeTheLastSeparator) {
  struct Case {
    std::u16string path;
    std::u16string expected;
  };
  const std::vector<Case> cases = {
      {u"C:\\Tools\\crateview.wdx64", u"C:\\Tools"},
      {u"/usr/lib/crateview.so", u"/usr/lib"},
      {u"C:\\mixed/dir\\x.wdx", u"C:\\mixed/dir"},
      {u"C:/mixed\\dir/x.wdx", u"C:/mixed\\dir"},
      {u"\\x.wdx", u""},
      {u"crateview.wdx", u""},
      {u"", u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DirectoryOfPath(c.path), c.expected) << std::string(c.path.begin(), c.path.end());
  }
}

TEST(GetPluginDirectory, IsTheFolderOfTheRunningModule) {
  // In a test program the module is the program itself.
  const std::u16string module = platform::GetModuleFileName(1040);
  ASSERT_FALSE(module.empty());
  EXPECT_EQ(GetPluginDirectory() + platform::kPathSeparator,
            module.substr(0, GetPluginDirectory().size() + 1));
}

class SettingsFileChoice : public ::testing::Test {
 protected:
  void TearDown() override { StoreDefaultIniName(u""); }
  std::u16string Folder() const { return dir_.path().u16string(); }
  test::TempDir dir_;
};

TEST_F(SettingsFileChoice, FileBesideThePluginWins) {
  const std::u16string beside = dir_.WriteFile(u"crateview.ini", "[Limits]\n");
  StoreDefaultIniName(dir_.WriteFile(u"host.ini", "[Limits]\n"));
  EXPECT_EQ(ChooseSettingsFile(Folder()), beside);
}

TEST_F(SettingsFileChoice, HostDefaultWhenNothingLiesBesideThePlugin) {
  const std::u16string host = dir_.WriteFile(u"host.ini", "[Limits]\n");
  StoreDefaultIniName(host);
  EXPECT_EQ(ChooseSettingsFile(Folder()), host);
  EXPECT_EQ(LoadDefaultIniName(), host);
  // An unknown plug-in folder leaves only the host's file.
  EXPECT_EQ(ChooseSettingsFile(u""), host);
}

TEST_F(SettingsFileChoice, DirectoriesAndMissingFilesAreSkipped) {
  dir_.MakeDirectory(u"crateview.ini");
  EXPECT_EQ(ChooseSettingsFile(Folder()), u"");
  StoreDefaultIniName(dir_.FilePath(u"missing.ini"));
  EXPECT_EQ(ChooseSettingsFile(Folder()), u"");
  StoreDefaultIniName(dir_.MakeDirectory(u"host.ini"));
  EXPECT_EQ(ChooseSettingsFile(Folder()), u"");
}

}  // namespace
}  // namespace crateview
