// The parts of a value request that need no archive: the file check, the
// placeholder, full-text pieces and the choice of a configured value.
#include "host/value_request.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/config.h"
#include "host/content_plugin.h"
#include "test_support/platform_temp_dir.h"

namespace crateview {
namespace {

std::u16string ReadWide(const std::vector<unsigned char>& buffer) {
  std::u16string text;
  for (std::size_t i = 0; i + 1 < buffer.size(); i += 2) {
    // The bytes are copied because the buffer is not declared as wide characters. The loop ends at
    // a zero or before an incomplete last character.
    char16_t c;
    std::memcpy(&c, buffer.data() + i, sizeof(c));
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

TEST(WritePlaceholder, WideCallWritesWhatFits) {
  struct Case {
    int size;
    std::u16string expected;
    bool zeroWritten;
  };
  // The text has 11 characters and needs 24 bytes with its zero. In 23 bytes there are 11 whole
  // characters, so one dot is lost, and 10 bytes leave room for four letters. Sizes 2 and 3 hold
  // just the zero, and below 2 nothing is written.
  const std::vector<Case> cases = {
      {10, u"Scan", true},
      {24, u"Scanning...", true},
      {100, u"Scanning...", true},
      {23, u"Scanning..", true},
      {2, u"", true},
      {3, u"", true},
      {1, u"", false},
      {0, u"", false},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> buffer(128, 0xAB);
    // The result is kFtDelayed even when no text fits, so the host still learns that the value
    // comes later.
    EXPECT_EQ(WritePlaceholder(buffer.data(), c.size, true), kFtDelayed) << c.size;
    if (c.zeroWritten) {
      EXPECT_EQ(ReadWide(buffer), c.expected) << c.size;
      // This is the byte right after the closing zero. It must keep its pattern, which means the
      // rest of the buffer is not padded.
      EXPECT_EQ(buffer[c.expected.size() * 2 + 2], 0xAB) << c.size;
    } else {
      EXPECT_EQ(buffer[0], 0xAB) << c.size;
    }
  }
  EXPECT_EQ(WritePlaceholder(nullptr, 100, true), kFtDelayed);
}

TEST(WritePlaceholder, AnsiCallCutsInBytes) {
  std::vector<char> buffer(64, 'x');
  EXPECT_EQ(WritePlaceholder(buffer.data(), 64, false), kFtDelayed);
  EXPECT_STREQ(buffer.data(), "Scanning...");
  // Five bytes hold four letters and the zero, where the wide call needs ten for the same text.
  EXPECT_EQ(WritePlaceholder(buffer.data(), 5, false), kFtDelayed);
  EXPECT_STREQ(buffer.data(), "Scan");
  EXPECT_EQ(WritePlaceholder(nullptr, 5, false), kFtDelayed);
}

// The running alphabet makes a piece from a wrong place differ from the expected one, unless it is
// off by a multiple of 26.
std::u16string LongText(std::size_t length) {
  std::u16string text;
  for (std::size_t i = 0; i < length; ++i) text.push_back(static_cast<char16_t>(u'a' + i % 26));
  return text;
}

TEST(RenderFullTextChunk, WidePiecesFollowTheByteOffset) {
  const std::u16string text = LongText(2500);
  struct Case {
    int unit;
    int size;
    int result;
    std::size_t start, count;
  };
  // The unit is an offset in bytes, two for each character. A size of 2048 holds 1023 characters
  // and the zero, so the next piece starts at 2046. Offset 4092 is character 2046 and leaves 454
  // of the 2500. An odd offset is rounded down: 4999 gives character 2499. Offsets from 5000 on
  // are past the text, and a negative one is refused. Size 3 has room only for the zero and gives
  // no piece.
  const std::vector<Case> cases = {
      {0, 2048, kFtFullTextW, 0, 1023},
      {2046, 2048, kFtFullTextW, 1023, 1023},
      {4092, 2048, kFtFullTextW, 2046, 454},
      {4999, 2048, kFtFullTextW, 2499, 1},
      {5000, 2048, kFtFieldEmpty, 0, 0},
      {9000, 2048, kFtFieldEmpty, 0, 0},
      {3, 2048, kFtFullTextW, 1, 1023},
      {0, 4, kFtFullTextW, 0, 1},
      {0, 5, kFtFullTextW, 0, 1},
      {0, 3, kFtFieldEmpty, 0, 0},
      {-1, 2048, kFtFieldEmpty, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> buffer(4096, 0xAB);
    EXPECT_EQ(RenderFullTextChunk(text, c.unit, c.size, buffer.data(), true), c.result)
        << "unit " << c.unit << " size " << c.size;
    if (c.result == kFtFullTextW) {
      EXPECT_EQ(ReadWide(buffer), text.substr(c.start, c.count)) << c.unit;
    } else {
      EXPECT_EQ(buffer[0], 0xAB) << c.unit;
    }
  }
}

TEST(RenderFullTextChunk, ReadingPieceByPieceGivesTheWholeText) {
  for (bool wide : {true, false}) {
    const std::u16string text = LongText(5000);
    std::u16string joined;
    int unit = 0;
    std::vector<unsigned char> buffer(300);
    int pieces = 0;
    for (;;) {
      const int result = RenderFullTextChunk(text, unit, 300, buffer.data(), wide);
      if (result == kFtFieldEmpty) break;
      ASSERT_EQ(result, wide ? kFtFullTextW : kFtFullText);
      std::u16string piece;
      if (wide) {
        piece = ReadWide(buffer);
        // The offset advances by the text alone. Counting the closing zero as well would skip a
        // character at each piece.
        unit += static_cast<int>(piece.size() * 2);
      } else {
        const std::string bytes(reinterpret_cast<const char*>(buffer.data()));
        piece.assign(bytes.begin(), bytes.end());
        unit += static_cast<int>(bytes.size());
      }
      joined += piece;
      // Stops the test if the offset ever fails to advance, since the loop itself ends only on an
      // empty field.
      ASSERT_LT(++pieces, 100);
    }
    EXPECT_EQ(joined, text) << wide;
    // A wide piece of 300 bytes holds 149 characters and an ANSI piece 299, so 5000 characters
    // take 34 and 17 pieces.
    EXPECT_EQ(pieces, wide ? 34 : 17);
  }
}

TEST(RenderFullTextChunk, AnsiOffsetsCountConvertedBytes) {
  // Windows-1252 holds U+00E9 in one byte, and U+4E2D not at all ('?').
  const std::u16string text = u"\u00e9t\u00e9 \u4e2d\nnext line";
  struct Case {
    int unit;
    int size;
    int result;
    std::string expected;
  };
  // Converted, the text is 15 bytes long, one for each character. Offset 3 therefore starts at the
  // space, 14 is the last letter and 15 is the end. One byte of room holds only the zero and gives
  // an empty field.
  const std::vector<Case> cases = {
      {0, 64, kFtFullText, "\xe9t\xe9 ?\nnext line"},
      {0, 4, kFtFullText, "\xe9t\xe9"},
      {3, 4, kFtFullText, " ?\n"},
      {14, 64, kFtFullText, "e"},
      {15, 64, kFtFieldEmpty, ""},
      {0, 2, kFtFullText, "\xe9"},
      {0, 1, kFtFieldEmpty, ""},
  };
  for (const Case& c : cases) {
    std::vector<char> buffer(64, 'x');
    EXPECT_EQ(RenderFullTextChunk(text, c.unit, c.size, buffer.data(), false), c.result)
        << c.unit << "/" << c.size;
    if (c.result == kFtFullText) {
      EXPECT_STREQ(buffer.data(), c.expected.c_str());
    }
  }
  std::vector<char> buffer(8, 'x');
  EXPECT_EQ(RenderFullTextChunk(u"", 0, 8, buffer.data(), false), kFtFieldEmpty);
  EXPECT_EQ(RenderFullTextChunk(u"", 0, 8, buffer.data(), true), kFtFieldEmpty);
}

TEST(SelectConfigValue, PicksTheColumnsElementOrNothing) {
  ScanResult scan;
  FieldValue rule;
  rule.SetInteger(5);
  FieldValue extract;
  extract.text = u"Main";
  extract.hasValue = true;
  // The first rule has no value and the second has 5, so index 1 shows that the element is chosen
  // by position.
  scan.ruleValues = {FieldValue(), rule};
  scan.extractValues = {extract};

  FieldDef field;
  field.source = FieldSource::kRule;
  field.configIndex = 1;
  EXPECT_EQ(SelectConfigValue(field, scan).intValue, 5);
  // Index 2 is one past the last rule. Like -1 it must give an empty value and not read outside
  // the list.
  field.configIndex = 2;
  EXPECT_FALSE(SelectConfigValue(field, scan).hasValue);
  field.configIndex = -1;
  EXPECT_FALSE(SelectConfigValue(field, scan).hasValue);
  field.source = FieldSource::kExtract;
  field.configIndex = 0;
  EXPECT_EQ(SelectConfigValue(field, scan).text, u"Main");
  // Index 0 would be valid in both lists, but a built-in column takes its value from neither.
  field.source = FieldSource::kBuiltIn;
  EXPECT_FALSE(SelectConfigValue(field, scan).hasValue);
  // A failed scan carries no values at all.
  field.source = FieldSource::kRule;
  EXPECT_FALSE(SelectConfigValue(field, ScanResult()).hasValue);
}

TEST(GetFileIdentity, TellsFilesDirectoriesAndMissingPathsApart) {
  test::TempDir dir;
  const std::u16string file = dir.WriteFile(u"Some.ZIP", std::string(1234, 'z'));
  FileIdentity identity;
  std::u16string lower;
  ASSERT_EQ(GetFileIdentity(file, &identity, &lower), FileCheck::kFile);
  EXPECT_EQ(identity.fileSize, 1234u);
  // The exact write time depends on when the test runs, so it is only checked to be set.
  EXPECT_NE(identity.lastWriteTime, 0u);
  // Only the end is compared, because the temporary folder's own path is not known here.
  EXPECT_EQ(lower.substr(lower.size() - 8), u"some.zip");

  // A directory gets its own result, so callers can tell it from a path that cannot be read.
  EXPECT_EQ(GetFileIdentity(dir.path().u16string(), &identity, &lower), FileCheck::kDirectory);
  EXPECT_EQ(GetFileIdentity(dir.FilePath(u"missing.zip"), &identity, &lower),
            FileCheck::kUnreadable);
}

}  // namespace
}  // namespace crateview
