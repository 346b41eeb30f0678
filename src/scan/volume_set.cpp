// Finding a set's volumes by their names, and the first bytes that confirm
// them.
#include "scan/volume_set.h"

#include <array>
#include <cstring>
#include <utility>

#include "base/byte_order.h"
#include "base/crc32.h"
#include "base/decimal_text.h"
#include "config/text_norm.h"
#include "libarchive/rar5_end.h"
#include "libarchive/zip_end_record.h"
#include "model/volume_source.h"
#include "platform/platform.h"

namespace crateview {

namespace {

// After the last volume found, this many numbers in a row are looked for
// before the set is taken to end: a set with a few volumes missing in the
// middle still shows how many it has.
constexpr std::uint64_t kGapWindow = 16;

char16_t AsciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? c + (u'a' - u'A') : c; }

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// `text`[0, end) ends with `tail`, A-Z compared without case.
bool EndsWithNoCase(const std::u16string& text, std::size_t end, const char16_t* tail) {
  const std::size_t length = std::char_traits<char16_t>::length(tail);
  return end >= length && EqualsIgnoreCaseAscii(text.substr(end - length, length), tail);
}

bool IsUpper(char16_t c) { return c >= u'A' && c <= u'Z'; }

// `number` in decimal, zero-padded to `width` digits.
std::u16string Padded(std::uint64_t number, std::size_t width) {
  std::u16string digits = DecimalText(number);
  if (digits.size() < width) digits.insert(0, width - digits.size(), u'0');
  return digits;
}

// Where the digits before `end` in `text` begin (end when there are none).
std::size_t DigitsBefore(const std::u16string& text, std::size_t end) {
  std::size_t start = end;
  while (start > 0 && IsDigit(text[start - 1])) --start;
  return start;
}

bool ParseNumber(const std::u16string& text, std::size_t start, std::size_t end,
                 std::uint64_t* number) {
  if (start == end || end - start > 9) return false;
  std::uint64_t value = 0;
  for (std::size_t i = start; i < end; ++i) value = value * 10 + (text[i] - u'0');
  *number = value;
  return true;
}

// A name taken apart: the volume numbered k is stem + number + suffix, in
// the naming's own way.
struct VolumeName {
  VolumeNaming naming = VolumeNaming::kNone;
  std::u16string stem;    // folder and name up to the number
  std::u16string suffix;  // after the number, as spelled
  std::size_t width = 0;  // digits of the number
  std::uint64_t number = 0;  // of the file asked about, from 1
  bool upper = false;        // the extension is spelled in capitals
};

VolumeName ParseVolumeName(const std::u16string& path) {
  VolumeName name;
  std::size_t base = path.find_last_of(u"/\\");
  base = base == std::u16string::npos ? 0 : base + 1;
  const std::size_t end = path.size();
  if (end - base < 3) return name;
  std::uint64_t number = 0;

  // NAME.partN.rar and NAME.part1.exe
  for (const char16_t* extension : {u".rar", u".exe"}) {
    if (!EndsWithNoCase(path, end, extension)) continue;
    const std::size_t digitsEnd = end - 4;
    const std::size_t digits = DigitsBefore(path, digitsEnd);
    if (digits > base && EndsWithNoCase(path, digits, u".part") &&
        ParseNumber(path, digits, digitsEnd, &number) && number >= 1 &&
        (extension[1] == u'r' || number == 1)) {
      name.naming = VolumeNaming::kRarParts;
      name.stem = path.substr(0, digits);
      name.suffix = path.substr(digitsEnd);
      name.width = digitsEnd - digits;
      name.number = number;
      name.upper = IsUpper(path[end - 3]);
      return name;
    }
  }
  // NAME.rar with NAME.r00 ...: the .rar is volume 1, .r00 volume 2, and
  // after .r99 come .s00 and on.
  if (EndsWithNoCase(path, end, u".rar") && end - 4 > base) {
    name.naming = VolumeNaming::kRarOld;
    name.stem = path.substr(0, end - 4);
    name.number = 1;
    name.upper = IsUpper(path[end - 3]);
    return name;
  }
  if (end - base >= 5 && path[end - 4] == u'.' && AsciiLower(path[end - 3]) >= u'r' &&
      AsciiLower(path[end - 3]) <= u'z' && IsDigit(path[end - 2]) && IsDigit(path[end - 1])) {
    const char16_t letter = AsciiLower(path[end - 3]);
    ParseNumber(path, end - 2, end, &number);
    name.upper = IsUpper(path[end - 3]);
    name.stem = path.substr(0, end - 4);
    if (letter == u'z') {
      if (number == 0) return VolumeName();
      name.naming = VolumeNaming::kZipSplit;
      name.number = number;
      name.width = 2;
    } else {
      name.naming = VolumeNaming::kRarOld;
      name.number = static_cast<std::uint64_t>(letter - u'r') * 100 + number + 2;
    }
    return name;
  }
  // NAME.z100 and on (a zip split of more than 99 volumes).
  {
    const std::size_t digits = DigitsBefore(path, end);
    if (digits + 3 <= end && digits >= base + 3 && path[digits - 2] == u'.' &&
        AsciiLower(path[digits - 1]) == u'z' && ParseNumber(path, digits, end, &number) &&
        number >= 100) {
      name.naming = VolumeNaming::kZipSplit;
      name.stem = path.substr(0, digits - 2);
      name.upper = IsUpper(path[digits - 1]);
      name.number = number;
      name.width = 2;
      return name;
    }
  }
  // NAME.zip: the last volume of a zip split, when NAME.z01 is there.
  if (EndsWithNoCase(path, end, u".zip") && end - 4 > base) {
    name.naming = VolumeNaming::kZipSplit;
    name.stem = path.substr(0, end - 4);
    name.upper = IsUpper(path[end - 3]);
    name.number = 0;  // the last: known once the others are counted
    name.width = 2;
    return name;
  }
  // NAME001.zpaq
  if (EndsWithNoCase(path, end, u".zpaq")) {
    const std::size_t digitsEnd = end - 5;
    const std::size_t digits = DigitsBefore(path, digitsEnd);
    if (digits < digitsEnd && ParseNumber(path, digits, digitsEnd, &number) && number >= 1) {
      name.naming = VolumeNaming::kZpaqParts;
      name.stem = path.substr(0, digits);
      name.suffix = path.substr(digitsEnd);
      name.width = digitsEnd - digits;
      name.number = number;
      return name;
    }
    return name;
  }
  // NAME.EXT.001 (three digits or more, after a dot, with a name before).
  {
    const std::size_t digits = DigitsBefore(path, end);
    if (end - digits >= 3 && digits >= base + 2 && path[digits - 1] == u'.' &&
        ParseNumber(path, digits, end, &number) && number >= 1) {
      name.naming = VolumeNaming::kNumbered;
      name.stem = path.substr(0, digits);
      name.width = end - digits;
      name.number = number;
      return name;
    }
  }
  return name;
}

// The path of volume `k` (from 1) of the set `name` belongs to; for a zip
// split, `last` is the number of the .zip.
std::u16string VolumePath(const VolumeName& name, std::uint64_t k, std::uint64_t last = 0) {
  switch (name.naming) {
    case VolumeNaming::kNone:
      break;
    case VolumeNaming::kRarParts:
      return name.stem + Padded(k, name.width) +
             (k == 1 || !EndsWithNoCase(name.suffix, name.suffix.size(), u".exe")
                  ? name.suffix
                  : std::u16string(name.upper ? u".RAR" : u".rar"));
    case VolumeNaming::kRarOld: {
      if (k == 1) return name.stem + (name.upper ? u".RAR" : u".rar");
      const std::uint64_t n = k - 2;
      std::u16string tail = u".";
      tail += static_cast<char16_t>((name.upper ? u'R' : u'r') + n / 100);
      tail += Padded(n % 100, 2);
      return name.stem + tail;
    }
    case VolumeNaming::kNumbered:
      return name.stem + Padded(k, name.width);
    case VolumeNaming::kZipSplit:
      if (k == last) return name.stem + (name.upper ? u".ZIP" : u".zip");
      return name.stem + (name.upper ? u".Z" : u".z") + Padded(k, 2);
    case VolumeNaming::kZpaqParts:
      return name.stem + Padded(k, name.width) + name.suffix;
  }
  return std::u16string();
}

VolumeFile Look(std::u16string path) {
  VolumeFile file;
  file.path = std::move(path);
  platform::FileAttributes attributes;
  if (platform::GetFileAttributes(file.path, &attributes) && !attributes.isDirectory) {
    file.present = true;
    file.size = attributes.size;
    file.lastWriteTime = attributes.lastWriteTime;
  }
  return file;
}

// `size` bytes of the file at `path` from `offset`; fewer when it is shorter
// or cannot be read.
std::size_t ReadFileAt(const std::u16string& path, std::uint64_t offset, unsigned char* buffer,
                       std::size_t size) {
  FileByteSource file;
  return file.Open(path) ? ReadAt(file, offset, buffer, size) : 0;
}

enum class RarVolumeHeader { kNotRar, kNotVolume, kVolume };

// What a RAR file's main header says: a volume of a set or a whole archive.
RarVolumeHeader ReadRarVolumeFlag(const std::u16string& path) {
  static const unsigned char kRar4[] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
  static const unsigned char kRar5[] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
  std::array<unsigned char, 64> head{};
  const std::size_t got = ReadFileAt(path, 0, head.data(), head.size());
  if (got >= sizeof(kRar5) && std::memcmp(head.data(), kRar5, sizeof(kRar5)) == 0) {
    // CRC-32, header size, type 1 (main), header flags, the optional extra
    // and data sizes, then the archive flags (0x0001: a volume).
    std::size_t at = sizeof(kRar5) + 4;
    std::uint64_t headerSize = 0, type = 0, flags = 0, skip = 0, archiveFlags = 0;
    if (!ReadRar5Number(head.data(), got, &at, &headerSize) ||
        !ReadRar5Number(head.data(), got, &at, &type) || type != 1 ||
        !ReadRar5Number(head.data(), got, &at, &flags) ||
        ((flags & 0x01) != 0 && !ReadRar5Number(head.data(), got, &at, &skip)) ||
        ((flags & 0x02) != 0 && !ReadRar5Number(head.data(), got, &at, &skip)) ||
        !ReadRar5Number(head.data(), got, &at, &archiveFlags)) {
      return RarVolumeHeader::kNotRar;
    }
    return (archiveFlags & 0x0001) != 0 ? RarVolumeHeader::kVolume : RarVolumeHeader::kNotVolume;
  }
  // RAR 4: the main header (type 0x73) follows the marker; its flag 0x0001
  // marks a volume.
  if (got >= sizeof(kRar4) + 7 && std::memcmp(head.data(), kRar4, sizeof(kRar4)) == 0 &&
      head[sizeof(kRar4) + 2] == 0x73) {
    const unsigned flags = head[sizeof(kRar4) + 3] | (head[sizeof(kRar4) + 4] << 8);
    return (flags & 0x0001) != 0 ? RarVolumeHeader::kVolume : RarVolumeHeader::kNotVolume;
  }
  return RarVolumeHeader::kNotRar;
}

// The first volume of a zip split starts with the split signature (or, from
// some writers, the spanning marker or straight with a local header).
bool StartsLikeZipSplit(const std::u16string& path) {
  unsigned char head[4] = {};
  if (ReadFileAt(path, 0, head, sizeof(head)) != sizeof(head)) return false;
  if (head[0] != 'P' || head[1] != 'K') return false;
  return (head[2] == 0x07 && head[3] == 0x08) || (head[2] == 0x30 && head[3] == 0x30) ||
         (head[2] == 0x03 && head[3] == 0x04);
}

// The disk number in the end record of the zip at `path` (0 when there is
// none): a split's .zip is its last disk.
std::uint64_t ZipEndDisk(const std::u16string& path) {
  FileByteSource file;
  if (!file.Open(path)) return 0;
  const ZipEndRecord end = FindZipEndRecord(file, /*lastIfNoneEnds=*/true);
  if (end.search != ZipEndRecord::Search::kFound) return 0;
  return Le16(end.bytes + kZipEndDisk);
}

// Whether a first volume found alone records that other volumes belong to
// it: a RAR volume's main header, a 7-Zip start header placing the next
// header past the file's end. Only names that say "volume" are read: a .rar
// or .zip alone is the common whole archive, and is read as one.
bool SaysMoreVolumesFollow(const VolumeName& name, const VolumeFile& self) {
  switch (name.naming) {
    case VolumeNaming::kRarParts:
      return ReadRarVolumeFlag(self.path) == RarVolumeHeader::kVolume;
    case VolumeNaming::kNumbered: {
      static const unsigned char k7z[] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
      constexpr std::uint64_t kStartHeaderSize = 32;
      unsigned char head[kStartHeaderSize] = {};
      if (ReadFileAt(self.path, 0, head, sizeof(head)) != sizeof(head) ||
          std::memcmp(head, k7z, sizeof(k7z)) != 0) {
        return false;
      }
      const std::uint64_t offset = Le64(head + 12);
      const std::uint64_t size = Le64(head + 20);
      return offset < (1ull << 62) && size < (1ull << 62) &&
             kStartHeaderSize + offset + size > self.size;
    }
    default:
      return false;
  }
}

// Whether the last volume of a RAR set says that another follows: the end
// block (RAR 4, flag 0x0001) or end header (RAR 5, end flag 0x0001) that
// closes it, found in its last bytes by its own CRC (padding may follow).
bool RarEndSaysMoreFollow(const VolumeFile& volume) {
  constexpr std::size_t kTail = 1024;
  std::array<unsigned char, kTail> tail{};
  const std::size_t got = ReadFileAt(volume.path, volume.size > kTail ? volume.size - kTail : 0,
                                     tail.data(), tail.size());
  const auto onlyZeros = [&](std::size_t from) {
    for (std::size_t i = from; i < got; ++i) {
      if (tail[i] != 0) return false;
    }
    return true;
  };
  // The last candidate that checks out, scanning back from the end.
  for (std::size_t at = got >= 7 ? got - 7 : 0; at + 7 <= got; --at) {
    // RAR 4: CRC-16, type 0x7B, flags, size; the CRC covers type onwards.
    const std::size_t size4 = Le16(&tail[at + 5]);
    if (tail[at + 2] == 0x7B && size4 >= 7 && at + size4 <= got && onlyZeros(at + size4) &&
        (Crc32(&tail[at + 2], size4 - 2) & 0xFFFF) == Le16(&tail[at])) {
      return (Le16(&tail[at + 3]) & 0x0001) != 0;
    }
    // RAR 5: CRC-32, header size, type 5, flags, end flags; the CRC covers
    // the size onwards.
    std::size_t pos = at + 4;
    std::uint64_t headerSize = 0, type = 0, flags = 0, endFlags = 0;
    if (ReadRar5Number(tail.data(), got, &pos, &headerSize) && headerSize > 0 && headerSize < 64) {
      const std::size_t fields = pos;
      const std::size_t end = fields + static_cast<std::size_t>(headerSize);
      if (end <= got && ReadRar5Number(tail.data(), end, &pos, &type) && type == 5 &&
          ReadRar5Number(tail.data(), end, &pos, &flags) && ReadRar5Number(tail.data(), end, &pos, &endFlags) &&
          onlyZeros(end) && Crc32(&tail[at + 4], end - at - 4) == Le32(&tail[at])) {
        return (endFlags & 0x0001) != 0;
      }
    }
    if (at == 0) break;
  }
  return false;
}

// Whether what the volumes record confirms the set the names make.
bool ConfirmedByHeaders(const VolumeSet& set) {
  const std::size_t present = [&set] {
    std::size_t count = 0;
    for (const VolumeFile& volume : set.volumes) count += volume.present ? 1 : 0;
    return count;
  }();
  switch (set.naming) {
    case VolumeNaming::kNone:
      return false;
    case VolumeNaming::kRarParts:
    case VolumeNaming::kRarOld: {
      // The first present volume that is no self-extractor speaks for the set.
      for (const VolumeFile& volume : set.volumes) {
        if (!volume.present) continue;
        if (EndsWithNoCase(volume.path, volume.path.size(), u".exe")) continue;
        return ReadRarVolumeFlag(volume.path) == RarVolumeHeader::kVolume;
      }
      return false;
    }
    case VolumeNaming::kZipSplit:
      if (present < 2) return false;
      return !set.volumes.front().present || StartsLikeZipSplit(set.volumes.front().path);
    case VolumeNaming::kNumbered:
    case VolumeNaming::kZpaqParts:
      return present >= 2;
  }
  return false;
}

}  // namespace

std::size_t VolumeSet::FirstMissing() const {
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    if (!volumes[i].present) return i;
  }
  return volumes.size();
}

std::uint64_t VolumeSet::JoinedSize() const {
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < FirstMissing(); ++i) total += volumes[i].size;
  return total;
}

VolumeSet FindVolumeSet(const std::u16string& path, bool readAloneHeaders) {
  VolumeSet set;
  const VolumeName name = ParseVolumeName(path);
  if (name.naming == VolumeNaming::kNone || name.number > kMaxVolumeNumber) return set;
  set.naming = name.naming;
  // A first volume (or a zip split's .zip) with neither a second nor a third
  // is read as it is (two looks for every .rar, .zip or .001 that is no
  // set), unless its own headers say that more volumes belong to it.
  bool lone = false;
  if (name.naming == VolumeNaming::kZipSplit) {
    lone = name.number == 0 && !Look(VolumePath(name, 1)).present;
  } else if (name.number == 1) {
    lone = !Look(VolumePath(name, 2)).present && !Look(VolumePath(name, 3)).present;
  }
  if (lone) {
    const VolumeFile self = Look(path);
    if (!readAloneHeaders || !self.present || !SaysMoreVolumesFollow(name, self)) {
      return VolumeSet();
    }
    // Alone, but not all: the next volume is missing.
    set.volumes = {self, Look(VolumePath(name, 2))};
    set.openEnded = true;
    return set;
  }

  if (name.naming == VolumeNaming::kZipSplit) {
    // NAME.z01 ... NAME.zNN, then NAME.zip as the last.
    std::uint64_t lastSplit = 0;
    for (std::uint64_t k = 1; k <= kMaxVolumeNumber && k <= lastSplit + kGapWindow; ++k) {
      VolumeFile file = Look(VolumePath(name, k));
      if (file.present) lastSplit = k;
      set.volumes.push_back(std::move(file));
    }
    if (name.number > lastSplit) return VolumeSet();
    // The .zip's end record numbers its own disk: the volumes before it,
    // missing ones too.
    const std::uint64_t disk = ZipEndDisk(VolumePath(name, 0, 0));
    // A claim far past the volumes found is not taken up: no look at
    // thousands of names an end record may make up.
    if (disk > lastSplit && disk <= lastSplit + kGapWindow) lastSplit = disk;
    set.volumes.resize(static_cast<std::size_t>(lastSplit));
    for (std::uint64_t k = 1; k <= lastSplit; ++k) {
      if (set.volumes[k - 1].path.empty()) set.volumes[k - 1] = Look(VolumePath(name, k));
    }
    if (lastSplit == 0) return VolumeSet();
    set.volumes.push_back(Look(VolumePath(name, lastSplit + 1, lastSplit + 1)));
    set.opener = set.volumes.size() - 1;
    set.requested = name.number == 0 ? set.opener : static_cast<std::size_t>(name.number - 1);
  } else {
    // Looked for from the first on, up to kGapWindow past the last found: a
    // file numbered further out than that is no volume of a set the names
    // show (a lone "x.part50000.rar" costs a few looks, not fifty thousand).
    std::uint64_t last = 0;
    for (std::uint64_t k = 1; k <= kMaxVolumeNumber && (k <= last + kGapWindow); ++k) {
      VolumeFile file = Look(VolumePath(name, k));
      if (!file.present && k == 1 && name.naming == VolumeNaming::kRarParts &&
          name.width >= 1) {
        // A self-extracting first volume.
        VolumeFile exe = Look(name.stem + Padded(1, name.width) + (name.upper ? u".EXE" : u".exe"));
        if (exe.present) file = std::move(exe);
      }
      if (file.present && k > last) last = k;
      set.volumes.push_back(std::move(file));
    }
    if (name.number > last) return VolumeSet();
    set.volumes.resize(static_cast<std::size_t>(last));
    set.requested = static_cast<std::size_t>(name.number - 1);
    set.opener = 0;
  }
  if (!ConfirmedByHeaders(set)) return VolumeSet();
  // A RAR set whose last volumes are all missing: the last one present says
  // that another follows.
  if ((set.naming == VolumeNaming::kRarParts || set.naming == VolumeNaming::kRarOld) &&
      set.FirstMissing() == set.volumes.size() && RarEndSaysMoreFollow(set.volumes.back())) {
    set.volumes.push_back(Look(VolumePath(name, set.volumes.size() + 1)));
    set.openEnded = true;
  }
  return set;
}

std::u16string VolumePlaceText(const VolumeSet& set, std::size_t index) {
  if (!set.IsSet()) return std::u16string();
  std::u16string text = DecimalText(index + 1) + u" of " + DecimalText(set.volumes.size());
  if (set.openEnded) text += u" or more";
  if (set.FirstVolumeMissing()) text += u", first volume missing";
  return text;
}

namespace {

std::u16string FileName(const std::u16string& path) {
  const std::size_t base = path.find_last_of(u"/\\");
  return base == std::u16string::npos ? path : path.substr(base + 1);
}

}  // namespace

std::u16string MissingVolumeText(const VolumeSet& set) {
  const std::size_t missing = set.FirstMissing();
  if (!set.IsSet() || missing == set.volumes.size()) return std::u16string();
  const std::u16string name = FileName(set.volumes[missing].path);
  if (missing == 0) return u"the first volume (" + name + u") is missing";
  return u"volume " + DecimalText(missing + 1) +
         (set.openEnded ? std::u16string() : u" of " + DecimalText(set.volumes.size())) + u" (" +
         name + u") is missing";
}

std::u16string VolumeAtText(const VolumeSet& set, std::uint64_t offset) {
  if (!set.IsSet()) return std::u16string();
  std::uint64_t start = 0;
  for (std::size_t i = 0; i < set.FirstMissing(); ++i) {
    const VolumeFile& volume = set.volumes[i];
    if (offset - start < volume.size) {
      return u"volume " + DecimalText(i + 1) +
             (set.openEnded ? std::u16string() : u" of " + DecimalText(set.volumes.size())) +
             u" (" + FileName(volume.path) + u")";
    }
    start += volume.size;
  }
  return std::u16string();
}

bool LooksAsFound(const VolumeFile& volume) {
  const VolumeFile now = Look(volume.path);
  return now.present == volume.present &&
         (!now.present ||
          (now.size == volume.size && now.lastWriteTime == volume.lastWriteTime));
}

std::u16string ChangedVolumeText(const VolumeSet& set) {
  for (std::size_t i = 0; i < set.volumes.size(); ++i) {
    const VolumeFile& volume = set.volumes[i];
    if (!volume.present || LooksAsFound(volume)) continue;
    return u"volume " + DecimalText(i + 1) + u" of " + DecimalText(set.volumes.size()) + u" (" +
           FileName(volume.path) + u") changed while the set was read";
  }
  return std::u16string();
}

std::u16string SetArchivePath(const VolumeSet& set) {
  if (set.volumes.empty()) return std::u16string();
  const std::u16string& opener = set.volumes[set.opener].path;
  const VolumeName name = ParseVolumeName(opener);
  switch (name.naming) {
    case VolumeNaming::kNone:
      break;
    case VolumeNaming::kRarParts:
      // "NAME.part" + number + ".rar"
      return name.stem.substr(0, name.stem.size() - 5) + (name.upper ? u".RAR" : u".rar");
    case VolumeNaming::kRarOld:
      return name.stem + (name.upper ? u".RAR" : u".rar");
    case VolumeNaming::kNumbered:
      return name.stem.substr(0, name.stem.size() - 1);
    case VolumeNaming::kZipSplit:
      return name.stem + (name.upper ? u".ZIP" : u".zip");
    case VolumeNaming::kZpaqParts:
      return name.stem + name.suffix;
  }
  return opener;
}

bool NextNamePresent(const VolumeSet& set) {
  // A zip split's .zip ends it, whatever follows.
  if (set.naming == VolumeNaming::kZipSplit || set.volumes.empty()) return false;
  const VolumeName name = ParseVolumeName(set.volumes.back().path);
  if (name.naming != set.naming) return false;
  return Look(VolumePath(name, set.volumes.size() + 1)).present;
}

bool OpenJoinedVolumes(const VolumeSet& set, OpenedFile* file) {
  std::vector<VolumeSource::Volume> volumes;
  const std::size_t missing = set.FirstMissing();
  volumes.reserve(missing);
  for (std::size_t i = 0; i < missing; ++i) {
    volumes.push_back({set.volumes[i].path, set.volumes[i].size});
  }
  if (volumes.empty()) return false;
  return file->Open(std::make_unique<VolumeSource>(std::move(volumes)));
}

}  // namespace crateview
