// libarchive's format codes as archive_format() reports them: the family in
// the bits of kFormatFamilyMask, the variant in the low 16 bits. The values
// are libarchive's ARCHIVE_FORMAT_* numbers, written out because the library
// is loaded at run time and none of its headers is included.
#pragma once

namespace crateview {

constexpr int kFormatFamilyMask = 0xFF0000;

// Families: archive_format() & kFormatFamilyMask.
constexpr int kFormatFamilyCpio = 0x10000;
constexpr int kFormatFamilyShar = 0x20000;
constexpr int kFormatFamilyTar = 0x30000;
constexpr int kFormatFamilyIso9660 = 0x40000;
constexpr int kFormatFamilyZip = 0x50000;
constexpr int kFormatFamilyEmpty = 0x60000;
constexpr int kFormatFamilyAr = 0x70000;
constexpr int kFormatFamilyMtree = 0x80000;
constexpr int kFormatFamilyRaw = 0x90000;
constexpr int kFormatFamilyXar = 0xA0000;
constexpr int kFormatFamilyLha = 0xB0000;
constexpr int kFormatFamilyCab = 0xC0000;
constexpr int kFormatFamilyRar = 0xD0000;
constexpr int kFormatFamily7Zip = 0xE0000;
constexpr int kFormatFamilyWarc = 0xF0000;
constexpr int kFormatFamilyRar5 = 0x100000;

// Variants whose names matter to the readers.
constexpr int kFormatTarPaxInterchange = 0x30002;
constexpr int kFormatTarPaxRestricted = 0x30003;
constexpr int kFormatIso9660Plain = 0x40000;  // no Rock Ridge

}  // namespace crateview
