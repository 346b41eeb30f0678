// What the bound libarchive checks of RAR 4 entries stored uncompressed,
// measured rather than assumed: the library this project builds compares
// their CRC-32 (cmake/libarchive/01-rar-stored-crc.patch), the system's
// libarchive 3.6.2 that stands in without it does not, and the archive test
// computes the CRC-32 itself only where the library does not. Any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace crateview {

// True when the bound library reports a RAR 4 entry stored uncompressed whose
// data does not match the CRC-32 in its header as it does a compressed one:
// a failed read at the end of the data. Measured the first time any thread
// asks after the library was bound (the others wait), by reading
// Rar4StoredCrcProbeArchive from memory; a new LoadArchiveLibrary measures
// again. False while no library is bound, and for a library that does not
// read the probe archive as expected (the test then compares the CRC-32
// itself, which is never wrong, only slower).
bool LibraryComparesRar4StoredCrc();

// The probe archive, built byte by byte: a RAR 4 archive of two files, each
// holding the same few bytes stored uncompressed (method 0x30). The first
// file's header holds the CRC-32 of that data; the second one's holds it with
// one bit changed. Every header CRC is right.
std::vector<unsigned char> Rar4StoredCrcProbeArchive();

}  // namespace crateview
