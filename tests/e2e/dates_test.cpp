// Dates outside the range of 32-bit seconds since 1970 through the real
// plug-in: archives made by bsdtar and libarchive's own samples (see
// make_date_samples.py), with the newest and oldest entry dates read as a
// file manager reads them. The i386 plug-in and its archive.dll must give the
// same dates as the x86-64 and native ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/config.h"
#include "host/content_plugin.h"
#include "plugin_harness.h"
#include "test_support/archive_files.h"
#include "test_support/platform_temp_dir.h"

namespace crateview::test {
namespace {

// Field numbers are positions in the plug-in's column list, counted from 0. A column inserted
// before these two would shift both.
constexpr int kNewestEntryField = 10;
constexpr int kOldestEntryField = 11;

struct DateCase {
  std::string file;
  std::string newest;  // seconds since 1970, "none" (empty column) or "*" (not checked)
  std::string oldest;
};

// Rows are tab-separated with three columns. A missing file gives an empty list rather than an
// error, which the check in SetUp turns into a failure.
std::vector<DateCase> ReadDateCases(const std::filesystem::path& dir) {
  std::vector<DateCase> cases;
  std::ifstream in(dir / "dates.tsv");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    DateCase c;
    // A row counts only when all three reads succeed, so a short row, or one whose last column is
    // empty, is dropped silently.
    if (std::getline(fields, c.file, '\t') && std::getline(fields, c.newest, '\t') &&
        std::getline(fields, c.oldest, '\t')) {
      cases.push_back(c);
    }
  }
  return cases;
}

// FILETIME counts 100 ns ticks from 1601. The offset is added while the value is still signed, so
// dates before 1970 work: -2500000000 becomes 9144473600 seconds, then 91444736000000000 ticks.
// Anything before 1601 would wrap around.
std::uint64_t UnixToFileTime(std::int64_t seconds) {
  return static_cast<std::uint64_t>(seconds + 11644473600LL) * 10000000ULL;
}

class LateAndEarlyDates : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* dirText = nullptr;
    CRATEVIEW_REQUIRE_FIXTURES(dirText, "CRATEVIEW_DATE_SAMPLES");
    CRATEVIEW_REQUIRE_BUILT_ARCHIVE_LIBRARY(
        std::filesystem::exists(BuiltPluginPath().parent_path() / "archive.dll"));
    samples_ = dirText;
    cases_ = ReadDateCases(samples_);
    // A fatal failure here keeps the test bodies from running, so their loops can't pass by having
    // nothing to check.
    ASSERT_FALSE(cases_.empty()) << "dates.tsv in " << samples_.string();
  }

  std::filesystem::path samples_;
  std::vector<DateCase> cases_;
  TempDir dir_;
};

TEST_F(LateAndEarlyDates, NewestAndOldestEntryAreTheStoredDates) {
  const PluginExports plugin = LoadPluginExports(CopyPluginInto(dir_.path(), true));
  std::vector<unsigned char> buffer(64);
  for (const DateCase& c : cases_) {
    const std::u16string path = (samples_ / c.file).u16string();
    for (const auto& [field, expected] :
         {std::pair{kNewestEntryField, c.newest}, std::pair{kOldestEntryField, c.oldest}}) {
      if (expected == "*") continue;
      SCOPED_TRACE(c.file + (field == kNewestEntryField ? " newest" : " oldest"));
      // The fill stops a date left by the previous request from passing as the answer to this one.
      std::fill(buffer.begin(), buffer.end(), 0xAB);
      const int type = plugin.getValueW(path.c_str(), field, 0, buffer.data(),
                                        static_cast<int>(buffer.size()), 0);
      if (expected == "none") {
        EXPECT_EQ(type, kFtFieldEmpty);
        continue;
      }
      // The buffer holds a date only when the returned type says so, so a wrong type ends the test
      // before the bytes are read.
      ASSERT_EQ(type, kFtDateTime);
      EXPECT_EQ(ReadAs<std::uint64_t>(buffer), UnixToFileTime(std::stoll(expected)))
          << "seconds " << expected;
    }
  }
}

// The first pair of dates lies beyond both ends of signed 32-bit time (1901 to 2038). The search
// covers the joint output of both archives, so it doesn't tie a line to its archive.
TEST_F(LateAndEarlyDates, InspectorShowsTheCalendarDates) {
  const ProgramRun run = RunInspector(
      {(samples_ / "both-pax.tar").u16string(), (samples_ / "iso_2.iso.Z").u16string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  for (const char* line :
       {"  Newest entry: 2079-06-09 00:34:56\n", "  Oldest entry: 1890-10-11 19:33:20\n",
        "  Newest entry: 2011-08-15 04:10:11\n", "  Oldest entry: 2011-08-15 04:10:06\n"}) {
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "in\n" << run.out;
  }
}

}  // namespace
}  // namespace crateview::test
