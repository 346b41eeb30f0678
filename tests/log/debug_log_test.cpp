// Debug log lines, the level threshold, path shortening and the
// CRATEVIEW_DEBUG override.
#include "log/debug_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "test_support/config_env.h"

namespace crateview {
namespace {

using test::ScopedEnvironmentVariable;

// Captures what LogMessage writes and checks which levels get through, how a line is built and
// cut, and how the level is chosen. The fixture installs a sink that collects lines under a mutex,
// and puts the shared effectiveLogLevel back afterwards. Tests set that level directly or through
// SetLogLevelFromConfig, log, and then read copies through Lines or Messages. This helper narrows
// a line for std::regex, turning each non-ASCII unit into '?'.
std::string Ascii(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

// Tests change a level that outlives them, so it is saved before and restored after each one.
// Lines collect over a whole test and are not cleared between its steps.
class DebugLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedLevel_ = effectiveLogLevel;
    platform::SetDebugOutputSinkForTesting([this](const std::u16string& line) {
      // The sink runs on whichever thread logs, so several threads may append at once.
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(line);
    });
  }
  void TearDown() override {
    // The sink captured this fixture, so it has to be removed before the fixture is destroyed.
    platform::SetDebugOutputSinkForTesting(nullptr);
    effectiveLogLevel = savedLevel_;
  }
  // Returns a copy made under the lock, so callers can walk it without holding the mutex.
  std::vector<std::u16string> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // The message part of each captured line, without prefix and line end.
  std::vector<std::u16string> Messages() {
    std::vector<std::u16string> messages;
    for (const std::u16string& line : Lines()) {
      // In "[crateview L2] 09:05:03.007 tid=12 one" this finds the blank before "tid=". Searching
      // on from start + 1 then finds the blank after 12, and the message begins behind it. The
      // prefix comes first, so a message that itself contains " tid=" does no harm.
      const std::size_t start = line.find(u" tid=");
      const std::size_t afterTid = line.find(u' ', start + 1);
      std::u16string message = line.substr(afterTid + 1);
      if (message.size() >= 2 && message.compare(message.size() - 2, 2, u"\r\n") == 0) {
        message.resize(message.size() - 2);
      }
      messages.push_back(message);
    }
    return messages;
  }

 private:
  int savedLevel_ = 0;
  // Guards lines_, which the sink fills and Lines reads.
  std::mutex mutex_;
  std::vector<std::u16string> lines_;
};

TEST_F(DebugLogTest, OnlyLevelsFromOneToTheThresholdAreWritten) {
  effectiveLogLevel = 4;
  LogMessage(1, u"one");
  LogMessage(4, u"four");
  LogMessage(5, u"five");
  // Zero and negative levels lie below the threshold of 4 but are dropped all the same.
  LogMessage(0, u"zero");
  LogMessage(-1, u"negative");
  // Level 3 would pass, so it is the null format that keeps this line from being written.
  LogMessage(3, nullptr);
  EXPECT_EQ(Messages(), (std::vector<std::u16string>{u"one", u"four"}));

  effectiveLogLevel = 0;
  LogMessage(1, u"silent");
  // The two lines from the first half are still there; a third would mean that threshold 0 let
  // level 1 through.
  EXPECT_EQ(Lines().size(), 2u);
}

TEST_F(DebugLogTest, LineCarriesLevelTimeThreadAndMessage) {
  effectiveLogLevel = 9;
  LogMessage(6, u"cache store scan \"%ls\" entry=%llu bytes", u"C:\\x.zip", 1234ull);
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  // The match results point into this string, so it has to stay alive while they are read.
  const std::string line = Ascii(lines[0]);
  std::smatch match;
  ASSERT_TRUE(std::regex_match(
      line, match,
      std::regex(R"(\[crateview L6\] (\d\d):(\d\d):(\d\d)\.(\d\d\d) tid=(\d+) (.*)\r\n)")))
      << line;
  EXPECT_LT(std::stoi(match[1]), 24);
  EXPECT_LT(std::stoi(match[2]), 60);
  // Allows second 60, which a leap second can give.
  EXPECT_LT(std::stoi(match[3]), 61);
  // The message was logged on the test's own thread, so the ids must be equal.
  EXPECT_EQ(std::stoul(match[5]), platform::GetThreadId());
  EXPECT_EQ(match[6], "cache store scan \"C:\\x.zip\" entry=1234 bytes");
}

TEST_F(DebugLogTest, LongMessagesAndLinesAreCut) {
  effectiveLogLevel = 9;
  const std::u16string long5000(5000, u'm');
  LogMessage(2, u"%ls", long5000.c_str());
  const std::u16string fits(3000, u'f');
  LogMessage(2, u"%ls", fits.c_str());
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);

  // The message keeps its first 3071 characters; the line around it fits.
  const std::u16string kept = u" " + std::u16string(3071, u'm') + u"\r\n";
  // Also keeps the unsigned subtraction below from wrapping round on a short line.
  ASSERT_GT(lines[0].size(), kept.size());
  EXPECT_EQ(lines[0].compare(0, 15, u"[crateview L2] "), 0);
  EXPECT_NE(lines[0].find(u" tid="), std::u16string::npos);
  EXPECT_EQ(lines[0].compare(lines[0].size() - kept.size(), kept.size(), kept), 0);

  // 3002 is the 3000 characters of the message, which is under the limit and kept whole, plus the
  // two of the line end.
  EXPECT_EQ(lines[1].compare(lines[1].size() - 3002, 3002, fits + u"\r\n"), 0);
}

TEST_F(DebugLogTest, ConcurrentCallersEachWriteWholeLines) {
  effectiveLogLevel = 9;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value, because the loop goes on changing t while the thread
    // runs.
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) LogMessage(9, u"thread %d line %d", t, i);
    });
  }
  // All threads must be done before the count of 4 * 200 = 800 lines can be relied on.
  for (std::thread& thread : threads) thread.join();
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 800u);
  const std::regex shape(
      R"(\[crateview L9\] \d\d:\d\d:\d\d\.\d\d\d tid=\d+ thread [0-3] line \d+\r\n)");
  // Lines of different threads may come in any order; text of one mixed into another would break
  // the pattern.
  for (const std::u16string& line : lines) EXPECT_TRUE(std::regex_match(Ascii(line), shape));
}

TEST(ShortenForLogTest, KeepsTheLast200Characters) {
  const std::u16string head(50, u'h');
  const std::u16string tail(200, u't');
  EXPECT_EQ(ShortenForLog(head + tail), u"..." + tail);
  EXPECT_EQ(ShortenForLog(head + tail).size(), 203u);
  EXPECT_EQ(ShortenForLog(tail), tail);
  // The limit applies to the text without the dots, so 201 characters become 203, longer than
  // before.
  EXPECT_EQ(ShortenForLog(u"h" + tail), u"..." + tail);
  EXPECT_EQ(ShortenForLog(u""), u"");
}

class LogLevelTest : public DebugLogTest {};

TEST_F(LogLevelTest, ConfiguredLevelIsClampedWithoutTheVariable) {
  // Unsets the variable, so that a value in the environment of the test run cannot decide the
  // level.
  ScopedEnvironmentVariable unset("CRATEVIEW_DEBUG", std::nullopt);
  // Values outside 0 to 9 move to the nearer end: 12 gives 9 and -3 gives 0.
  const struct {
    int configured;
    int expected;
  } cases[] = {{4, 4}, {0, 0}, {9, 9}, {12, 9}, {-3, 0}};
  for (const auto& c : cases) {
    SetLogLevelFromConfig(c.configured);
    EXPECT_EQ(effectiveLogLevel, c.expected) << c.configured;
  }
  EXPECT_TRUE(Lines().empty());
}

TEST_F(LogLevelTest, ConfiguredLevelFourWritesFourButNotFive) {
  ScopedEnvironmentVariable unset("CRATEVIEW_DEBUG", std::nullopt);
  SetLogLevelFromConfig(4);
  LogMessage(4, u"kept");
  LogMessage(5, u"dropped");
  EXPECT_EQ(Messages(), (std::vector<std::u16string>{u"kept"}));
}

TEST_F(LogLevelTest, VariableOverridesWhenItIsASmallWholeNumber) {
  // The variable wins if it holds one number from 0 to 9, with blanks, a tab or a sign allowed, in
  // at most 31 characters. Otherwise the configured level stays: "10" is rejected, not clamped to
  // 9 as a configured 12 would be. The announcement appears only if the new level is 3 or more, so
  // "2" stays silent.
  const struct {
    const char* label;
    std::string value;
    int configured;
    int expected;
    bool announced;
  } cases[] = {
      {"blanks around", " 7 ", 0, 7, true},
      {"tab and plus sign", "\t+5", 1, 5, true},
      {"zero silences the file's 9", "0", 9, 0, false},
      {"minus zero", "-0", 9, 0, false},
      {"lowering to 2 writes nothing", "2", 9, 2, false},
      {"3 announces itself", "3", 0, 3, true},
      {"31 characters", std::string(30, ' ') + "6", 1, 6, true},
      {"letters after the number", "7x", 1, 1, false},
      {"above 9", "10", 1, 1, false},
      {"negative", "-1", 4, 4, false},
      {"empty", "", 4, 4, false},
      {"no digits", "+", 4, 4, false},
      {"blanks only", "   ", 4, 4, false},
      {"32 characters", std::string(31, ' ') + "6", 1, 1, false},
      {"40 characters", std::string(39, ' ') + "6", 1, 1, false},
      {"huge number", "99999999999999999999", 1, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScopedEnvironmentVariable variable("CRATEVIEW_DEBUG", c.value);
    // Lines of earlier cases are still held, so each case checks only the growth.
    const std::size_t before = Lines().size();
    SetLogLevelFromConfig(c.configured);
    EXPECT_EQ(effectiveLogLevel, c.expected);
    const auto messages = Messages();
    if (c.announced) {
      ASSERT_EQ(messages.size(), before + 1);
      // One digit is enough, because an accepted level is at most 9.
      EXPECT_EQ(messages.back(), u"debug level " + std::u16string(1, char16_t(u'0' + c.expected)) +
                                     u" from CRATEVIEW_DEBUG");
    } else {
      EXPECT_EQ(messages.size(), before);
    }
  }
}

// Stop requests log without waiting for the initialisation that sets the
// level. Nothing orders the two threads here, so the ThreadSanitizer build
// reports any unsynchronised access to the level.
TEST_F(LogLevelTest, LevelMayBeReadWhileInitialisationSetsIt) {
  ScopedEnvironmentVariable unset("CRATEVIEW_DEBUG", std::nullopt);
  std::atomic<bool> done{false};
  std::thread reader([&done] {
    while (!done) LogMessage(9, u"reader");
  });
  // The last round has i = 1999, which is odd, so the level ends at 0 however the threads
  // interleave.
  for (int i = 0; i < 2000; ++i) SetLogLevelFromConfig(i % 2 == 0 ? 9 : 0);
  // Has to come before the join, because the reader loops until it sees this.
  done = true;
  reader.join();
  EXPECT_EQ(effectiveLogLevel, 0);
  // The reader may never have met level 9, so no messages at all is fine too.
  for (const std::u16string& message : Messages()) EXPECT_EQ(message, u"reader");
}

}  // namespace
}  // namespace crateview
