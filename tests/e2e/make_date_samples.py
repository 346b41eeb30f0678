#!/usr/bin/env python3
"""Makes archives whose entries carry dates outside what 32 bits of seconds
since 1970 hold (after 2038-01-19 03:14:07 and before 1901-12-13 20:45:52
UTC), with bsdtar from mtree descriptions, decodes libarchive's own samples
with such dates, and records the dates the end-to-end date tests expect.

Usage: make_date_samples.py OUTDIR LIBARCHIVE_SOURCE

Writes the archives into OUTDIR and OUTDIR/dates.tsv, one line per archive:
  file <TAB> newest <TAB> oldest
each a time in seconds since 1970 (UTC), "none" when the column must stay
empty, or "*" when the value is not checked (bsdtar's ISO 9660 writer gives
the root folder the current time).
"""
import os
import pathlib
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "test_support"))
from uudecode import uudecode  # noqa: E402

LATE = 3453496496    # 2079-06-09 00:34:56 UTC
EARLY = -2500000000  # 1890-10-11 19:33:20 UTC
ENV = dict(os.environ, LC_ALL="C.UTF-8", LANG="C.UTF-8", TZ="UTC")


def mtree(out, name, entries):
    """An mtree description of empty files (no file of that name exists)."""
    lines = ["#mtree"]
    for entry, seconds in entries:
        lines.append(f"./{entry} type=file mode=0644 size=0 time={seconds}.0")
    path = out / name
    path.write_text("\n".join(lines) + "\n")
    return path


def bsdtar(out, name, fmt, description, *options):
    subprocess.run(["bsdtar", "--format", fmt, *options, "-cf", str(out / name),
                    "@" + str(description)], cwd=out, env=ENV, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)


def main():
    out = pathlib.Path(sys.argv[1])
    tests = pathlib.Path(sys.argv[2]) / "libarchive" / "test"
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir(parents=True)
    rows = []

    # Both dates where the format holds them (pax records, mtree keywords).
    both = mtree(out, "both.mtree", [("late.txt", LATE), ("early.txt", EARLY)])
    bsdtar(out, "both-pax.tar", "pax", both)
    rows += [("both-pax.tar", LATE, EARLY), ("both.mtree", LATE, EARLY)]
    # The late date alone where the format holds no date before 1970.
    late = mtree(out, "late.mtree", [("late.txt", LATE)])
    for name, fmt, options in (("late-ustar.tar", "ustar", []),
                               ("late-newc.cpio", "newc", []),
                               ("late-7zip.7z", "7zip", []),
                               ("late-zip.zip", "zip", []),
                               ("late-ustar.tar.xz", "ustar", ["--xz"])):
        bsdtar(out, name, fmt, late, *options)
        rows.append((name, LATE, LATE))
    bsdtar(out, "late-iso9660.iso", "iso9660", late)
    rows.append(("late-iso9660.iso", LATE, "*"))

    # libarchive's samples: an ISO 9660 image whose root folder's date is no
    # date (0xA5 in each of its seven bytes: month 165, day 165), which
    # libarchive 3.6 and 3.7 read as 2079-02-18 23:47:45 and 3.8 leaves
    # unset, as libarchive's own test of the image expects
    # (test_read_format_iso_Z.c), so the newest is a date of its entries; and
    # an mtree whose only dates lie before 1601 (the smallest 64-bit time),
    # which no column can show.
    (out / "iso_2.iso.Z").write_bytes(uudecode(tests / "test_read_format_iso_2.iso.Z.uu"))
    rows.append(("iso_2.iso.Z", 1313381411, 1313381406))
    (out / "sample.mtree").write_bytes(uudecode(tests / "test_read_format_mtree.mtree.uu"))
    rows.append(("sample.mtree", "none", "none"))

    (out / "dates.tsv").write_text("".join(f"{f}\t{n}\t{o}\n" for f, n, o in rows))


if __name__ == "__main__":
    main()
