// Helpers of the ZPAQ reader's tests: ZPAQ streams built byte by byte (stored
// blocks, no model), the archives made by the zpaq tool (make_fixtures.sh) and
// the parsing of its `zpaq list` output.
// Used by the test thread; the stop tests call nothing here from other threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_support/byte_order.h"
#include "test_support/platform_temp_dir.h"

namespace crateview::zpaqtest {

using test::TempDir;

// ---- streams built byte by byte -------------------------------------------

struct Segment {
  std::string name;
  std::string comment;
  std::string content;
  bool checksum = false;  // writes a (never verified) SHA-1 trailer
};

// One block with the locator tag and a model without components, so every
// segment's content is stored as it is. libzpaq estimates the block's memory
// from `hashBits` as about 2^(hashBits + 2) bytes. A non-empty
// `postProcessor` is a ZPAQL program that libzpaq runs on every byte of the
// block's content (none by default), with 2^postBits elements in each of its
// H and M arrays.
std::string StoredBlock(const std::vector<Segment>& segments, int hashBits = 0,
                        const std::string& postProcessor = "", int postBits = 0);

// One block with the locator tag whose model is a single constant
// prediction: libzpaq arithmetic-codes the segments' contents with it, and
// runs the ZPAQL program `model` (HCOMP) after every byte it decodes, with
// 2^hashBits elements in H and 2^memoryBits in M. The coded bytes do not
// depend on the program, so a program that never halts still makes a block
// (it never runs while the block is made).
std::string ModeledBlock(const std::vector<Segment>& segments, const std::string& model,
                         int hashBits = 0, int memoryBits = 0);

// "jDC" + 14-digit date + kind + 10-digit number.
std::string JournalName(std::int64_t date, char kind, std::uint32_t number);
// Declared size in decimal, a blank and "jDC\x01".
std::string JournalComment(std::uint64_t declaredSize);
// A journal segment whose comment declares exactly the content's size.
Segment JournalSegment(std::int64_t date, char kind, std::uint32_t number, std::string content);

using test::LittleEndian;
// i segment records.
std::string IndexRecord(std::uint64_t date, const std::string& name, const std::string& attributes,
                        const std::vector<std::uint32_t>& fragments);
std::string DeletionRecord(const std::string& name);
// h segment content: 4 bytes, then per fragment 20 bytes and the size.
std::string FragmentTable(const std::vector<std::uint32_t>& sizes);

// One update as the archiver writes it: a c block giving the size of the d
// block that follows, a d block holding the new fragments (filled with 'x'),
// and a block with the h and i segments.
struct Update {
  std::int64_t date = 0;
  std::uint32_t firstFragment = 1;
  std::vector<std::uint32_t> fragmentSizes;
  std::string index;  // i segment content
};
std::string UpdateBytes(const Update& update);

// ---- archives made by the zpaq tool -----------------------------------------

// Folder holding the archives of make_fixtures.sh: the one named by
// CRATEVIEW_ZPAQ_FIXTURES, else (not on Windows) one made on first use.
// Empty when neither is available.
std::optional<std::filesystem::path> ToolFixtureDir();

struct ToolLine {
  std::string date;  // "YYYY-MM-DD HH:MM:SS", blank for a deletion (-all)
  std::uint64_t size = 0;
  std::string name;  // as stored (UTF-8)
};
// The "- " lines of a `zpaq list` output file, in their order.
std::vector<ToolLine> ReadToolListing(const std::filesystem::path& listFile);

}  // namespace crateview::zpaqtest
