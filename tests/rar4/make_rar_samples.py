#!/usr/bin/env python3
"""Decodes the RAR 4 sample archives of libarchive's own test suite and
records what bsdtar lists of each, for the scan tests to compare against.

Usage: make_rar_samples.py OUTDIR LIBARCHIVE_SOURCE [BSDTAR]
       make_rar_samples.py --fuzz-seeds OUTDIR LIBARCHIVE_SOURCE

Writes OUTDIR/<sample> for each sample and OUTDIR/samples.tsv with one line
per sample: name, bsdtar's exit status, number of entries it listed.
With --fuzz-seeds it writes, for the header walker's fuzz target, the samples
of at most 64 KiB that start with the signature, without the signature.
"""
import pathlib
import re
import shutil
import subprocess
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "test_support"))
from uudecode import uudecode  # noqa: E402

# RAR 4 archives only: RAR 5 ones never reach the header walker.
SAMPLE = re.compile(r"^test_(read_format_rar(?!5)|rar_multivolume_|read_splitted_rar_).*\.uu$")


SIGNATURE = b"Rar!\x1a\x07\x00"


def samples(source):
    tests = pathlib.Path(source) / "libarchive" / "test"
    return sorted(p for p in tests.iterdir() if SAMPLE.match(p.name))


def write_fuzz_seeds(out_dir, source):
    out_dir.mkdir(parents=True, exist_ok=True)
    for uu in samples(source):
        data = uudecode(uu)
        if data.startswith(SIGNATURE) and len(data) <= 65536:
            (out_dir / uu.name[: -len(".uu")]).write_bytes(data[len(SIGNATURE):])


def main():
    if sys.argv[1] == "--fuzz-seeds":
        write_fuzz_seeds(pathlib.Path(sys.argv[2]), sys.argv[3])
        return
    out_dir = pathlib.Path(sys.argv[1])
    bsdtar = sys.argv[3] if len(sys.argv) > 3 else "bsdtar"
    if shutil.which(bsdtar) is None:
        sys.exit("make_rar_samples: no bsdtar")
    shutil.rmtree(out_dir, ignore_errors=True)
    out_dir.mkdir(parents=True)
    rows = []
    for uu in samples(sys.argv[2]):
        name = uu.name[: -len(".uu")]
        (out_dir / name).write_bytes(uudecode(uu))
        try:
            run = subprocess.run([bsdtar, "-tf", name], cwd=out_dir, capture_output=True,
                                 timeout=120)
            status, listed = run.returncode, len(run.stdout.splitlines())
        except subprocess.TimeoutExpired:
            status, listed = -1, 0
        rows.append(f"{name}\t{status}\t{listed}\n")
    if not rows:
        sys.exit(f"make_rar_samples: no RAR samples in {sys.argv[2]}")
    (out_dir / "samples.tsv").write_text("".join(rows))


if __name__ == "__main__":
    main()
