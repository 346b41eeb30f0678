#!/bin/sh
# Writes the build tree's copy of libzpaq: libzpaq.h and libzpaq.cpp from
# Debian's zpaq source package, with Unix line ends, changed by each patch in
# the order given.
# Usage: apply.sh PATCH_PROGRAM SOURCE_DIR OUTPUT_DIR PATCH...
#
# Every hunk must change exactly one place, so that a different libzpaq fails
# the build instead of building unchecked code. patch with --fuzz=0 takes a
# hunk only where all its context matches, but it takes the first such place
# it finds searching outwards from the hunk's line number, not the only one.
# So before each patch, every hunk's old text (context and removed lines) must
# occur exactly once in the file as it stands; then the one place patch can
# find is the intended one, and an offset from the recorded line number is
# harmless. --forward makes a patch that is already in fail instead of being
# reversed or applied twice; rejects and backups are not kept.
#
# To change patch NN: run this script with the patches before it into a
# folder, copy that folder, edit the copy, and write the patch as
# `diff -u --label a/FILE --label b/FILE old/FILE new/FILE` for each file,
# under a header that says what the change does and why. Later patches must
# still fit.
set -eu
[ $# -ge 3 ] || { echo "usage: $0 PATCH_PROGRAM SOURCE_DIR OUTPUT_DIR PATCH..." >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
patch_program=$1
source=$2
out=$3
shift 3
work=$out.work
rm -rf "$work"
mkdir -p "$work" "$out"
trap 'rm -rf "$work"' EXIT

# The upstream files have CRLF line ends; the patches are made against LF.
for f in libzpaq.h libzpaq.cpp; do
  tr -d '\r' < "$source/$f" > "$work/$f"
done

# Prints, for each hunk of the unified diff on standard input whose old text
# does not occur exactly once in its file under $work, why; exits 1 if any.
check_hunks() {
  LC_ALL=C awk -v dir="$work" -f "$here/../check-hunks.awk"
}

for p in "$@"; do
  case $p in /*) ;; *) p=$PWD/$p ;; esac  # patch reads it from $work
  name=$(basename "$p")
  if ! why=$(check_hunks < "$p"); then
    printf 'libzpaq: %s does not fit %s with the patches before it:\n%s\n' \
      "$name" "$source" "$why" >&2
    exit 1
  fi
  if ! "$patch_program" --directory="$work" --strip=1 --forward --fuzz=0 \
       --reject-file=- --no-backup-if-mismatch --quiet --input="$p" < /dev/null >&2; then
    printf 'libzpaq: %s does not apply to %s with the patches before it\n' \
      "$name" "$source" >&2
    exit 1
  fi
done

# Only a changed file is replaced, so that an unchanged one is not rebuilt.
for f in libzpaq.h libzpaq.cpp; do
  cmp -s "$work/$f" "$out/$f" || mv -f "$work/$f" "$out/$f"
done
