// Multi-volume sets through the real plug-in: every volume of the sets that
// make_volume_sets.py made with the real tools (intact, a middle volume
// missing, a byte flipped, the last volume cut, the first volume missing),
// and lone files that only look numbered. The expected counts, sizes and
// places come from the fixture's table (7z, lsar, zpaq, tarfile over the
// joined bytes), never from the plug-in. One folder has a non-ASCII name, so
// the Windows builds pass it as a wide path.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "config/field_types.h"
#include "debug_output_capture.h"
#include "host/content_plugin.h"
#include "plugin_harness.h"
#include "test_support/archive_files.h"
#include "test_support/platform_temp_dir.h"

namespace crateview::test {
namespace {

// One line of volumes.tsv, by the names of its header line.
class Row {
 public:
  Row(const std::vector<std::string>* header, std::vector<std::string> fields)
      : header_(header), fields_(std::move(fields)) {}
  // The field, "" when the line ends before it (a last field left empty).
  std::string operator[](const std::string& column) const {
    for (std::size_t i = 0; i < header_->size(); ++i) {
      if ((*header_)[i] == column) return i < fields_.size() ? fields_[i] : std::string();
    }
    return "<no column " + column + ">";
  }
  std::int64_t Number(const std::string& column) const {
    return std::strtoll((*this)[column].c_str(), nullptr, 10);
  }
  // "folder/file", for messages.
  std::string Name() const { return (*this)["folder"] + "/" + (*this)["file"]; }
  // What the testers said of the row's set, for messages.
  std::string Testers() const {
    std::string text = "7z t " + (*this)["sevenzip"] + ", lsar -t " + (*this)["lsar"] +
                       ", bsdtar -x of the joined bytes " + (*this)["bsdtar_joined"] +
                       ", gzip -t of them " + (*this)["gzip_joined"] + ", zpaq x -test " +
                       (*this)["zpaq"];
    const std::string said = (*this)["said"];
    return said.empty() ? text : text + "; " + said;
  }

 private:
  const std::vector<std::string>* header_;
  std::vector<std::string> fields_;
};

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
  return fields;
}

std::string Narrow(const std::u16string& text) { return std::filesystem::path(text).u8string(); }

bool StartsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

// The answer to one column of one file.
struct Answer {
  int result = kFtNoSuchField;
  std::vector<unsigned char> buffer;
  std::string Text() const { return Narrow(ReadWide(buffer)); }
  std::int64_t Number() const { return ReadAs<std::int64_t>(buffer); }
  bool Flag() const { return ReadAs<int>(buffer) != 0; }
  // For messages: the value as the host would show it, or what came instead.
  std::string Shown() const {
    switch (result) {
      case kFtStringW:
        return "\"" + Text() + "\"";
      case kFtNumeric64:
        return std::to_string(Number());
      case kFtBoolean:
        return Flag() ? "Yes" : "No";
      case kFtFieldEmpty:
        return "(empty)";
      case kFtFileError:
        return "(file error)";
      case kFtDelayed:
        return "(delayed)";
      case kFtNoSuchField:
        return "(no such column)";
      default:
        return "(type " + std::to_string(result) + ")";
    }
  }
};

// The columns the checks read; "Volume" is the one a plug-in without set
// support lacks.
const char* const kColumns[] = {"Volume",      "Entries",     "Files",         "Directories",
                                "Total size",  "Packed size", "Scan complete", "Test result",
                                "Test passed", "Version nb"};

class VolumeSets : public ::testing::Test {
 protected:
  void SetUp() override {
    CRATEVIEW_REQUIRE_BUILT_ARCHIVE_LIBRARY(
        std::filesystem::exists(BuiltPluginPath().parent_path() / "archive.dll"));
    const char* sets = nullptr;
    CRATEVIEW_REQUIRE_FIXTURES(sets, "CRATEVIEW_VOLUME_SETS");
    root_ = std::filesystem::u8path(sets);
    std::ifstream in(root_ / "volumes.tsv", std::ios::binary);
    ASSERT_TRUE(in) << "no volumes.tsv in " << sets;
    std::string line;
    std::getline(in, line);
    header_ = SplitTabs(line);
    while (std::getline(in, line)) {
      if (!line.empty()) rows_.emplace_back(&header_, SplitTabs(line));
    }
    ASSERT_FALSE(rows_.empty());
    dir_.WriteFile(u"crateview.ini", "[Test]\r\nEnabled=1\r\n");
    plugin_ = LoadPluginExports(CopyPluginInto(dir_.path(), true));
    const std::vector<ColumnInfo> columns = ListColumns(plugin_);
    for (std::size_t i = 0; i < columns.size(); ++i) fields_[columns[i].name] = static_cast<int>(i);
  }

  bool HasColumn(const std::string& name) const { return fields_.count(name) != 0; }

  // The full path of the row's file, in the form a host passes it.
  std::u16string PathOf(const Row& row) const {
    return (root_ / std::filesystem::u8path(row["folder"]) / std::filesystem::u8path(row["file"]))
        .make_preferred()
        .u16string();
  }

  // A full (not quick) request of `column`, unit 0 (bytes for sizes).
  Answer Ask(const Row& row, const std::string& column) const {
    Answer answer;
    const auto field = fields_.find(column);
    if (field == fields_.end()) return answer;
    answer.buffer.assign(2048, 0);
    const std::u16string path = PathOf(row);
    answer.result = plugin_.getValueW(path.c_str(), field->second, 0, answer.buffer.data(),
                                      static_cast<int>(answer.buffer.size()), 0);
    return answer;
  }

  // Every kColumns answer for the row's file, in one line, for comparing
  // the volumes of a set and for messages.
  std::string AllAnswers(const Row& row) const {
    std::string all;
    for (const char* column : kColumns) {
      if (std::string(column) == "Volume") continue;
      all += std::string(column) + "=" + Ask(row, column).Shown() + " ";
    }
    return all;
  }

  // The rows of `kase`, folder by folder, in the table's order.
  std::map<std::string, std::vector<const Row*>> Folders(const std::string& kase) const {
    std::map<std::string, std::vector<const Row*>> folders;
    for (const Row& row : rows_) {
      if (row["case"] == kase) folders[row["folder"]].push_back(&row);
    }
    return folders;
  }

  // Collects what a file answered wrongly; one failure per folder names them.
  class Problems {
   public:
    void Add(const Row& row, const std::string& column, const Answer& got,
             const std::string& expected) {
      text_ +=
          "\n  " + row["file"] + ": " + column + " is " + got.Shown() + ", expected " + expected;
    }
    void Note(const std::string& text) { text_ += "\n  " + text; }
    bool Empty() const { return text_.empty(); }
    const std::string& Text() const { return text_; }

   private:
    std::string text_;
  };

  // Runs `check` on every volume of every folder of `kase`; one failure per
  // folder names what its volumes answered wrongly.
  void CheckEveryVolume(const std::string& kase,
                        const std::function<void(Problems&, const Row&)>& check) const {
    const auto folders = Folders(kase);
    ASSERT_FALSE(folders.empty()) << kase;
    for (const auto& [folder, volumes] : folders) {
      Problems problems;
      for (const Row* row : volumes) check(problems, *row);
      EXPECT_TRUE(problems.Empty()) << folder << " (testers: " << volumes[0]->Testers() << ")"
                                    << problems.Text();
    }
  }

  void ExpectText(Problems& problems, const Row& row, const std::string& column,
                  const std::string& expected) const {
    const Answer got = Ask(row, column);
    if (got.result != kFtStringW || got.Text() != expected) {
      problems.Add(row, column, got, "\"" + expected + "\"");
    }
  }
  void ExpectTextStart(Problems& problems, const Row& row, const std::string& column,
                       const std::string& start) const {
    const Answer got = Ask(row, column);
    if (got.result != kFtStringW || !StartsWith(got.Text(), start)) {
      problems.Add(row, column, got, "a text starting \"" + start + "\"");
    }
  }
  void ExpectNumber(Problems& problems, const Row& row, const std::string& column,
                    std::int64_t expected) const {
    const Answer got = Ask(row, column);
    if (got.result != kFtNumeric64 || got.Number() != expected) {
      problems.Add(row, column, got, std::to_string(expected));
    }
  }
  void ExpectFlag(Problems& problems, const Row& row, const std::string& column,
                  bool expected) const {
    const Answer got = Ask(row, column);
    if (got.result != kFtBoolean || got.Flag() != expected) {
      problems.Add(row, column, got, expected ? "Yes" : "No");
    }
  }
  void ExpectEmpty(Problems& problems, const Row& row, const std::string& column) const {
    const Answer got = Ask(row, column);
    if (got.result != kFtFieldEmpty) problems.Add(row, column, got, "(empty)");
  }
  // "K of N" and what follows it.
  void ExpectPlace(Problems& problems, const Row& row, const std::string& suffix = "") const {
    if (!HasColumn("Volume")) return;  // TheVolumeColumnIsOffered says so once
    ExpectText(problems, row, "Volume", row["k"] + " of " + row["n"] + suffix);
  }
  // The counts and sizes of the whole set, as the table's lister gave them.
  void ExpectWholeSet(Problems& problems, const Row& row) const {
    ExpectNumber(problems, row, "Entries", row.Number("entries"));
    ExpectNumber(problems, row, "Files", row.Number("files"));
    ExpectNumber(problems, row, "Directories", row.Number("dirs"));
    ExpectNumber(problems, row, "Total size", row.Number("total_size"));
    ExpectNumber(problems, row, "Packed size", row.Number("packed_size"));
    if (row["versions"] != "-") ExpectNumber(problems, row, "Version nb", row.Number("versions"));
  }

  std::filesystem::path root_;
  std::vector<std::string> header_;
  std::vector<Row> rows_;
  TempDir dir_;
  PluginExports plugin_;
  std::map<std::string, int> fields_;
};

TEST_F(VolumeSets, TheVolumeColumnIsOffered) {
  ASSERT_TRUE(HasColumn("Volume")) << "the plug-in offers no column \"Volume\"";
  const ColumnInfo volume = ListColumns(plugin_)[static_cast<std::size_t>(fields_["Volume"])];
  EXPECT_EQ(volume.type, kFtStringW);
  for (const char* column : kColumns) EXPECT_TRUE(HasColumn(column)) << column;
}

// Every volume of a complete set answers for the whole set, as its opening
// volume does; also in the folder with the non-ASCII name. The sets are
// intact by making (the tools' own output, libarchive's own samples), also
// where a tester fails one: the table's "said" tells why that tester does.
TEST_F(VolumeSets, EveryVolumeOfAnIntactSetAnswersForTheWholeSet) {
  const auto folders = Folders("intact");
  ASSERT_FALSE(folders.empty());
  bool wideFolder = false;
  for (const auto& [folder, volumes] : folders) {
    for (const unsigned char c : folder) wideFolder |= c >= 0x80;
    Problems problems;
    std::string opening;
    for (const Row* row : volumes) {
      ExpectPlace(problems, *row);
      ExpectWholeSet(problems, *row);
      ExpectFlag(problems, *row, "Scan complete", true);
      ExpectTextStart(problems, *row, "Test result", "OK");
      ExpectFlag(problems, *row, "Test passed", true);
      if ((*row)["file"] == (*row)["opening"]) opening = AllAnswers(*row);
    }
    for (const Row* row : volumes) {
      const std::string answers = AllAnswers(*row);
      if (answers != opening) {
        problems.Note((*row)["file"] + " answers " + answers + "\n    the opening volume " +
                      (*row)["opening"] + " answers " + opening);
      }
    }
    EXPECT_TRUE(problems.Empty()) << folder << " (testers: " << volumes[0]->Testers() << ")"
                                  << problems.Text();
  }
  EXPECT_TRUE(wideFolder) << "the table has no folder with a non-ASCII name";
}

// A middle volume missing: every present volume names it, and the set is
// neither complete nor passed.
TEST_F(VolumeSets, AMissingMiddleVolumeIsNamedOnEveryPresentVolume) {
  CheckEveryVolume("missing", [this](Problems& problems, const Row& r) {
    ExpectPlace(problems, r);
    ExpectText(problems, r, "Test result",
               "Incomplete: volume " + r["missing_k"] + " of " + r["n"] + " (" + r["missing"] +
                   ") is missing");
    ExpectFlag(problems, r, "Test passed", false);
    ExpectFlag(problems, r, "Scan complete", false);
    const Answer entries = Ask(r, "Entries");
    if (entries.result == kFtNumeric64 && entries.Number() > r.Number("entries")) {
      problems.Add(r, "Entries", entries, "at most the whole set's " + r["entries"]);
    }
  });
}

// A later volume without the first one: its place is known, the set is not
// checked.
TEST_F(VolumeSets, ALaterVolumeWithoutTheFirstIsNotChecked) {
  CheckEveryVolume("first-missing", [this](Problems& problems, const Row& row) {
    ExpectPlace(problems, row, ", first volume missing");
    ExpectTextStart(problems, row, "Test result", "Not checked");
    ExpectFlag(problems, row, "Test passed", false);
  });
}

// One byte of entry data flipped in a middle volume (and, in the RAR sets, in
// the last), which the kind's tester fails (the fixture chose the byte so):
// damage, on every volume. A verdict that names a volume names the one the
// fixture flipped. RAR headers hold a checksum of each part's packed bytes
// but the last, so a RAR verdict names it, except for a solid file damaged in
// its last part (which may be damage of the files before it).
TEST_F(VolumeSets, AFlippedByteIsDamageOnEveryVolumeAndNamesItsVolume) {
  for (const std::string kase : {"flipped", "flipped-last"}) {
    const auto folders = Folders(kase);
    ASSERT_FALSE(folders.empty()) << kase;
    for (const auto& [folder, volumes] : folders) {
      // "flipped NAME at OFFSET", as the fixture recorded it.
      const std::string said = volumes[0]->operator[]("said");
      const std::string victim = said.substr(8, said.find(" at ") - 8);
      std::string place;
      for (const Row* row : volumes) {
        if ((*row)["file"] == victim) {
          place = " in volume " + (*row)["k"] + " of " + (*row)["n"] + " (" + victim + "): ";
        }
      }
      ASSERT_TRUE(StartsWith(said, "flipped ") && !place.empty()) << folder << ": " << said;
      const bool rar = StartsWith(folder, "rar");
      const bool placed = rar && !(kase == "flipped-last" && folder.find("solid") != std::string::npos);
      Problems problems;
      for (const Row* row : volumes) {
        ExpectPlace(problems, *row);
        ExpectTextStart(problems, *row, "Test result", "Damaged");
        ExpectFlag(problems, *row, "Test passed", false);
        const std::string text = Ask(*row, "Test result").Text();
        const bool named = text.find(place) != std::string::npos;
        if (placed ? !named : !named && text.find(" in volume ") != std::string::npos) {
          problems.Note(row->operator[]("file") + ": Test result is \"" + text + "\", expected " +
                        (placed ? "" : "no volume or ") + "\"" + place + "\" in it");
        }
      }
      EXPECT_TRUE(problems.Empty()) << folder << " (testers: " << volumes[0]->Testers() << ")"
                                    << problems.Text();
    }
  }
}

// Bytes flipped all over the RAR and zip sets, headers and padding as well as
// data, one at a time: a verdict that names a volume names the one whose
// byte was flipped, wherever the byte lies.
TEST_F(VolumeSets, ANamedVolumeIsTheOneWithTheFlippedByte) {
  constexpr int kFlipsPerVolume = 6;
  Problems problems;
  int named = 0;
  for (const auto& [folder, volumes] : Folders("intact")) {
    if (!StartsWith(folder, "rar") && !StartsWith(folder, "zip-split") &&
        !StartsWith(folder, "7z-zip")) {
      continue;
    }
    for (const Row* victim : volumes) {
      const std::filesystem::path original =
          root_ / std::filesystem::u8path(folder) / std::filesystem::u8path((*victim)["file"]);
      std::ifstream in(original, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      ASSERT_FALSE(bytes.empty()) << victim->Name();
      for (int j = 0; j < kFlipsPerVolume; ++j) {
        const std::size_t offset = bytes.size() * (2 * j + 1) / (2 * kFlipsPerVolume);
        // A folder of its own for every copy: no answer cached for another.
        TempDir copy;
        for (const Row* row : volumes) {
          if (row == victim) continue;
          std::filesystem::copy_file(
              root_ / std::filesystem::u8path(folder) / std::filesystem::u8path((*row)["file"]),
              copy.path() / std::filesystem::u8path((*row)["file"]));
        }
        std::string flipped = bytes;
        flipped[offset] = static_cast<char>(flipped[offset] ^ 0x55);
        copy.WriteFile(std::filesystem::u8path((*victim)["file"]).u16string(), flipped);
        const std::u16string opening =
            copy.FilePath(std::filesystem::u8path((*victim)["opening"]).u16string());
        std::vector<unsigned char> buffer(2048);
        if (plugin_.getValueW(opening.c_str(), fields_.at("Test result"), 0, buffer.data(),
                              static_cast<int>(buffer.size()), 0) != kFtStringW) {
          continue;
        }
        const std::string text = Narrow(ReadWide(buffer));
        const std::size_t at = text.find(" in volume ");
        if (at == std::string::npos) continue;
        ++named;
        if (text.find("(" + (*victim)["file"] + "): ", at) == std::string::npos) {
          problems.Note(victim->Name() + " flipped at " + std::to_string(offset) + ": \"" + text +
                        "\"");
        }
      }
    }
  }
  EXPECT_GT(named, 0);
  EXPECT_TRUE(problems.Empty()) << problems.Text();
}

// The last third of the last volume dropped: never OK, on any volume.
TEST_F(VolumeSets, ALastVolumeCutShortNeverPasses) {
  CheckEveryVolume("cut", [this](Problems& problems, const Row& row) {
    ExpectPlace(problems, row);
    const Answer result = Ask(row, "Test result");
    if (result.result != kFtStringW ||
        !(StartsWith(result.Text(), "Incomplete") || StartsWith(result.Text(), "Damaged"))) {
      problems.Add(row, "Test result", result, "a text starting \"Incomplete\" or \"Damaged\"");
    }
    ExpectFlag(problems, row, "Test passed", false);
  });
}

// Lone files with the names of volumes: no place in a set, and the columns of
// the file alone (an ordinary zip as 7z lists it; text files no archive).
TEST_F(VolumeSets, AFileThatOnlyLooksNumberedIsNoVolume) {
  const auto folders = Folders("lookalike");
  ASSERT_EQ(folders.size(), 1u);
  Problems problems;
  for (const Row* row : folders.begin()->second) {
    if (HasColumn("Volume")) ExpectEmpty(problems, *row, "Volume");
    if ((*row)["entries"] == "-") {
      ExpectEmpty(problems, *row, "Entries");
      ExpectEmpty(problems, *row, "Test result");
      continue;
    }
    ExpectWholeSet(problems, *row);
    ExpectFlag(problems, *row, "Scan complete", true);
    EXPECT_EQ((*row)["verdict"], "pass") << row->Name();
    ExpectTextStart(problems, *row, "Test result", "OK");
    ExpectFlag(problems, *row, "Test passed", true);
  }
  EXPECT_TRUE(problems.Empty()) << problems.Text();
}

// A host showing a folder of volumes asks every column of every one: the set
// is scanned once and tested once, not once a volume.
TEST_F(VolumeSets, EveryColumnOfEveryVolumeCostsOneScanAndOneTestOfTheSet) {
  for (const auto& [folder, volumes] : Folders("intact")) {
    SCOPED_TRACE(folder);
    TempDir dir;
    dir.WriteFile(u"crateview.ini", "[Test]\r\nEnabled=1\r\n[Limits]\r\nDebugLevel=5\r\n");
    DebugOutputCapture capture;
    const PluginExports plugin = LoadPluginExports(CopyPluginInto(dir.path(), true));
    const int count = static_cast<int>(ListColumns(plugin).size());
    std::vector<unsigned char> buffer(4096);
    for (int round = 0; round < 2; ++round) {
      for (const Row* row : volumes) {
        const std::u16string path = PathOf(*row);
        for (int field = 0; field < count; ++field) {
          for (int flags : {kContentDelayIfSlow, 0}) {
            plugin.getValueW(path.c_str(), field, 0, buffer.data(),
                             static_cast<int>(buffer.size()), flags);
          }
        }
      }
    }
    EXPECT_EQ(capture.Count("\" done: ok="), 1) << "one scan of " << volumes.size()
                                                   << " volumes\n" << capture.Text();
    EXPECT_EQ(capture.Count("\" done: OK"), 1) << "one test\n" << capture.Text();
  }
}

}  // namespace
}  // namespace crateview::test
