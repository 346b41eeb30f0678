// Builds RAR 4 archives byte by byte for tests: signature, blocks with
// correct header CRCs, file headers with names in each encoding.
#pragma once

#include <cstdint>
#include <string>

namespace crateview::testing {

struct Rar4File {
  std::string nameField;  // bytes of the name field as stored
  std::uint16_t flags = 0;
  std::uint64_t packSize = 0;  // data bytes announced
  std::uint64_t unpSize = 0;
  std::uint8_t hostOS = 2;  // 2 = Windows, 3 = Unix
  std::uint32_t attributes = 0x20;
  std::uint32_t dosTime = 0;
  std::string extra;      // salt and extended-time bytes, as stored after the name
  std::string data;       // data bytes when set; otherwise packSize bytes of 'x'
  bool writeData = true;  // append packSize bytes of data after the header
};

// A stored file of `size` bytes ('x' unless `data` is set later).
Rar4File SizedFile(const std::string& name, std::uint64_t size, std::uint32_t dosTime);

// A stored file holding `content`, with its sizes and data CRC filled in, so
// that libarchive reads it back without error.
Rar4File StoredFile(const std::string& name, const std::string& content, std::uint32_t dosTime);

class Rar4Writer {
 public:
  Rar4Writer& Signature();
  Rar4Writer& MainHeader();
  Rar4Writer& File(const Rar4File& file);
  Rar4Writer& SubBlock(std::uint8_t type, std::uint32_t dataSize, std::size_t headerSize = 11);
  Rar4Writer& End(std::uint16_t flags = 0);
  // A block with any type, flags and body; the CRC is computed.
  Rar4Writer& Block(std::uint8_t type, std::uint16_t flags, const std::string& body);
  Rar4Writer& Raw(const std::string& bytes);
  // Flips a bit of the last header's stored CRC.
  Rar4Writer& CorruptLastCrc();
  const std::string& Bytes() const { return bytes_; }

 private:
  std::string bytes_;
  std::size_t lastHeader_ = 0;
};

std::uint32_t DosDateTime(unsigned year, unsigned month, unsigned day, unsigned hour,
                          unsigned minute, unsigned second);

}  // namespace crateview::testing
