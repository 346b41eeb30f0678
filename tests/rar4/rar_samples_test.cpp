// libarchive's own RAR 4 sample archives (intact, multi-volume parts,
// self-extracting, encrypted and deliberately damaged ones) against what
// bsdtar lists of them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/config.h"
#include "rar4/rar4_walker.h"
#include "scan/scan.h"
#include "test_support/archive_files.h"

namespace crateview {
namespace {

struct Sample {
  std::string name;
  int bsdtarStatus = 0;
  std::uint64_t bsdtarEntries = 0;
};

std::vector<Sample> ReadSamples(const std::filesystem::path& dir) {
  std::vector<Sample> samples;
  std::ifstream in(dir / "samples.tsv");
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    Sample s;
    std::getline(fields, s.name, '\t');
    fields >> s.bsdtarStatus >> s.bsdtarEntries;
    if (!s.name.empty()) samples.push_back(s);
  }
  return samples;
}

class LibarchiveRarSamples : public ::testing::Test {
 protected:
  void SetUp() override {
    CRATEVIEW_REQUIRE_ARCHIVE_LIBRARY();
    const char* dir = nullptr;
    CRATEVIEW_REQUIRE_FIXTURES(dir, "CRATEVIEW_RAR_SAMPLES");
    dir_ = dir;
    samples_ = ReadSamples(dir_);
    ASSERT_GE(samples_.size(), 20u) << "samples.tsv in " << dir_.string();
  }
  std::u16string PathOf(const Sample& s) const { return (dir_ / s.name).u16string(); }

  std::filesystem::path dir_;
  std::vector<Sample> samples_;
  PluginConfig config_ = BuiltInConfig();
};

// Intact samples: the scan lists what bsdtar lists, completely. Damaged ones
// end with a result or an error text and lose nothing bsdtar could list.
TEST_F(LibarchiveRarSamples, ScanAgreesWithBsdtar) {
  int intact = 0;
  for (const Sample& s : samples_) {
    SCOPED_TRACE(s.name);
    const ScanResult r = ScanArchive(PathOf(s), config_);
    if (s.bsdtarStatus == 0) {
      ++intact;
      EXPECT_TRUE(r.ok) << std::string(r.error.begin(), r.error.end());
      EXPECT_TRUE(r.complete);
      EXPECT_EQ(r.entries, s.bsdtarEntries);
    } else {
      EXPECT_TRUE(r.ok || !r.error.empty());
      EXPECT_GE(r.entries, s.bsdtarEntries);
    }
  }
  EXPECT_GE(intact, 30);
}

// The header walker alone counts the same entries as bsdtar in every intact
// sample that starts with the signature, and never hangs or reads out of
// bounds on the others.
TEST_F(LibarchiveRarSamples, HeaderWalkerAgreesWithBsdtar) {
  for (const Sample& s : samples_) {
    SCOPED_TRACE(s.name);
    std::uint64_t walked = 0;
    bool complete = false;
    std::u16string error;
    auto count = [&](const Rar4EntryInfo&) {
      ++walked;
      return true;
    };
    const bool started = WalkRar4Headers(PathOf(s), count, &complete, &error);
    if (s.bsdtarStatus != 0) continue;
    if (!started) {
      EXPECT_NE(s.name.find(".exe"), std::string::npos) << "only the self-extracting one";
      continue;
    }
    EXPECT_EQ(walked, s.bsdtarEntries);
    const bool volume = s.name.find(".part") != std::string::npos;
    if (!volume) {
      EXPECT_TRUE(complete) << std::string(error.begin(), error.end());
    }
  }
}

}  // namespace
}  // namespace crateview
