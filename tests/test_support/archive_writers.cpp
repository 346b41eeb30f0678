// Byte-by-byte archive writers for tests.
#include "test_support/archive_writers.h"

#include <cstdio>

#include "base/crc32.h"
#include "test_support/byte_order.h"

namespace crateview::test {

namespace {

// MS-DOS date and time of a Unix time, read as UTC.
void DosDateTime(std::int64_t unixTime, std::uint16_t* date, std::uint16_t* time) {
  // Division truncates toward zero, so the day and the seconds of the day come out right for times
  // from 1970 on. kFixtureTime gives day 18690 and 18367 seconds, which is 05:06:07.
  std::int64_t days = unixTime / 86400;
  std::int64_t rest = unixTime % 86400;
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  days += 719468;
  const std::int64_t era = days / 146097;
  const std::int64_t doe = days - era * 146097;
  // Years here start on 1 March, so the leap day falls at the end and month lengths follow one
  // formula. For kFixtureTime doe is 7673, yoe 21, doy 3 and mp 0, giving 4 March 2021.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t year = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so they belong to the next civil year. The
  // packed date counts from 1980 in seven bits, and the packed time keeps two-second steps: 7
  // seconds is stored as 3 and reads back as 6.
  if (month <= 2) ++year;
  *date = static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
  *time = static_cast<std::uint16_t>(((rest / 3600) << 11) | (((rest / 60) % 60) << 5) |
                                     ((rest % 60) / 2));
}

struct ZipItem {
  std::string name;
  std::string stored;  // bytes as they stand in the archive
  std::uint32_t size = 0;
  std::uint32_t crc = 0;
  std::uint16_t method = 0;
  bool isDir = false;
  std::int64_t mtime = kFixtureTime;
};

// Writes each local header and its data straight to `out` while collecting the matching central
// records in `central`, which follows once all entries are placed. Sizes, counts and offsets go
// into 16-bit and 32-bit fields without Zip64 records, so the archive must fit those.
std::string BuildZip(const std::vector<ZipItem>& items) {
  constexpr std::uint16_t kUtf8Names = 0x0800;
  std::string out;
  std::string central;
  for (const ZipItem& item : items) {
    std::uint16_t date = 0, time = 0;
    DosDateTime(item.mtime, &date, &time);
    std::string extra;
    Put16(extra, 0x5455);  // extended timestamp: modification time only
    // The payload is five bytes: one flag byte and the four-byte time. The same field goes into
    // both the local and the central record.
    Put16(extra, 5);
    extra.push_back(1);
    Put32(extra, static_cast<std::uint32_t>(item.mtime));
    const std::uint16_t needed = item.method == 8 ? 20 : 10;
    // Taken before the local header is appended, because the central record must point at the
    // header's first byte.
    const std::uint32_t offset = static_cast<std::uint32_t>(out.size());

    Put32(out, 0x04034b50);
    Put16(out, needed);
    Put16(out, kUtf8Names);
    Put16(out, item.method);
    Put16(out, time);
    Put16(out, date);
    Put32(out, item.crc);
    Put32(out, static_cast<std::uint32_t>(item.stored.size()));
    Put32(out, item.size);
    Put16(out, static_cast<std::uint32_t>(item.name.size()));
    Put16(out, static_cast<std::uint32_t>(extra.size()));
    out += item.name;
    out += extra;
    out += item.stored;

    const std::uint32_t mode = item.isDir ? 040755 : 0100644;
    Put32(central, 0x02014b50);
    Put16(central, (3 << 8) | 20);  // made by a Unix archiver
    Put16(central, needed);
    Put16(central, kUtf8Names);
    Put16(central, item.method);
    Put16(central, time);
    Put16(central, date);
    Put32(central, item.crc);
    Put32(central, static_cast<std::uint32_t>(item.stored.size()));
    Put32(central, item.size);
    Put16(central, static_cast<std::uint32_t>(item.name.size()));
    Put16(central, static_cast<std::uint32_t>(extra.size()));
    Put16(central, 0);  // comment
    Put16(central, 0);  // disk
    Put16(central, 0);  // internal attributes
    // The Unix mode sits in the high half and the MS-DOS directory bit in the low half: a
    // directory gets 0x41ED0010, a file 0x81A40000.
    Put32(central, (mode << 16) | (item.isDir ? 0x10 : 0));
    Put32(central, offset);
    central += item.name;
    central += extra;
  }
  // Must be read before `central` is appended, or it would point at the directory's end.
  const std::uint32_t centralOffset = static_cast<std::uint32_t>(out.size());
  out += central;
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<std::uint32_t>(items.size()));
  Put16(out, static_cast<std::uint32_t>(items.size()));
  Put32(out, static_cast<std::uint32_t>(central.size()));
  Put32(out, centralOffset);
  Put16(out, 0);
  return out;
}

// Fills digits from the right with leading zeros, so 0644 in width 8 becomes "0000644" and a NUL.
// Higher digits that do not fit are dropped.
void PutOctal(std::string& block, std::size_t offset, std::size_t width, std::uint64_t value) {
  // width - 1 digits and a terminating NUL.
  for (std::size_t i = width - 1; i-- > 0;) {
    block[offset + i] = static_cast<char>('0' + (value & 7));
    value >>= 3;
  }
  block[offset + width - 1] = '\0';
}

// Pads by the total length of `out`, not by the last piece, so alignment counts from the archive's
// start. An aligned string is left unchanged.
void PadTo(std::string& out, std::size_t multiple) {
  while (out.size() % multiple != 0) out.push_back('\0');
}

void PutHex8(std::string& out, std::uint32_t value) {
  char buffer[9];
  std::snprintf(buffer, sizeof(buffer), "%08X", value);
  out.append(buffer, 8);
}

// The header is 110 bytes: the magic and 13 fields of eight hex digits. The name size counts the
// NUL, so "ab" ends at byte 113 and is padded to 116 before the data.
void CpioRecord(std::string& out, const std::string& name, std::uint32_t mode, std::uint32_t mtime,
                const std::string& data, std::uint32_t ino) {
  out += "070701";
  const std::uint32_t fields[13] = {ino,
                                    mode,
                                    0,
                                    0,
                                    1,
                                    mtime,
                                    static_cast<std::uint32_t>(data.size()),
                                    0,
                                    0,
                                    0,
                                    0,
                                    static_cast<std::uint32_t>(name.size() + 1),
                                    0};
  for (std::uint32_t f : fields) PutHex8(out, f);
  out += name;
  out.push_back('\0');
  PadTo(out, 4);
  out += data;
  PadTo(out, 4);
}

}  // namespace

std::string MakeStoredZip(const std::vector<FixtureEntry>& entries) {
  std::vector<ZipItem> items;
  for (const FixtureEntry& e : entries) {
    ZipItem item;
    item.name = e.name;
    item.stored = e.data;
    item.size = static_cast<std::uint32_t>(e.data.size());
    // Raw deflate data is not decoded here, so its CRC stays 0 and its size is that of the
    // compressed bytes.
    item.crc = e.rawDeflate ? 0 : Crc32(e.data.data(), e.data.size());
    item.method = e.rawDeflate ? 8 : 0;
    item.isDir = e.isDir;
    item.mtime = e.mtime;
    items.push_back(std::move(item));
  }
  return BuildZip(items);
}

std::string MakeUstar(const std::vector<FixtureEntry>& entries) {
  constexpr std::size_t kBlock = 512;
  std::string out;
  for (const FixtureEntry& e : entries) {
    std::string header(kBlock, '\0');
    // Replaces exactly as many bytes as it copies, which keeps the header at 512 bytes; a longer
    // name is cut at 100.
    header.replace(0, e.name.size() < 100 ? e.name.size() : 100, e.name, 0, 100);
    PutOctal(header, 100, 8, e.isDir ? 0755 : 0644);
    PutOctal(header, 108, 8, 0);
    PutOctal(header, 116, 8, 0);
    PutOctal(header, 124, 12, e.isDir ? 0 : e.data.size());
    PutOctal(header, 136, 12, static_cast<std::uint64_t>(e.mtime));
    // The checksum is summed with its own field read as eight spaces, so this must precede the
    // sum, and every other field must already be set.
    header.replace(148, 8, 8, ' ');
    header[156] = e.isDir ? '5' : '0';
    header.replace(257, 6, "ustar\0", 6);
    header.replace(263, 2, "00");
    unsigned sum = 0;
    for (unsigned char c : header) sum += c;
    // Six digits and a NUL, then a space in the eighth byte.
    PutOctal(header, 148, 7, sum);
    header[155] = ' ';
    out += header;
    if (!e.isDir) {
      out += e.data;
      PadTo(out, kBlock);
    }
  }
  // Two zero blocks mark the end, and the whole is filled to a multiple of 10240 bytes, so an
  // empty list still gives 10240.
  out.append(2 * kBlock, '\0');
  PadTo(out, 20 * kBlock);
  return out;
}

std::string MakeCpioNewc(const std::vector<FixtureEntry>& entries) {
  std::string out;
  std::uint32_t ino = 1;
  for (const FixtureEntry& e : entries) {
    CpioRecord(out, e.name, e.isDir ? 040755 : 0100644, static_cast<std::uint32_t>(e.mtime),
               e.isDir ? std::string() : e.data, ino++);
  }
  // The reader stops at this name, so it must come last, after the entries numbered from 1.
  CpioRecord(out, "TRAILER!!!", 0, 0, std::string(), 0);
  PadTo(out, 512);
  return out;
}

std::string MakeGzip(const std::string& data) {
  std::string out = {'\x1f', '\x8b', '\x08', '\0'};
  Put32(out, static_cast<std::uint32_t>(kFixtureTime));
  out.push_back('\0');    // extra flags
  out.push_back('\x03');  // Unix
  std::size_t offset = 0;
  // Runs at least once, so empty data still gets a final block of length 0. 70000 bytes become
  // blocks of 65535 and 4465, the first figure being the most a 16-bit length can hold.
  do {
    const std::size_t chunk = data.size() - offset < 65535 ? data.size() - offset : 65535;
    const bool last = offset + chunk == data.size();
    out.push_back(last ? '\x01' : '\0');  // BFINAL, BTYPE 00 (stored)
    Put16(out, static_cast<std::uint32_t>(chunk));
    // A stored block repeats its length as a one's complement, which decoders check.
    Put16(out, static_cast<std::uint32_t>(~chunk & 0xFFFF));
    out.append(data, offset, chunk);
    offset += chunk;
  } while (offset < data.size());
  Put32(out, Crc32(data.data(), data.size()));
  Put32(out, static_cast<std::uint32_t>(data.size()));
  return out;
}

}  // namespace crateview::test
