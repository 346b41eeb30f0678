// The sample settings file shipped with the release, loaded by a copy of the
// built plug-in as its crateview.ini: every rule and extract the sample
// defines must come out as a column, with the field type the sample asks for,
// and the sample may only use words the settings reader knows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/content_plugin.h"
#include "platform/platform.h"
#include "test_support/platform_temp_dir.h"

namespace crateview {
namespace {

constexpr int kBuiltInColumns = 21;
constexpr std::size_t kIniBufferChars = 8192;

// Host field types as the plug-in reports them.
constexpr int kFtNumeric32 = 1;
constexpr int kFtNumeric64 = 2;
constexpr int kFtNumericFloating = 3;
constexpr int kFtBoolean = 6;
constexpr int kFtDateTime = 10;
constexpr int kFtStringW = 11;
constexpr int kFtFullTextW = 12;

std::filesystem::path SamplePath() {
  return std::filesystem::path(CRATEVIEW_SOURCE_DIR) / "crateview.ini.sample";
}

std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string Trim(const std::string& text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// What the host sees of a configured name: '.', ':' and '|' become blanks,
// then the ends are trimmed.
std::string HostFieldName(std::string name) {
  std::replace_if(
      name.begin(), name.end(), [](char c) { return c == '.' || c == ':' || c == '|'; }, ' ');
  return Trim(name);
}

// One rule or extract as the sample writes it.
struct SampleDefinition {
  std::string section;
  int number = 0;
  std::string name, kindOrMethod, type, separator;
};

class SampleIni {
 public:
  explicit SampleIni(std::u16string file) : file_(std::move(file)) {}

  std::string Text(const std::u16string& section, const std::string& key) const {
    return Trim(Narrow(platform::ReadIniString(file_, section, Widen(key), kIniBufferChars)));
  }
  int Int(const std::u16string& section, const std::string& key, int defaultValue) const {
    return platform::ReadIniInt(file_, section, Widen(key), defaultValue);
  }

  std::vector<SampleDefinition> Definitions(const std::u16string& section,
                                            const std::string& kindKey) const {
    std::vector<SampleDefinition> out;
    const int count = Int(section, "Count", 0);
    for (int n = 1; n <= count; ++n) {
      const std::string prefix = std::to_string(n) + "_";
      SampleDefinition d;
      d.section = Narrow(section);
      d.number = n;
      d.name = Text(section, prefix + "Name");
      d.kindOrMethod = Lower(Text(section, prefix + kindKey));
      d.type = Lower(Text(section, prefix + "Type"));
      d.separator = Text(section, prefix + "Separator");
      out.push_back(d);
    }
    return out;
  }

 private:
  static std::u16string Widen(const std::string& text) {
    return std::u16string(text.begin(), text.end());
  }
  std::u16string file_;
};

std::string Describe(const SampleDefinition& d) {
  return d.section + " " + std::to_string(d.number) + " (" + d.name + ")";
}

// Host field type a Type word asks for; -1 for a word the reader does not
// know (it would silently fall back to a string column).
int ExpectedType(const std::string& word) {
  static const std::map<std::string, int> kTypes = {
      {"boolean", kFtBoolean},       {"bool", kFtBoolean},
      {"numeric", kFtNumeric64},     {"numeric64", kFtNumeric64},
      {"numeric_64", kFtNumeric64},  {"number", kFtNumeric64},
      {"numeric32", kFtNumeric32},   {"numeric_32", kFtNumeric32},
      {"float", kFtNumericFloating}, {"numericfloating", kFtNumericFloating},
      {"numeric_floating", kFtNumericFloating},
      {"datetime", kFtDateTime},     {"date", kFtDateTime},
      {"string", kFtStringW},        {"stringw", kFtStringW},
      {"text", kFtStringW},          {"fulltext", kFtFullTextW},
      {"fulltextw", kFtFullTextW}};
  auto found = kTypes.find(word);
  return found == kTypes.end() ? -1 : found->second;
}

struct Column {
  std::string name;
  int type = 0;
};

// A private copy of the plug-in with the sample next to it as crateview.ini,
// loaded through its exports like a file manager loads it. Loaded once per
// process: the library stays loaded until the process ends (on Windows its
// folder therefore outlives the test).
class PluginWithSample {
 public:
  PluginWithSample() {
    const std::filesystem::path plugin(CRATEVIEW_PLUGIN_PATH);
    const std::filesystem::path folder = dir_.path();
    std::filesystem::copy_file(plugin, folder / plugin.filename());
    std::filesystem::copy_file(SamplePath(), folder / "crateview.ini");
    iniPath_ = (folder / "crateview.ini").u16string();

    std::uint32_t error = 0;
    void* library = platform::LoadLibraryByPath((folder / plugin.filename()).u16string(), &error);
    if (library == nullptr) {
      loadError_ = "cannot load the plug-in copy (error " + std::to_string(error) + ")";
      return;
    }
    getField_ = reinterpret_cast<ContentGetSupportedFieldFn>(
        platform::FindLibrarySymbol(library, "ContentGetSupportedField"));
    if (getField_ == nullptr) loadError_ = "ContentGetSupportedField is not exported";
  }

  const std::string& loadError() const { return loadError_; }
  const std::u16string& iniPath() const { return iniPath_; }

  std::vector<Column> Columns() const {
    std::vector<Column> out;
    if (getField_ == nullptr) return out;
    for (int index = 0; index < 10000; ++index) {
      char name[1024] = {};
      char units[1024] = {};
      const int type = getField_(index, name, units, static_cast<int>(sizeof(name)));
      if (type == 0) break;
      out.push_back({name, type});
    }
    return out;
  }

 private:
  test::TempDir dir_;
  std::u16string iniPath_;
  std::string loadError_;
  ContentGetSupportedFieldFn getField_ = nullptr;
};

class SampleSettingsFile : public testing::Test {
 protected:
  static void SetUpTestSuite() { plugin_ = new PluginWithSample(); }
  static void TearDownTestSuite() {
    delete plugin_;
    plugin_ = nullptr;
  }
  static PluginWithSample* plugin_;
};

PluginWithSample* SampleSettingsFile::plugin_ = nullptr;

TEST_F(SampleSettingsFile, IsPlainAsciiWithoutByteOrderMark) {
  std::ifstream in(SamplePath(), std::ios::binary);
  ASSERT_TRUE(in) << "missing " << SamplePath().string();
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(bytes.empty());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    ASSERT_TRUE(c == '\n' || c == '\r' || c == '\t' || (c >= 0x20 && c < 0x7F))
        << "byte " << static_cast<int>(c) << " at offset " << i;
  }
}

TEST_F(SampleSettingsFile, UsesOnlyWordsTheReaderKnows) {
  const SampleIni ini(plugin_->iniPath());
  const std::set<std::string> kinds = {"exists", "count",     "totalsize", "size", "newest",
                                       "entrylist", "list",   "firstname", "first"};
  // The manifest-value method has no name of its own: it is what an empty or
  // unknown method gives, and the sample spells it "manifest" for readers.
  const std::set<std::string> methods = {
      "", "manifest",   "manifestlist", "manifestlistcount", "propertieskey", "regex",
      "entrycount", "entrysize",    "entrynewest",       "entrylist",     "firstname",
      "classversion", "javaversion"};
  const std::set<std::string> separators = {"", "space", "whitespace", "comma", "semicolon",
                                            "newline", "line", "tab"};

  const auto rules = ini.Definitions(u"Rules", "Kind");
  const auto extracts = ini.Definitions(u"Extract", "Method");
  ASSERT_FALSE(rules.empty());
  ASSERT_FALSE(extracts.empty());
  for (const auto& d : rules) {
    EXPECT_FALSE(d.name.empty()) << Describe(d);
    EXPECT_EQ(kinds.count(d.kindOrMethod), 1u) << Describe(d) << " kind " << d.kindOrMethod;
    EXPECT_NE(ExpectedType(d.type), -1) << Describe(d) << " type " << d.type;
  }
  for (const auto& d : extracts) {
    EXPECT_FALSE(d.name.empty()) << Describe(d);
    EXPECT_EQ(methods.count(d.kindOrMethod), 1u) << Describe(d) << " method " << d.kindOrMethod;
    EXPECT_NE(ExpectedType(d.type), -1) << Describe(d) << " type " << d.type;
    // Anything longer than one character that is not a separator name would
    // silently become its first character.
    EXPECT_TRUE(separators.count(Lower(d.separator)) == 1 || d.separator.size() == 1)
        << Describe(d) << " separator " << d.separator;
  }
}

TEST_F(SampleSettingsFile, EveryRuleAndExtractBecomesAColumn) {
  ASSERT_EQ(plugin_->loadError(), "");
  const SampleIni ini(plugin_->iniPath());
  std::vector<SampleDefinition> definitions = ini.Definitions(u"Rules", "Kind");
  const std::size_t ruleCount = definitions.size();
  for (auto& d : ini.Definitions(u"Extract", "Method")) definitions.push_back(d);

  const std::vector<Column> columns = plugin_->Columns();
  ASSERT_EQ(columns.size(), kBuiltInColumns + definitions.size() + 1)
      << "every definition gives one column, plus the built-ins and \"Entry list\"";
  EXPECT_EQ(columns.back().name, "Entry list");

  // Configured columns keep their order within the regular and the full-text
  // group; full-text columns follow all regular ones.
  std::vector<Column> regular, fullText;
  for (std::size_t i = 0; i < definitions.size(); ++i) {
    const SampleDefinition& d = definitions[i];
    const bool isList = d.kindOrMethod == "entrylist" || (i < ruleCount && d.kindOrMethod == "list");
    const int type = isList ? kFtFullTextW : ExpectedType(d.type);
    Column expected{HostFieldName(d.name), type};
    (type == kFtFullTextW ? fullText : regular).push_back(expected);
  }
  std::vector<Column> expected = regular;
  expected.insert(expected.end(), fullText.begin(), fullText.end());

  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Column& got = columns[kBuiltInColumns + i];
    EXPECT_EQ(got.name, expected[i].name) << "column " << kBuiltInColumns + i;
    EXPECT_EQ(got.type, expected[i].type) << "column " << kBuiltInColumns + i << " " << got.name;
  }
}

TEST_F(SampleSettingsFile, RedefinesTheTwelveBuiltInJavaColumns) {
  ASSERT_EQ(plugin_->loadError(), "");
  const std::vector<Column> columns = plugin_->Columns();
  std::multiset<std::string> names;
  for (const Column& c : columns) names.insert(c.name);
  for (const char* name :
       {"JAR Main Class", "JAR Start Class", "JAR Version", "JAR Class-Path",
        "JAR Class-Path Count", "Embedded Libs Count", "Embedded Libs", "OSGi Import Count",
        "OSGi Import", "OSGi Require Count", "OSGi Require", "Java Version"}) {
    EXPECT_EQ(names.count(name), 1u) << name;
  }
}

}  // namespace
}  // namespace crateview
