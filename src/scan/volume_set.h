// Multi-volume sets: which files make up the set a file belongs to, found by
// the volumes' names and confirmed by what the volumes record, and the
// joined bytes that the readers then read as one archive. Any thread; a
// lookup reads file attributes and the first bytes of a volume or two.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/byte_source.h"

namespace crateview {

enum class VolumeNaming {
  kNone,       // not a volume of a set
  kRarParts,   // NAME.partN.rar (the first may be NAME.part1.exe)
  kRarOld,     // NAME.rar, NAME.r00, NAME.r01, ...
  kNumbered,   // NAME.EXT.001, NAME.EXT.002, ... (7-Zip and byte splits)
  kZipSplit,   // NAME.z01, NAME.z02, ..., NAME.zip (the last)
  kZpaqParts,  // NAME001.zpaq, NAME002.zpaq, ...
};

struct VolumeFile {
  std::u16string path;
  bool present = false;
  std::uint64_t size = 0;           // bytes, when present
  std::uint64_t lastWriteTime = 0;  // file time, when present
};

struct VolumeSet {
  VolumeNaming naming = VolumeNaming::kNone;
  // Volumes 1 to N in order; a volume the names skip is not present.
  std::vector<VolumeFile> volumes;
  std::size_t requested = 0;  // index of the file asked about
  std::size_t opener = 0;     // index of the volume that opens the set
  // The last volume listed is missing and more may follow it: a first
  // volume found alone whose headers say that others belong to it.
  bool openEnded = false;

  bool IsSet() const { return naming != VolumeNaming::kNone; }
  // Index of the first volume that is not present, or volumes.size().
  std::size_t FirstMissing() const;
  bool FirstVolumeMissing() const { return !volumes.empty() && !volumes.front().present; }
  // The bytes of the present volumes before the first missing one.
  std::uint64_t JoinedSize() const;
};

// Volume numbers past this are not taken for volumes.
constexpr std::uint64_t kMaxVolumeNumber = 99999;

// The set `path` belongs to: kNone for a file whose name is no volume's,
// for a set of which only this file is present (a lone "report.001"), and
// for one whose first volume says it is no volume.
// `readAloneHeaders` false skips the one read a first volume found alone
// costs (its headers may still say that more volumes belong to it), for a
// caller that knows the file said no such thing before.
VolumeSet FindVolumeSet(const std::u16string& path, bool readAloneHeaders = true);

// The "Volume" column of volume `index`: "3 of 8", "3 of 8, first volume
// missing", or "1 of 2 or more".
std::u16string VolumePlaceText(const VolumeSet& set, std::size_t index);

// What is wrong with the set, if anything: "volume 4 of 8 (movie.part04.rar)
// is missing" or "the first volume (movie.part01.rar) is missing"; empty for a
// set whose every volume is present.
std::u16string MissingVolumeText(const VolumeSet& set);

// The volume that holds byte `offset` of the joined bytes: "volume 3 of 8
// (movie.part03.rar)"; empty past the present volumes before the first
// missing one.
std::u16string VolumeAtText(const VolumeSet& set, std::uint64_t offset);

// Whether the file of `volume` is (or is not) there as it was when the set
// was found: present or missing alike, of the same size and time.
bool LooksAsFound(const VolumeFile& volume);

// "volume 2 of 8 (movie.part02.rar) changed while the set was read" for the
// first present volume whose size or time is no longer as found; empty when
// none changed.
std::u16string ChangedVolumeText(const VolumeSet& set);

// The name of the archive the set holds, for the rules and extracts that
// look at an archive's extension: "movie.rar" for "movie.part01.rar" ...,
// "backup.7z" for "backup.7z.001" ..., "photos.zip", "arc.zpaq" (folder
// kept).
std::u16string SetArchivePath(const VolumeSet& set);

// Whether a file by the name of the volume after the set's last is there (a
// set that has grown).
bool NextNamePresent(const VolumeSet& set);

// The present volumes before the first missing one, as one file.
bool OpenJoinedVolumes(const VolumeSet& set, OpenedFile* file);

}  // namespace crateview
