// The data step, driven with in-memory entry data and hand-built accounting.
#include "extract/data_step.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "config/config.h"
#include "log/debug_log.h"
#include "platform/platform.h"

namespace crateview {
namespace {

// Feeds entries one at a time to RunDataStep and checks which of them are read, what values the
// extracts end up with and how the byte budget shrinks. Config, accounting, budget and result live
// in the fixture and carry over from step to step, so the order of the Step calls is part of each
// case. A test sets its extracts and limits first, then calls Begin, which sizes the accounting
// from them, and only then steps entries. The in-memory source records the requests, which is how
// a test proves that an entry was left unread.
constexpr std::int64_t kReadError = -30;

// Entry data from memory. Hands out at most `chunk` bytes per read, like a
// library that returns one decompressed block at a time; with `failAt` set,
// reads fail once that many bytes have been handed out.
class MemorySource : public EntryDataSource {
 public:
  // A negative failAt means that reads never fail.
  explicit MemorySource(std::string bytes, std::int64_t failAt = -1, std::size_t chunk = 1 << 20)
      : bytes_(std::move(bytes)), failAt_(failAt), chunk_(chunk) {}

  // Hands out the smallest of the size asked for, the bytes left and the chunk, and returns 0 once
  // the data is used up. The request is recorded before anything else, so a failing read is listed
  // too. With failAt 19 and chunk 5, large enough requests give 5, 5, 5 and 4 bytes, then the
  // error.
  std::int64_t Read(void* buffer, std::size_t size) override {
    requests.push_back(size);
    offsets.push_back(position_);
    std::size_t n = std::min({size, bytes_.size() - position_, chunk_});
    if (failAt_ >= 0) {
      if (static_cast<std::int64_t>(position_) >= failAt_) return kReadError;
      // Ends the piece exactly at failAt_, so the bytes before it are still delivered and the
      // error comes with the next call. The check above keeps position_ below failAt_, so the
      // subtraction cannot wrap.
      n = std::min<std::size_t>(n, static_cast<std::size_t>(failAt_) - position_);
    }
    std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    return static_cast<std::int64_t>(n);
  }
  std::u16string ErrorText(std::int64_t result) override {
    return result == kReadError ? u"Damaged entry data" : u"unexpected result";
  }

  std::vector<std::size_t> requests;  // sizes asked for, in order
  std::vector<std::size_t> offsets;   // bytes handed out before each request

 private:
  std::string bytes_;
  std::size_t position_ = 0;
  std::int64_t failAt_;
  std::size_t chunk_;
};

// The key doubles as the extract's name, with "extract" standing in when it is empty. The name is
// copied from key before key is moved into the definition, so that order has to stay.
ExtractDef Exact(std::u16string entry, ExtractMethod method, std::u16string key = u"") {
  ExtractDef def;
  def.name = key.empty() ? u"extract" : key;
  def.entries = {std::move(entry)};
  def.method = method;
  def.key = std::move(key);
  return def;
}

ExtractDef Pattern(std::u16string pattern, ExtractMethod method, std::u16string key = u"") {
  ExtractDef def = Exact(std::move(pattern), method, std::move(key));
  def.entriesArePatterns = true;
  return def;
}

// The filters agree with the defaults of Begin, so the extract is active unless a test passes
// another extension or format. Manifests are read for it as well, although its pattern names only
// class files.
ExtractDef JavaVersion() {
  ExtractDef def = Pattern(u"*.class", ExtractMethod::kClassVersion);
  def.extensions = {u"jar"};
  def.formats = {u"zip"};
  return def;
}

// Builds the eight header bytes with the major version in big-endian order, followed by filler.
// Major 55 is stored as 00 37 and stands for Java 11, since the Java version is the major number
// minus 44.
std::string ClassHeader(unsigned major) {
  // The length is passed because the literal holds zero bytes; without it the string would end
  // after the fourth byte.
  std::string bytes("\xCA\xFE\xBA\xBE\x00\x00", 6);
  bytes.push_back(static_cast<char>(major >> 8));
  bytes.push_back(static_cast<char>(major & 0xFF));
  return bytes + std::string(100, 'x');  // a class body after the header
}

class DataStepTest : public testing::Test {
 protected:
  // Call after the extracts and limits are set.
  void Begin(std::u16string extension = u"jar", std::u16string format = u"zip") {
    accounting_.config = &config_;
    // One fresh accumulator per extract, at the same index. Value and Done use that index, so an
    // extract added after Begin would have no slot.
    accounting_.extractAccs.assign(config_.extracts.size(), ExtractAccumulator());
    accounting_.archiveExt = std::move(extension);
    accounting_.formatName = std::move(format);
    accounting_.formatChain = accounting_.formatName;
    // A copy: steps lower budget_ while config_ keeps the starting amount, which lets the tests
    // work out how much was spent.
    budget_ = config_.MaxTotalExtractBytes;
  }

  // Returns what RunDataStep returns: true tells the caller to stop walking the archive, as after
  // a read error.
  bool Step(const std::u16string& name, MemorySource& source) {
    EntryInfo entry;
    entry.name = name;
    return RunDataStep(accounting_, entry, source, budget_, result_);
  }
  // For steps where only the outcome matters: the source is gone afterwards, so its requests
  // cannot be inspected.
  bool Step(const std::u16string& name, std::string bytes) {
    MemorySource source(std::move(bytes));
    return Step(name, source);
  }

  const FieldValue& Value(std::size_t i) const { return accounting_.extractAccs[i].value; }
  // Done means that no further entry is considered for this extract. It says nothing about a
  // value: an extract can be done with hasValue still false.
  bool Done(std::size_t i) const { return accounting_.extractAccs[i].matched; }

  PluginConfig config_;
  RuleAccounting accounting_;
  std::int64_t budget_ = 0;
  ScanResult result_;
};

TEST_F(DataStepTest, UnselectedEntryIsNotRead) {
  config_.extracts = {Exact(u"META-INF/MANIFEST.MF", ExtractMethod::kManifestValue, u"Main-Class"),
                      Pattern(u"lib/*.jar", ExtractMethod::kEntryCount)};
  Begin();
  MemorySource source("Main-Class: x\n");
  // The second extract does select this name, but counting entries needs no data, so nothing may
  // be requested.
  EXPECT_FALSE(Step(u"lib/a.jar", source));
  EXPECT_FALSE(Step(u"README", source));
  EXPECT_TRUE(source.requests.empty());
  EXPECT_EQ(budget_, config_.MaxTotalExtractBytes);
  EXPECT_FALSE(Done(0));
}

TEST_F(DataStepTest, ManifestExtractsShareOneReadAndAreDone) {
  config_.extracts = {
      Exact(u"META-INF/MANIFEST.MF", ExtractMethod::kManifestValue, u"Main-Class"),
      Exact(u"META-INF/MANIFEST.MF", ExtractMethod::kManifestListCount, u"Class-Path"),
      Exact(u"META-INF/MANIFEST.MF", ExtractMethod::kManifestValue, u"Start-Class"),
  };
  Begin();
  const std::string manifest = "Main-Class: a.Main\r\nClass-Path: x.jar y.jar\r\n\r\n";
  MemorySource source(manifest);
  EXPECT_FALSE(Step(u"META-INF/MANIFEST.MF", source));
  EXPECT_EQ(Value(0).text, u"a.Main");
  EXPECT_EQ(Value(1).intValue, 2);
  // The manifest has no Start-Class, yet having seen it settles the extract. The second manifest
  // below does have one and must not change the result.
  EXPECT_FALSE(Value(2).hasValue);
  EXPECT_TRUE(Done(0) && Done(1) && Done(2));
  // The 47 bytes are charged once, not once for each of the three extracts.
  EXPECT_EQ(budget_, config_.MaxTotalExtractBytes - static_cast<std::int64_t>(manifest.size()));
  EXPECT_TRUE(result_.complete);

  // Done extracts are never offered another entry of the same archive.
  MemorySource again("Start-Class: b.Start\n");
  EXPECT_FALSE(Step(u"META-INF/MANIFEST.MF", again));
  EXPECT_TRUE(again.requests.empty());
  EXPECT_FALSE(Value(2).hasValue);
}

TEST_F(DataStepTest, FirstSelectedEntryDecidesATextExtract) {
  config_.extracts = {Pattern(u"*.properties", ExtractMethod::kPropertiesKey, u"version")};
  Begin();
  Step(u"a.properties", "");  // empty entry: done without a value
  // This entry matches the pattern and has the key, but the empty one before it has already
  // settled the extract.
  Step(u"b.properties", "version=2\n");
  EXPECT_TRUE(Done(0));
  EXPECT_FALSE(Value(0).hasValue);
}

TEST_F(DataStepTest, EntryLimitCutsTheTextAndPiecesStaySmall) {
  config_.MaxEntryBytes = 100000;
  config_.extracts = {
      Exact(u"META-INF/MANIFEST.MF", ExtractMethod::kManifestValue, u"Main-Class"),
      Exact(u"META-INF/MANIFEST.MF", ExtractMethod::kManifestValue, u"Late"),
  };
  Begin();
  std::string manifest = "Main-Class: m\n";
  while (manifest.size() < 150000) manifest += "X-Filler: 0123456789012345678901234567890\n";
  // Lies beyond 150,000 bytes and so behind the entry limit of 100,000, which is why the second
  // extract finds nothing.
  manifest += "Late: found\n";
  MemorySource source(manifest, -1, 40000);
  Step(u"META-INF/MANIFEST.MF", source);
  EXPECT_EQ(Value(0).text, u"m");
  EXPECT_FALSE(Value(1).hasValue);
  ASSERT_EQ(source.requests.size(), 3u);  // the source hands out 40,000 at a time
  for (std::size_t i = 0; i < source.requests.size(); ++i) {
    EXPECT_LE(source.requests[i], 65536u);
    // The limit applies to what is asked for, not only to what arrives. The requests start at 0,
    // 40,000 and 80,000, so the last one may ask for 20,000 bytes at most.
    EXPECT_LE(source.offsets[i] + source.requests[i], 100000u);
  }
  EXPECT_EQ(budget_, config_.MaxTotalExtractBytes - 100000);
}

TEST_F(DataStepTest, ClassHeadersCostEightBytesAndOldOnesAreSkipped) {
  config_.extracts = {JavaVersion()};
  Begin();
  MemorySource old(ClassHeader(44));
  Step(u"a/Old.class", old);
  // Major 44 would be Java 0, which is no version, so the extract stays open for the next class
  // file.
  EXPECT_FALSE(Done(0));
  // Exactly one request for the header: the body is not fetched, and no further read is made to
  // look for the end.
  EXPECT_EQ(old.requests, std::vector<std::size_t>{8});
  Step(u"a/Bad.class", "\xCA\xFE\xBA");  // truncated: no value, next one tried
  Step(u"a/New.class", ClassHeader(55));
  EXPECT_TRUE(Done(0));
  EXPECT_EQ(Value(0).intValue, 11);
  EXPECT_EQ(Value(0).text, u"11");
  // Headers that gave no version are paid for too: 8 for the old one, 3 for the truncated one and
  // 8 for the one that counted.
  EXPECT_EQ(budget_, config_.MaxTotalExtractBytes - 8 - 3 - 8);
  MemorySource later(ClassHeader(61));
  Step(u"a/Later.class", later);
  EXPECT_TRUE(later.requests.empty());
  EXPECT_EQ(Value(0).intValue, 11);
}

TEST_F(DataStepTest, ClassFileReplacesManifestVersionButNotTheOtherWayRound) {
  config_.extracts = {JavaVersion()};
  Begin();
  Step(u"META-INF/MANIFEST.MF", "Build-Jdk-Spec: 17\nCreated-By: 1.8.0\n");
  EXPECT_EQ(Value(0).intValue, 17);
  // A version from a manifest is provisional. The extract stays open so that a class file can
  // still replace it, here with 52 - 44 = 8.
  EXPECT_FALSE(Done(0));
  Step(u"p/A.class", ClassHeader(52));
  EXPECT_EQ(Value(0).intValue, 8);
  EXPECT_TRUE(Done(0));
  MemorySource manifest("Build-Jdk-Spec: 21\n");
  // A manifest in any folder would do for the Java version, but the class file has closed the
  // extract, so this one is not even read.
  Step(u"other/META-INF/MANIFEST.MF", manifest);
  EXPECT_TRUE(manifest.requests.empty());
  EXPECT_EQ(Value(0).intValue, 8);
}

TEST_F(DataStepTest, LastOfSeveralManifestsWinsUntilAClassFile) {
  config_.extracts = {JavaVersion(),
                      Exact(u"META-INF/MANIFEST.MF", ExtractMethod::kManifestValue, u"Main-Class")};
  Begin();
  // Stored in lower case: the exact-path extract does not see it, the Java
  // version still reads it as a manifest.
  Step(u"meta-inf/manifest.mf", "Main-Class: lower\nCreated-By: 11.0.2\n");
  // "1.7.0" gives 7 and overwrites the 11 from the manifest before it, because a manifest version
  // leaves the extract open.
  Step(u"sub/Manifest.mf", "Created-By: 1.7.0\n");
  EXPECT_EQ(Value(0).intValue, 7);
  // Neither stored name equals the exact path in case and folder, so this extract was never
  // offered an entry.
  EXPECT_FALSE(Done(1));
  EXPECT_FALSE(Value(1).hasValue);
}

TEST_F(DataStepTest, FiltersDecideWhetherTheArchiveIsRead) {
  config_.extracts = {JavaVersion()};
  // The format passes the filter and the extension does not; one failing filter is enough to keep
  // the archive unread.
  Begin(u"war", u"zip");
  MemorySource source(ClassHeader(52));
  Step(u"A.class", source);
  EXPECT_TRUE(source.requests.empty());
  EXPECT_FALSE(Value(0).hasValue);
}

TEST_F(DataStepTest, BudgetRunsOutAndStopsAllReading) {
  config_.MaxEntryBytes = 64;
  config_.MaxTotalExtractBytes = 100;
  config_.extracts = {Pattern(u"*.txt", ExtractMethod::kRegex, u"k=(\\w+)"),
                      Pattern(u"*.props", ExtractMethod::kPropertiesKey, u"k"),
                      Pattern(u"*.cfg", ExtractMethod::kPropertiesKey, u"k")};
  Begin();
  // The entry has 105 bytes, but the entry limit stops at 64, which leaves 100 - 64 = 36 of the
  // budget.
  Step(u"a.txt", "k=one" + std::string(100, ' '));  // 64 bytes read
  EXPECT_EQ(Value(0).text, u"one");
  EXPECT_EQ(budget_, 36);
  Step(u"b.props", std::string(50, '#') + "\nk=two\n");  // 36 bytes: cut inside the comment
  EXPECT_EQ(budget_, 0);
  // A text cut short by the budget still settles its extract, here without a value because the key
  // lies behind the cut.
  EXPECT_TRUE(Done(1));
  EXPECT_FALSE(Value(1).hasValue);
  MemorySource late("k=three\n");
  Step(u"c.cfg", late);
  EXPECT_TRUE(late.requests.empty());
  // Unlike the extract before it, this one is not done: with the budget at zero no data was read
  // for it at all.
  EXPECT_FALSE(Done(2));
  EXPECT_FALSE(Value(2).hasValue);
}

TEST_F(DataStepTest, ShortEntryCostsOnlyItsLength) {
  config_.extracts = {Pattern(u"*.txt", ExtractMethod::kRegex, u"\\d+")};
  Begin();
  Step(u"x.txt", "abc 42");
  EXPECT_EQ(Value(0).text, u"42");
  // The charge follows the bytes handed out, here the six of "abc 42".
  EXPECT_EQ(budget_, config_.MaxTotalExtractBytes - 6);
}

TEST_F(DataStepTest, EntryWithoutNameIsNotRead) {
  config_.extracts = {Pattern(u"*", ExtractMethod::kRegex, u".+")};
  Begin();
  MemorySource source("data");
  // Even the pattern * does not get an entry with an empty name read.
  Step(u"", source);
  EXPECT_TRUE(source.requests.empty());
  EXPECT_FALSE(Done(0));
}

TEST_F(DataStepTest, RegexSeesOnlyTheFirstMaxRegexBytesCharacters) {
  config_.MaxRegexBytes = 65536;
  config_.extracts = {Pattern(u"big.txt", ExtractMethod::kRegex, u"x+"),
                      Pattern(u"big.txt", ExtractMethod::kRegex, u"END")};
  Begin();
  Step(u"big.txt", std::string(100000, 'x') + "END");
  // The entry has 100,000 x's before END. The match stops at the 65,536 characters the regex may
  // see, and END lies behind them, so the second extract is done without a value.
  EXPECT_EQ(Value(0).text.size(), 65536u);
  EXPECT_TRUE(Done(1));
  EXPECT_FALSE(Value(1).hasValue);
}

TEST_F(DataStepTest, TextIsDecodedOnceForAllExtractsAndClassHeaderStillRead) {
  config_.extracts = {JavaVersion(), Pattern(u"*.class", ExtractMethod::kRegex, u"SourceFile")};
  Begin();
  Step(u"A.class", ClassHeader(61) + "SourceFile");
  EXPECT_EQ(Value(0).intValue, 17);
  // The header bytes are not valid UTF-8, so the text is decoded as ANSI as a whole; the ASCII
  // word at the end survives that.
  EXPECT_EQ(Value(1).text, u"SourceFile");
  // The 118 bytes are charged once, although the header check and the regex both use them.
  EXPECT_EQ(budget_, config_.MaxTotalExtractBytes - 8 - 100 - 10);
}

TEST_F(DataStepTest, Utf16ManifestWithMarkIsRead) {
  config_.extracts = {Exact(u"META-INF/MANIFEST.MF", ExtractMethod::kManifestValue, u"Main-Class")};
  Begin();
  std::string bytes("\xFF\xFE", 2);
  // Writes ASCII as UTF-16 LE: the character first, then a zero high byte, as the mark in front
  // announces.
  for (char c : std::string("Main-Class: w.Main\r\n")) {
    bytes.push_back(c);
    bytes.push_back('\0');
  }
  Step(u"META-INF/MANIFEST.MF", bytes);
  EXPECT_EQ(Value(0).text, u"w.Main");
}

TEST_F(DataStepTest, ReadFailureKeepsWhatWasReadAndStopsTheWalk) {
  config_.extracts = {
      Pattern(u"*.properties", ExtractMethod::kPropertiesKey, u"first"),
      Exact(u"META-INF/MANIFEST.MF", ExtractMethod::kManifestValue, u"Main-Class"),
      Exact(u"META-INF/MANIFEST.MF", ExtractMethod::kManifestValue, u"Late"),
  };
  Begin();
  EXPECT_FALSE(Step(u"a.properties", "first=1\n"));
  const std::string manifest = "Main-Class: a.Main\nLate: x\n";
  // The first line is 19 bytes with its line feed, so the error strikes right behind it and before
  // the Late line.
  MemorySource broken(manifest, 19, 5);
  EXPECT_TRUE(Step(u"META-INF/MANIFEST.MF", broken));
  EXPECT_FALSE(result_.complete);
  EXPECT_EQ(result_.error, u"Damaged entry data");
  EXPECT_EQ(Value(0).text, u"1");
  EXPECT_EQ(Value(1).text, u"a.Main");
  // The partial text is evaluated and then settles the extracts that wanted this entry, with or
  // without a value.
  EXPECT_TRUE(Done(2));
  EXPECT_FALSE(Value(2).hasValue);
  // 8 bytes for the properties entry and the 19 delivered before the error; the failed read itself
  // costs nothing.
  EXPECT_EQ(budget_, config_.MaxTotalExtractBytes - 8 - 19);
}

TEST_F(DataStepTest, LogsEachReadAtLevelNine) {
  config_.extracts = {Exact(u"META-INF/MANIFEST.MF", ExtractMethod::kManifestValue, u"A"),
                      Exact(u"META-INF/MANIFEST.MF", ExtractMethod::kManifestValue, u"B")};
  Begin();
  std::vector<std::u16string> lines;
  // The sink holds a reference to lines, so it has to be removed before the test returns.
  platform::SetDebugOutputSinkForTesting(
      [&](const std::u16string& line) { lines.push_back(line); });
  const int savedLevel = effectiveLogLevel;
  effectiveLogLevel = 9;
  MemorySource broken("A: 1\n", 3);
  Step(u"META-INF/MANIFEST.MF", broken);
  // Level and sink are put back before the assertions, because a failing ASSERT leaves the test at
  // once and would pass the changed state on to later tests.
  effectiveLogLevel = savedLevel;
  platform::SetDebugOutputSinkForTesting(nullptr);

  // A failed read is logged as well, with the three bytes that arrived and the number of extracts
  // served. budget_ is read after the step, so the logged amount has to be the one left after
  // charging.
  const std::u16string expected =
      u"entry data \"META-INF/MANIFEST.MF\": 3 bytes, rules=2, budgetLeft=" + [&] {
        std::string digits = std::to_string(budget_);
        return std::u16string(digits.begin(), digits.end());
      }();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(expected), std::u16string::npos);
}

}  // namespace
}  // namespace crateview
