/*
 * Assembles a RAR 4 archive in one growing string, in the order of the calls. Headers pass through
 * Block, which adds the size and CRC; File and SubBlock then append the data that follows their
 * header. The order of blocks is not checked, so a test can also build archives that break the
 * format. Block records where its header starts, and CorruptLastCrc relies on that position.
 */
#include "test_support/rar4_writer.h"

#include "base/crc32.h"
#include "test_support/byte_order.h"

namespace crateview::testing {

using test::Put16;
using test::Put32;

// The length is given because the last byte is zero, where a plain C string would end.
Rar4Writer& Rar4Writer::Signature() { return Raw(std::string("Rar!\x1A\x07\x00", 7)); }

Rar4Writer& Rar4Writer::MainHeader() { return Block(0x73, 0, std::string(6, '\0')); }

Rar4Writer& Rar4Writer::Block(std::uint8_t type, std::uint16_t flags, const std::string& body) {
  std::string header;
  // Holds the place of the CRC, which covers all bytes after these two and so is filled in last.
  Put16(header, 0);
  header.push_back(static_cast<char>(type));
  Put16(header, flags);
  // The 7 bytes are CRC (2), type (1), flags (2) and this size (2). The field has 16 bits, so a
  // body may hold at most 65528 bytes.
  Put16(header, static_cast<std::uint32_t>(7 + body.size()));
  header += body;
  const auto* data = reinterpret_cast<const std::uint8_t*>(header.data());
  const std::uint32_t crc = Crc32(data + 2, header.size() - 2);
  header[0] = static_cast<char>(crc & 0xFF);
  header[1] = static_cast<char>((crc >> 8) & 0xFF);
  lastHeader_ = bytes_.size();
  bytes_ += header;
  return *this;
}

Rar4Writer& Rar4Writer::File(const Rar4File& f) {
  std::string data;
  if (f.writeData) {
    // Given data is not compared with packSize, so a test can announce one size and store another.
    data = f.data.empty() ? std::string(static_cast<std::size_t>(f.packSize), 'x') : f.data;
  }
  std::string body;
  Put32(body, static_cast<std::uint32_t>(f.packSize));
  Put32(body, static_cast<std::uint32_t>(f.unpSize));
  body.push_back(static_cast<char>(f.hostOS));
  Put32(body, f.writeData ? Crc32(reinterpret_cast<const std::uint8_t*>(data.data()), data.size())
                          : 0);  // data CRC, checked by libarchive only
  Put32(body, f.dosTime);
  body.push_back(29);    // version needed
  body.push_back(0x30);  // method: store
  Put16(body, static_cast<std::uint32_t>(f.nameField.size()));
  Put32(body, f.attributes);
  // With this flag the upper halves of both sizes stand before the name: a packSize of 0x100000005
  // is stored as 5 above and 1 here.
  if (f.flags & 0x0100) {
    Put32(body, static_cast<std::uint32_t>(f.packSize >> 32));
    Put32(body, static_cast<std::uint32_t>(f.unpSize >> 32));
  }
  body += f.nameField;
  body += f.extra;
  Block(0x74, f.flags, body);
  if (f.writeData) bytes_ += data;
  return *this;
}

Rar4Writer& Rar4Writer::SubBlock(std::uint8_t type, std::uint32_t dataSize,
                                 std::size_t headerSize) {
  std::string body;
  Put32(body, dataSize);
  // The default headerSize of 11 is the 7 fixed bytes plus the 4 of dataSize, so nothing is
  // padded; a smaller value would cut into dataSize.
  body.resize(headerSize - 7, '\0');
  Block(type, 0, body);
  bytes_ += std::string(dataSize, 'd');
  return *this;
}

Rar4Writer& Rar4Writer::End(std::uint16_t flags) { return Block(0x7B, flags, std::string()); }

Rar4Writer& Rar4Writer::Raw(const std::string& bytes) {
  bytes_ += bytes;
  return *this;
}

Rar4Writer& Rar4Writer::CorruptLastCrc() {
  // Needs an earlier Block call. A second call on the same header restores the correct CRC.
  bytes_[lastHeader_] = static_cast<char>(bytes_[lastHeader_] ^ 0x01);
  return *this;
}

Rar4File SizedFile(const std::string& name, std::uint64_t size, std::uint32_t dosTime) {
  Rar4File f;
  f.nameField = name;
  f.packSize = size;
  f.unpSize = size;
  f.dosTime = dosTime;
  return f;
}

Rar4File StoredFile(const std::string& name, const std::string& content, std::uint32_t dosTime) {
  Rar4File f = SizedFile(name, content.size(), dosTime);
  f.data = content;
  return f;
}

std::uint32_t DosDateTime(unsigned year, unsigned month, unsigned day, unsigned hour,
                          unsigned minute, unsigned second) {
  // Years count from 1980 and seconds are halved, so 59 is stored as 29 and reads back as 58.
  return ((year - 1980) << 25) | (month << 21) | (day << 16) | (hour << 11) | (minute << 5) |
         (second / 2);
}

}  // namespace crateview::testing
