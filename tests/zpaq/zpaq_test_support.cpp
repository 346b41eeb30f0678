// Helpers of the ZPAQ reader's tests.
#include "zpaq/zpaq_test_support.h"

#include <libzpaq.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace crateview::zpaqtest {
namespace {

// Locator tag and block signature that libzpaq's findBlock looks for.
const char kBlockTag[] = "\x37\x6B\x53\x74\xA0\x31\x83\xD3\x8C\xB2\x28\xB0\xD3zPQ";
// libzpaq demands at least one component in a level 1 block; stored blocks have none and so need
// level 2.
constexpr int kLevel = 2;
constexpr int kZpaqlType = 1;
constexpr char kSegmentStart = 1;
constexpr char kEndOfBlock = '\xFF';
// The byte that closes a segment also tells whether 20 checksum bytes follow it.
constexpr char kSegmentEndNoChecksum = '\xFE';
constexpr char kSegmentEndChecksum = '\xFD';

// Puts the most significant byte first, the reverse of LittleEndian: 258 becomes 00 00 01 02.
std::string BigEndian32(std::uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (24 - 8 * i));
  return bytes;
}

std::string Digits(std::uint64_t value, int width) {
  std::string text = std::to_string(value);
  // Digits(7, 10) gives "0000000007". A number longer than the width is kept whole, not cut, and
  // would shift the fields after it in a journal name.
  if (static_cast<int>(text.size()) < width) text.insert(0, width - text.size(), '0');
  return text;
}

}  // namespace

std::string StoredBlock(const std::vector<Segment>& segments, int hashBits,
                        const std::string& postProcessor, int postBits) {
  // Drops the literal's closing zero, which would otherwise stand where the level byte belongs.
  std::string block(kBlockTag, sizeof kBlockTag - 1);
  block += static_cast<char>(kLevel);
  block += static_cast<char>(kZpaqlType);
  // hsize 7: hh hm ph pm n (no components), end of COMP, empty HCOMP and its end.
  block += std::string("\x07\x00", 2);
  block += static_cast<char>(hashBits);
  block += '\0';                         // hm
  block += static_cast<char>(postBits);  // ph
  block += static_cast<char>(postBits);  // pm
  // These are n, the end of COMP and the end of HCOMP, which complete the 7 bytes declared.
  block += std::string(3, '\0');
  bool first = true;
  for (const Segment& segment : segments) {
    block += kSegmentStart;
    block += segment.name;
    block += '\0';
    block += segment.comment;
    block += '\0';
    block += '\0';  // reserved
    // Stored data runs in chunks with a 4-byte big-endian length. The first
    // segment of a block starts with the post-processor: 0 for none, or 1,
    // the program's size (2 bytes, little-endian) and the program.
    std::string data = segment.content;
    // Goes in front of the content before the chunk is measured, so the chunk length includes it.
    if (first && postProcessor.empty()) data.insert(0, 1, '\0');
    if (first && !postProcessor.empty()) {
      // A program of 300 bytes starts with 01 2C 01.
      data.insert(0, "\x01" + LittleEndian(postProcessor.size(), 2) + postProcessor);
    }
    // A zero length ends the data, so an empty later segment writes no chunk and goes straight to
    // the end mark. The first segment has at least its post-processor byte.
    if (!data.empty()) block += BigEndian32(static_cast<std::uint32_t>(data.size())) + data;
    block += BigEndian32(0);
    if (segment.checksum) {
      block += kSegmentEndChecksum;
      // A fixed fill, not a hash of the content.
      block += std::string(20, '\x5A');
    } else {
      block += kSegmentEndNoChecksum;
    }
    first = false;
  }
  block += kEndOfBlock;
  return block;
}

namespace {

class StringSink : public libzpaq::Writer {
 public:
  void put(int c) override { bytes += static_cast<char>(c); }
  std::string bytes;
};

// Holds a reference, so the string must outlive the source. The cast to unsigned char returns byte
// 0xFF as 255, distinct from the -1 that marks the end.
class StringSource : public libzpaq::Reader {
 public:
  explicit StringSource(const std::string& bytes) : bytes_(bytes) {}
  int get() override {
    return position_ < bytes_.size() ? static_cast<unsigned char>(bytes_[position_++]) : -1;
  }

 private:
  const std::string& bytes_;
  std::size_t position_ = 0;
};

// COMP and HCOMP as libzpaq reads them: the size of the rest (2 bytes), hh
// hm ph pm n, one CONST component (type 1, its prediction 128: p = 1/2),
// end of COMP, the program and its end.
std::string ConstantModelHeader(const std::string& model, int hashBits, int memoryBits) {
  std::string rest;
  rest += static_cast<char>(hashBits);
  rest += static_cast<char>(memoryBits);
  rest += std::string("\0\0\x01\x01\x80\0", 6);
  rest += model;
  rest += '\0';
  // The size leaves out its own 2 bytes: a model of 3 bytes gives 2 + 6 + 3 + 1 = 12.
  return LittleEndian(rest.size(), 2) + rest;
}

}  // namespace

std::string ModeledBlock(const std::vector<Segment>& segments, const std::string& model,
                         int hashBits, int memoryBits) {
  // Made with a program of the same length that halts at once, then given
  // `model`: a constant prediction codes the same bytes whatever H holds.
  std::string quick = model;
  if (!quick.empty()) quick[0] = '\x38';  // halt
  const std::string header = ConstantModelHeader(quick, hashBits, memoryBits);
  StringSink out;
  libzpaq::Compressor compressor;
  compressor.setOutput(&out);
  compressor.writeTag();
  // libzpaq takes the length from the first two bytes, so zeros inside the header do not cut it
  // short.
  compressor.startBlock(header.c_str());
  for (const Segment& segment : segments) {
    compressor.startSegment(segment.name.c_str(), segment.comment.c_str());
    StringSource in(segment.content);
    compressor.setInput(&in);
    compressor.compress(-1);
    // The temporary string lives until the call has returned, so its pointer stays valid
    // throughout; null means no checksum.
    compressor.endSegment(segment.checksum ? std::string(20, '\x5A').c_str() : nullptr);
  }
  compressor.endBlock();
  // Both headers have the same length, so the swap shifts no coded byte. An empty result tells the
  // caller that the header was not found in the output.
  const std::size_t at = out.bytes.find(header);
  if (at == std::string::npos) return std::string();
  out.bytes.replace(at, header.size(), ConstantModelHeader(model, hashBits, memoryBits));
  return out.bytes;
}

std::string JournalName(std::int64_t date, char kind, std::uint32_t number) {
  return "jDC" + Digits(static_cast<std::uint64_t>(date), 14) + kind + Digits(number, 10);
}

std::string JournalComment(std::uint64_t declaredSize) {
  return std::to_string(declaredSize) + " jDC\x01";
}

Segment JournalSegment(std::int64_t date, char kind, std::uint32_t number, std::string content) {
  Segment segment;
  segment.name = JournalName(date, kind, number);
  // Reads the size before the next line moves the content away.
  segment.comment = JournalComment(content.size());
  segment.content = std::move(content);
  return segment;
}

std::string IndexRecord(std::uint64_t date, const std::string& name, const std::string& attributes,
                        const std::vector<std::uint32_t>& fragments) {
  // The zero is added as a char; as a string literal it would add nothing. For "a" with two
  // fragments and no attributes the record has 8 + 2 + 4 + 4 + 8 = 26 bytes.
  std::string record = LittleEndian(date, 8) + name + '\0';
  record += LittleEndian(attributes.size(), 4) + attributes;
  record += LittleEndian(fragments.size(), 4);
  for (std::uint32_t fragment : fragments) record += LittleEndian(fragment, 4);
  return record;
}

// The zero date marks the deletion, and nothing follows the name: "a" takes 10 bytes.
std::string DeletionRecord(const std::string& name) { return LittleEndian(0, 8) + name + '\0'; }

std::string FragmentTable(const std::vector<std::uint32_t>& sizes) {
  // Four leading bytes, then 20 bytes of fill and a 4-byte size for each fragment, so one fragment
  // makes 28 bytes.
  std::string table = LittleEndian(0, 4);
  for (std::uint32_t size : sizes) table += std::string(20, '\x11') + LittleEndian(size, 4);
  return table;
}

std::string UpdateBytes(const Update& update) {
  std::string data;
  for (std::uint32_t size : update.fragmentSizes) data += std::string(size, 'x');
  // Built first because the 'c' segment, written ahead of it, holds its length in bytes, by which
  // a reader can skip it. Without fragment data there is no such block and the length is 0.
  const std::string dataBlock =
      data.empty() ? std::string()
                   : StoredBlock({JournalSegment(update.date, 'd', update.firstFragment, data)});
  std::string bytes = StoredBlock(
      {JournalSegment(update.date, 'c', update.firstFragment, LittleEndian(dataBlock.size(), 8))});
  bytes += dataBlock;
  bytes += StoredBlock(
      {JournalSegment(update.date, 'h', update.firstFragment, FragmentTable(update.fragmentSizes)),
       JournalSegment(update.date, 'i', 1, update.index)});
  return bytes;
}

std::optional<std::filesystem::path> ToolFixtureDir() {
  if (const char* named = std::getenv("CRATEVIEW_ZPAQ_FIXTURES")) {
    const std::filesystem::path dir(named);
    // A named directory without the marker file gives no fixtures; the script is not tried in its
    // place.
    if (std::filesystem::exists(dir / ".complete")) return dir;
    return std::nullopt;
  }
#ifdef _WIN32
  return std::nullopt;
#else
  // Made once per test program, removed when it ends.
  static std::unique_ptr<TempDir> made;
  // Remembers a failed attempt too, so later calls do not run the script again.
  static bool tried = false;
  if (!tried) {
    tried = true;
    const std::filesystem::path script =
        std::filesystem::path(__FILE__).parent_path() / "make_fixtures.sh";
    if (std::filesystem::exists(script)) {
      auto dir = std::make_unique<TempDir>();
      const std::string command = "sh '" + script.string() + "' '" +
                                  (dir->path() / "fixtures").string() + "' >/dev/null 2>&1";
      // On failure `dir` keeps ownership and is destroyed at the end of this block, leaving `made`
      // null.
      if (std::system(command.c_str()) == 0) made = std::move(dir);
    }
  }
  if (!made) return std::nullopt;
  return made->path() / "fixtures";
#endif
}

std::vector<ToolLine> ReadToolListing(const std::filesystem::path& listFile) {
  // "- " date(19) " " size(12) " " attributes(5) " " name
  constexpr std::size_t kDate = 2, kSize = 22, kName = 41;
  std::vector<ToolLine> lines;
  std::ifstream in(listFile, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Also guarantees that the fixed columns exist and the name has at least one character, so the
    // substr calls below stay in range.
    if (line.size() <= kName || line.compare(0, 2, "- ") != 0) continue;
    ToolLine parsed;
    parsed.date = line.substr(kDate, 19);
    // A date column of blanks becomes an empty string.
    if (parsed.date.find_first_not_of(' ') == std::string::npos) parsed.date.clear();
    // Cutting out the 12 columns keeps neighbouring text out of the number; strtoull skips the
    // padding blanks.
    parsed.size = std::strtoull(line.substr(kSize, 12).c_str(), nullptr, 10);
    parsed.name = line.substr(kName);
    lines.push_back(std::move(parsed));
  }
  return lines;
}

}  // namespace crateview::zpaqtest
