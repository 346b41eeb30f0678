#!/bin/sh
# crateview's changes to libarchive: the patch files of this folder, applied
# in the order of their names to a libarchive source tree unpacked from the
# pinned Debian source package (scripts/libarchive-source). Both library
# builds, scripts/build-archive-dll and scripts/build-libarchive-native, run
# it on a fresh copy before they configure.
# Usage: apply.sh SOURCE_DIR   applies every patch to SOURCE_DIR, in place
#        apply.sh --list       prints "patch NAME SHA256" for each patch, in
#                              order: the builds put these lines into their
#                              cache keys, so a changed patch set builds anew
#
# Every hunk must change exactly one place, so that a different libarchive
# fails the build instead of building unchecked code: before each patch,
# every hunk's old text (context and removed lines) must occur exactly once
# in its file as it stands (cmake/check-hunks.awk), and patch runs with
# --fuzz=0. --forward makes a patch that is already in fail instead of being
# reversed or applied twice; rejects and backups are not kept.
#
# To change a patch: unpack the source (dpkg-source -x), apply the patches
# before it, copy the tree, edit the copy, and write the patch as
# `diff -u --label a/FILE --label b/FILE old/FILE new/FILE` for each file
# (FILE relative to the source root), under a header that says what the
# change does and why. Later patches must still fit.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
[ $# -eq 1 ] || { echo "usage: $0 SOURCE_DIR | --list" >&2; exit 2; }

# The patches in name order (the C locale's, as ls sorts them there).
patches=$(LC_ALL=C ls "$here" | grep '\.patch$' || true)

if [ "$1" = --list ]; then
  for name in $patches; do
    printf 'patch %s %s\n' "$name" "$(sha256sum < "$here/$name" | cut -d' ' -f1)"
  done
  exit 0
fi

source=$1
[ -f "$source/libarchive/archive.h" ] ||
  { echo "libarchive patches: $source is no libarchive source tree" >&2; exit 1; }
for name in $patches; do
  if ! why=$(LC_ALL=C awk -v dir="$source" -f "$here/../check-hunks.awk" < "$here/$name"); then
    printf 'libarchive: %s does not fit %s with the patches before it:\n%s\n' \
      "$name" "$source" "$why" >&2
    exit 1
  fi
  if ! patch --directory="$source" --strip=1 --forward --fuzz=0 --reject-file=- \
       --no-backup-if-mismatch --quiet --input="$here/$name" < /dev/null >&2; then
    printf 'libarchive: %s does not apply to %s with the patches before it\n' \
      "$name" "$source" >&2
    exit 1
  fi
  printf 'libarchive: applied %s\n' "$name" >&2
done
