#!/usr/bin/env python3
"""Makes one small sample archive of each format the plug-in reads, for the
damage sweep of the end-to-end tests.

Usage: make_damage_samples.py OUTDIR LIBARCHIVE_SOURCE

The samples are made from one small tree by the real tools (zip, 7z, tar with
each compressor, bsdtar, GNU ar, xorriso, gcab, zpaq); RAR 4, RAR 5 and LHA
archives, which no free tool writes, are decoded from libarchive's own test
suite in Debian's source package. Every sample is required: a missing tool
fails the fixture, so the sweep cannot pass with formats left out.
"""
import os
import pathlib
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "test_support"))
from uudecode import uudecode  # noqa: E402

# libarchive's test archives: sample name -> file in libarchive/test.
LIBARCHIVE_SAMPLES = {
    "rar4.rar": "test_read_format_rar.rar.uu",
    "rar5.rar": "test_read_format_rar5_multiple_files.rar.uu",
    "lha.lzh": "test_read_format_lha_lh6.lzh.uu",
}

FILES = ["tree/docs/readme.txt", "tree/src/main.c", "tree/bin/data.bin",
         "tree/META-INF/MANIFEST.MF"]
STAMP = "2021-03-04 05:06:07"


def make_tree(work):
    for name in FILES:
        (work / name).parent.mkdir(parents=True, exist_ok=True)
    (work / "tree/empty").mkdir(parents=True, exist_ok=True)
    text = "".join(f"line {i}: a readme that compresses well\n" for i in range(60))
    (work / "tree/docs/readme.txt").write_text(text)
    (work / "tree/src/main.c").write_text("int main(void) { return 0; }\n" * 20)
    # Bytes of a fixed linear congruential sequence: poorly compressible.
    state, data = 12345, bytearray()
    for _ in range(3000):
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        data.append(state >> 16 & 0xFF)
    (work / "tree/bin/data.bin").write_bytes(bytes(data))
    (work / "tree/META-INF/MANIFEST.MF").write_text(
        "Manifest-Version: 1.0\r\nMain-Class: org.example.Main\r\n\r\n")
    subprocess.run(["find", "tree", "-exec", "touch", "-d", STAMP, "{}", "+"], cwd=work,
                   check=True)


def need(tool):
    if shutil.which(tool) is None:
        sys.exit(f"make_damage_samples: {tool} is missing (scripts/setup installs it)")


def run(work, *command, stdout=subprocess.DEVNULL):
    need(command[0])
    done = subprocess.run(command, cwd=work, stdout=stdout, stderr=subprocess.PIPE)
    if done.returncode != 0:
        sys.exit(f"make_damage_samples: {' '.join(command)} exited with {done.returncode}:\n"
                 + done.stderr.decode(errors="replace"))


def main():
    out = pathlib.Path(sys.argv[1]).resolve()
    tests = pathlib.Path(sys.argv[2]) / "libarchive" / "test"
    shutil.rmtree(out, ignore_errors=True)
    work = out / "work"
    work.mkdir(parents=True)
    os.environ["TZ"] = "UTC"
    make_tree(work)

    run(work, "zip", "-q", "-X", "-r", str(out / "zip.zip"), "tree")
    run(work, "7z", "a", "-bd", "-t7z", "-mx=5", str(out / "7z.7z"), "tree")
    run(work, "tar", "--sort=name", "--owner=0", "--group=0", "-cf", str(out / "tar.tar"),
        "tree")
    for compressor, extension in [("gzip", "tgz"), ("bzip2", "tbz2"), ("xz", "txz"),
                                  ("zstd", "tzst"), ("lz4", "tar.lz4"), ("lzip", "tar.lz")]:
        need(compressor)
        with open(out / f"{compressor}.{extension}", "wb") as f:
            run(work, compressor, "-c", str(out / "tar.tar"), stdout=f)
    run(work, "bsdtar", "--format", "newc", "-cf", str(out / "cpio.cpio"), "tree")
    run(work, "bsdtar", "--format", "xar", "-cf", str(out / "xar.xar"), "tree")
    # WARC and ar hold plain files only.
    run(work, "bsdtar", "--format", "warc", "-cf", str(out / "warc.warc"), *FILES)
    run(work, "ar", "rcD", str(out / "ar.a"), *FILES)
    run(work, "xorriso", "-as", "mkisofs", "-quiet", "-R", "-J", "-o", str(out / "iso.iso"),
        "tree")
    run(work, "gcab", "-c", "-z", str(out / "cab.cab"), *FILES)
    # Two updates, so the journal holds two versions.
    run(work, "zpaq", "add", str(out / "zpaq.zpaq"), "tree", "-until", "2022-01-01 10:00:00")
    (work / "tree/docs/readme.txt").write_text("changed\n")
    run(work, "zpaq", "add", str(out / "zpaq.zpaq"), "tree", "-until", "2022-01-02 10:00:00")

    for name, source in LIBARCHIVE_SAMPLES.items():
        (out / name).write_bytes(uudecode(tests / source))

    shutil.rmtree(work)
    (out / ".complete").touch()


if __name__ == "__main__":
    main()
