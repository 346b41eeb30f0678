#!/usr/bin/env python3
"""Multi-volume sets made by the real tools, broken copies of them, files
that only look numbered, and a table of what the independent tools say about
each volume. The end-to-end tests compare the plug-in's answers for every
volume with the table.

Usage: make_volume_sets.py OUTDIR LIBARCHIVE_SOURCE

Each set lies alone in a folder of OUTDIR, named after its kind (7z, 7z-zip,
zip-split, tar-gz, zpaq, rar4-*, rar5, rar5-solid; rar4-old-names is
libarchive's uncompressed RAR 4 set as NAME.rar, NAME.r00, ...; rar4-sfx
its single-file set with a self-extracting first volume); KIND-missing
lacks a middle volume, KIND-flipped has one byte of entry data flipped in a
middle volume (a byte that the kind's own tester then fails), for the RAR
kinds KIND-flipped-last has one in the last volume, KIND-cut has
the last third of its last volume dropped, KIND-first-missing lacks the first
volume (not made for an Info-ZIP split, whose first volume is not the one
users open).
A folder with a non-ASCII name holds an intact copy of the 7z set, and
"lookalikes" holds lone files with volume-like names that are no volumes.

OUTDIR/volumes.tsv has a header line and then one line per file:
  folder, file         where the file lies below OUTDIR
  case                 intact, missing, flipped, flipped-last, cut,
                       first-missing, lookalike
  opening              the volume a user opens (the first one, or the .zip of
                       an Info-ZIP split); "-" for a look-alike
  k, n                 the file's place in the set and the number of volumes
                       the names show (the highest number present); 0 0 for a
                       look-alike
  missing, missing_k   the missing volume's file name and place, or "-" 0
  entries, files, dirs, total_size
                       of the whole intact set, as listed by the tool that
                       listed_by names (a symbolic link counts as a file of
                       size 0); "-" for a file no tool reads
  versions             the number of updates of a ZPAQ journal, else "-"
  listed_by            7z-l-slt, lsar-j, zpaq-l or tarfile-joined (Python's
                       tarfile over the joined bytes, checked against
                       bsdtar -tf of them)
  packed_size          the sum of the sizes of the set's files in the folder
  sevenzip, lsar, bsdtar_joined, gzip_joined, zpaq
                       each tester's verdict of this folder's set, from its
                       opening volume (7z t, lsar -t, bsdtar -xOf and
                       gzip -t of the volumes' joined bytes, zpaq x -test):
                       pass, fail, or "-" where the tester does not read it
  verdict              pass or fail when the testers that read it agree,
                       "disagree" otherwise, "-" when none reads it
  said                 where the byte was flipped, why a tester's verdict is
                       not the set's where it passes a broken copy or fails
                       an intact set, and what the testers that failed said
"""
import base64
import concurrent.futures
import json
import os
import pathlib
import random
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import zlib

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "test_support"))
from make_tester_verdicts import lsar_verdict, sevenzip_verdict  # noqa: E402
from uudecode import uudecode  # noqa: E402

# 2024-01-02 03:04:05 UTC: the mtime of every generated file and folder.
FIXED_TIME = 1704164645
TIMEOUT = 60
WIDE_FOLDER = "Bände-øæ-日本"

# libarchive's own sets: folder, the volumes' common start, their count.
LIBARCHIVE_SETS = [
    ("rar4-multiple", "test_rar_multivolume_multiple_files.part{}.rar", 6, 1),
    ("rar4-single", "test_rar_multivolume_single_file.part{}.rar", 3, 1),
    ("rar4-uncompressed", "test_rar_multivolume_uncompressed_files.part{}.rar", 10, 2),
    ("rar4-multivolume", "test_read_format_rar_multivolume.part{}.rar", 4, 4),
    ("rar5", "test_read_format_rar5_multiarchive.part{}.rar", 8, 2),
    ("rar5-solid", "test_read_format_rar5_multiarchive_solid.part{}.rar", 4, 2),
]


def run(args, cwd=None, check=True):
    done = subprocess.run(args, cwd=cwd, capture_output=True, timeout=TIMEOUT,
                          stdin=subprocess.DEVNULL)
    if check and done.returncode != 0:
        sys.exit(f"make_volume_sets: {' '.join(map(str, args))} failed:\n"
                 f"{done.stdout.decode(errors='replace')}{done.stderr.decode(errors='replace')}")
    return done


def text_of(rng, raw_bytes):
    """Pseudo-random base64 text: deflates to about three quarters."""
    return base64.encodebytes(rng.randbytes(raw_bytes))


def fix_times(root):
    for path in sorted(root.rglob("*"), reverse=True):
        os.utime(path, (FIXED_TIME, FIXED_TIME))
    os.utime(root, (FIXED_TIME, FIXED_TIME))


def make_content(root, seed):
    """A few files and a folder, about 240 KiB, entries spanning volumes."""
    rng = random.Random(seed)
    (root / "docs" / "notes").mkdir(parents=True)
    (root / "docs" / "big.txt").write_bytes(text_of(rng, 130000))
    (root / "docs" / "notes" / "mid.txt").write_bytes(text_of(rng, 45000))
    (root / "small.txt").write_bytes(b"a small file\n")
    fix_times(root)
    return ["docs", "small.txt"]


# --- the sets, one function per kind; each returns its volumes in order ---

def make_7z(folder, content, names):
    run(["7z", "a", "-bd", "-mmt1", "-v40k", str(folder / "set7.7z")] + names, cwd=content)
    return sorted(folder.glob("set7.7z.*"))


def make_7z_zip(folder, content, names):
    run(["7z", "a", "-bd", "-mmt1", "-tzip", "-v40k", str(folder / "set.zip")] + names,
        cwd=content)
    return sorted(folder.glob("set.zip.*"))


def make_zip_split(folder, content, names):
    # 64k is zip's smallest split; -X leaves out the times of access.
    run(["zip", "-q", "-r", "-X", "-s", "64k", str(folder / "zs.zip")] + names, cwd=content)
    return sorted(folder.glob("zs.z[0-9]*")) + [folder / "zs.zip"]


def make_tar_gz(folder, content, names):
    tar = run(["tar", "--sort=name", f"--mtime=@{FIXED_TIME}", "--owner=0", "--group=0",
               "--numeric-owner", "-cf", "-"] + names, cwd=content).stdout
    gz = subprocess.run(["gzip", "-n", "-9"], input=tar, capture_output=True, check=True).stdout
    whole = folder / "set.tar.gz"
    whole.write_bytes(gz)
    run(["split", "-b", "40k", "-d", "-a", "3", "--numeric-suffixes=1", whole.name,
         whole.name + "."], cwd=folder)
    whole.unlink()
    return sorted(folder.glob("set.tar.gz.*"))


def make_zpaq(folder, content, names):
    # Three updates of one journal, each written by `zpaq add "zp???"` as a
    # file of its own: the first the whole tree, the second one new file, the
    # third one changed file and one removed.
    del names
    rng = random.Random(34)
    with tempfile.TemporaryDirectory() as work:
        tree = pathlib.Path(work) / "data"
        shutil.copytree(content, tree)
        fix_times(tree)
        archive = str(folder / "zp???")
        run(["zpaq", "add", archive, "data", "-t1"], cwd=work)
        (tree / "docs" / "second.txt").write_bytes(text_of(rng, 30000))
        fix_times(tree)
        run(["zpaq", "add", archive, "data", "-t1"], cwd=work)
        with open(tree / "docs" / "notes" / "mid.txt", "ab") as mid:
            mid.write(text_of(rng, 3000))
        (tree / "small.txt").unlink()
        os.utime(tree / "docs" / "notes" / "mid.txt", (FIXED_TIME + 60, FIXED_TIME + 60))
        run(["zpaq", "add", archive, "data", "-t1"], cwd=work)
    volumes = sorted(folder.glob("zp*.zpaq"))
    if [v.name for v in volumes] != ["zp001.zpaq", "zp002.zpaq", "zp003.zpaq"]:
        sys.exit(f"make_volume_sets: zpaq wrote {[v.name for v in volumes]}")
    return volumes


def libarchive_set(pattern, count, width):
    def make(folder, tests, names):
        del names
        volumes = []
        for number in range(1, count + 1):
            name = pattern.format(str(number).zfill(width))
            (folder / name).write_bytes(uudecode(tests / (name + ".uu")))
            volumes.append(folder / name)
        return volumes
    return make


def make_rar4_sfx(folder, tests, names):
    """libarchive's single-file RAR 4 set with a self-extracting first
    volume, NAME.part1.exe: the SFX module of libarchive's own WinRAR
    self-extractor sample (everything before its archive's marker block)
    put before the first volume."""
    del names
    sfx = uudecode(tests / "test_read_format_rar_sfx.exe.uu")
    marker = sfx.find(b"Rar!\x1a\x07\x00")
    if marker <= 0:
        sys.exit("make_volume_sets: no RAR 4 marker block in the SFX sample")
    volumes = []
    pattern = "test_rar_multivolume_single_file.part{}.rar"
    for number in range(1, 4):
        data = uudecode(tests / (pattern.format(number) + ".uu"))
        name = pattern.format(number)
        if number == 1:
            data = sfx[:marker] + data
            name = name[: -len(".rar")] + ".exe"
        (folder / name).write_bytes(data)
        volumes.append(folder / name)
    return volumes


def make_rar4_old_names(folder, tests, names):
    """libarchive's uncompressed RAR 4 set renamed to the old numbering
    (NAME.rar, NAME.r00, NAME.r01, ...), with the main header's "new
    numbering" flag cleared to match and its header CRC made again."""
    del names
    volumes = []
    pattern = "test_rar_multivolume_uncompressed_files.part{:02d}.rar"
    for number in range(1, 11):
        data = bytearray(uudecode(tests / (pattern.format(number) + ".uu")))
        # Marker block (7 bytes), then the main header: CRC16, type 0x73,
        # flags, size.
        main = 7
        if data[main + 2] != 0x73:
            sys.exit("make_volume_sets: no RAR 4 main header where expected")
        flags = int.from_bytes(data[main + 3:main + 5], "little") & ~0x0010
        data[main + 3:main + 5] = flags.to_bytes(2, "little")
        size = int.from_bytes(data[main + 5:main + 7], "little")
        crc = zlib.crc32(bytes(data[main + 2:main + size])) & 0xFFFF
        data[main:main + 2] = crc.to_bytes(2, "little")
        name = "oldnum.rar" if number == 1 else f"oldnum.r{number - 2:02d}"
        (folder / name).write_bytes(bytes(data))
        volumes.append(folder / name)
    return volumes


# --- listings of a whole set: (entries, files, dirs, total size, versions) ---

def list_7z(opening, volumes=None):
    text = run(["7z", "l", "-slt", "-bd", str(opening)]).stdout.decode("utf-8", "replace")
    body = text.split("\n----------\n", 1)[1]
    files = dirs = total = 0
    for block in body.split("\n\n"):
        fields = dict(line.split(" = ", 1) for line in block.splitlines() if " = " in line)
        if "Path" not in fields:
            continue
        if fields.get("Folder") == "+" or fields.get("Attributes", "").startswith("D"):
            dirs += 1
        else:
            files += 1
            total += int(fields.get("Size") or 0)
    return files + dirs, files, dirs, total, "-"


def list_lsar(opening, volumes=None):
    listing = json.loads(run(["lsar", "-j", str(opening)]).stdout)
    files = dirs = total = 0
    for entry in listing["lsarContents"]:
        if entry.get("XADIsDirectory"):
            dirs += 1
        else:
            files += 1
            # lsar gives a symbolic link its target's length as size; it
            # holds no file data, and the sizes count none for it.
            if not entry.get("XADIsLink"):
                total += entry.get("XADFileSize", 0)
    return files + dirs, files, dirs, total, "-"


def list_zpaq(opening, volumes=None):
    text = run(["zpaq", "l", str(opening.parent / "zp???")]).stdout.decode("utf-8", "replace")
    versions = re.search(r"(\d+) versions?,", text)
    files = dirs = total = 0
    for line in text.splitlines():
        # "- 2024-01-02 03:04:05       202632  0644 data/docs/big.txt"
        match = re.match(r"^- \S+ \S+ +(\d+) +(\S+) (.+)$", line)
        if not match:
            continue
        if match.group(2).startswith("d"):
            dirs += 1
        else:
            files += 1
            total += int(match.group(1))
    return files + dirs, files, dirs, total, versions.group(1) if versions else "-"


def joined_bytes(volumes):
    return b"".join(v.read_bytes() for v in volumes)


def list_tar_joined(opening, volumes):
    with tempfile.TemporaryDirectory() as work:
        joined = pathlib.Path(work) / "joined.tar.gz"
        joined.write_bytes(joined_bytes(volumes))
        with tarfile.open(joined) as tar:
            members = tar.getmembers()
        bsdtar = run(["bsdtar", "-tf", str(joined)]).stdout.decode().splitlines()
    if len(bsdtar) != len(members):
        sys.exit(f"make_volume_sets: tarfile lists {len(members)} entries, bsdtar {len(bsdtar)}")
    dirs = sum(1 for m in members if m.isdir())
    total = sum(m.size for m in members if not m.isdir())
    return len(members), len(members) - dirs, dirs, total, "-"


# --- testers of a set, from its opening volume or its volumes' bytes ---

def bsdtar_joined(volumes):
    with tempfile.TemporaryDirectory() as work:
        joined = pathlib.Path(work) / "joined"
        joined.write_bytes(joined_bytes(volumes))
        done = run(["bsdtar", "-xOf", str(joined)], check=False)
    said = done.stderr.decode("utf-8", "replace").strip().replace("\n", "; ")[:200]
    return ("pass" if done.returncode == 0 else "fail"), said


def gzip_joined(volumes):
    done = subprocess.run(["gzip", "-t"], input=joined_bytes(volumes), capture_output=True,
                          timeout=TIMEOUT)
    said = done.stderr.decode("utf-8", "replace").strip().replace("\n", "; ")[:200]
    return ("pass" if done.returncode == 0 else "fail"), said


def zpaq_test(opening):
    done = run(["zpaq", "x", str(opening.parent / "zp???"), "-test", "-t1"], check=False)
    text = (done.stdout + done.stderr).decode("utf-8", "replace")
    # Without the time taken, so that the table is the same on every run.
    said = "; ".join(line.strip() for line in text.splitlines()
                     if ("rror" in line or "failed" in line or "not found" in line) and
                     "seconds" not in line)[:200]
    return ("pass" if done.returncode == 0 and "all OK" in text else "fail"), said


TESTERS = ("sevenzip", "lsar", "bsdtar_joined", "gzip_joined", "zpaq")

# Why a tester's verdict of a kind is not the set's: put into the "said"
# column where it passes a broken copy or fails an intact set.
TESTER_NOTES = {
    ("tar-gz", "lsar"): "lsar reads NAME.tar.gz.001 alone as a gzip stream (lsar -j lists one "
                        "volume), so its verdict is of the first piece only",
    ("rar5-solid", "lsar"): "lsar -t fails libarchive's single-file RAR 5 solid sample "
                            "test_read_format_rar5_solid.rar too, whose entries libarchive's "
                            "own tests extract and check by CRC-32",
    ("zpaq", "zpaq"): "zpaq reads the volumes up to the first missing one, and of an update "
                      "cut short keeps no file (zpaq l -all: +0 -0), so it passes such sets",
    ("tar-gz", "bsdtar_joined"): "Debian 12's bsdtar (libarchive 3.6.2) does not compare "
                                 "the gzip member's CRC-32, so a flipped byte that still "
                                 "inflates passes bsdtar -x",
}


def test_set(kind, opening, volumes):
    """Each tester's (verdict, said) for the set; "-" for those not asked."""
    verdicts = {name: ("-", "") for name in TESTERS}
    if opening is None:
        return verdicts
    verdicts["sevenzip"] = sevenzip_verdict(opening)
    verdicts["lsar"] = lsar_verdict(opening)
    if kind.byte_split:
        verdicts["bsdtar_joined"] = bsdtar_joined(volumes)
    if kind.name == "tar-gz":
        verdicts["gzip_joined"] = gzip_joined(volumes)
    if kind.name == "zpaq":
        verdicts["zpaq"] = zpaq_test(opening)
    return verdicts


class Kind:
    def __init__(self, name, make, source, lister, tester, byte_split=False, last_opens=False,
                 first_missing=True):
        self.name = name
        self.make = make
        self.source = source          # "content" or "libarchive"
        self.lister = lister          # its name in the table and the listing function
        self.tester = tester          # the tester a flipped byte must fail
        self.byte_split = byte_split  # the volumes joined are one archive's bytes
        self.last_opens = last_opens  # the last volume is the one users open
        self.first_missing = first_missing


KINDS = [
    Kind("7z", make_7z, "content", ("7z-l-slt", list_7z), "sevenzip", byte_split=True),
    Kind("7z-zip", make_7z_zip, "content", ("7z-l-slt", list_7z), "sevenzip", byte_split=True),
    # Whether the .zip of an Info-ZIP split whose z01 is lost counts as a
    # later volume without its first is left open, so that case is not made.
    Kind("zip-split", make_zip_split, "content", ("7z-l-slt", list_7z), "sevenzip",
         byte_split=True, last_opens=True, first_missing=False),
    Kind("tar-gz", make_tar_gz, "content", ("tarfile-joined", list_tar_joined), "gzip_joined",
         byte_split=True),
    Kind("zpaq", make_zpaq, "content", ("zpaq-l", list_zpaq), "zpaq"),
    Kind("rar4-old-names", make_rar4_old_names, "libarchive", ("lsar-j", list_lsar), "lsar"),
    Kind("rar4-sfx", make_rar4_sfx, "libarchive", ("lsar-j", list_lsar), "lsar"),
] + [Kind(name, libarchive_set(pattern, count, width), "libarchive", ("lsar-j", list_lsar),
          "lsar") for name, pattern, count, width in LIBARCHIVE_SETS]


def middle(count):
    return max(2, min(count - 1, (count + 1) // 2))


def flip_entry_byte(kind, volumes, opening, number):
    """Flips one byte of volume `number`, trying places from its middle
    outwards until the kind's tester fails the set; returns where."""
    victim = volumes[number - 1]
    original = victim.read_bytes()
    for fraction in (0.5, 0.4, 0.6, 0.3, 0.7, 0.2, 0.8):
        offset = int(len(original) * fraction)
        flipped = bytearray(original)
        flipped[offset] ^= 0x55
        victim.write_bytes(bytes(flipped))
        if test_set(kind, opening, volumes)[kind.tester][0] == "fail":
            return f"flipped {victim.name} at {offset}"
    sys.exit(f"make_volume_sets: no flipped byte of {victim} fails {kind.tester}")


class Set:
    """One folder of volumes: an intact set or a broken copy of one."""

    def __init__(self, kind, case, folder, volumes, whole, missing=None):
        self.kind = kind
        self.case = case
        self.folder = folder
        self.volumes = volumes  # the files in the folder, in the set's order
        self.whole = whole      # the intact set's volumes
        self.missing = missing  # the missing volume's number, or None
        if case == "first-missing":
            self.opening = volumes[0]
        else:
            self.opening = volumes[-1] if kind.last_opens else volumes[0]


def broken_copy(out, intact, case, skip=None):
    folder = out / f"{intact.kind.name}-{case}"
    folder.mkdir()
    kept = []
    for number, volume in enumerate(intact.volumes, 1):
        if number != skip:
            shutil.copyfile(volume, folder / volume.name)
            kept.append(folder / volume.name)
    return Set(intact.kind, case, folder, kept, intact.volumes, skip)


def make_sets(out, content, names, tests):
    intact = []
    for kind in KINDS:
        folder = out / kind.name
        folder.mkdir()
        volumes = kind.make(folder, content if kind.source == "content" else tests, names)
        intact.append(Set(kind, "intact", folder, volumes, volumes))
    broken = []
    for whole in intact:
        broken.append(broken_copy(out, whole, "missing", skip=middle(len(whole.volumes))))
        broken.append(broken_copy(out, whole, "flipped"))
        if whole.kind.name.startswith("rar"):
            broken.append(broken_copy(out, whole, "flipped-last"))
        cut = broken_copy(out, whole, "cut")
        data = cut.volumes[-1].read_bytes()
        cut.volumes[-1].write_bytes(data[: len(data) - len(data) // 3])
        broken.append(cut)
        if whole.kind.first_missing:
            broken.append(broken_copy(out, whole, "first-missing", skip=1))
    wide = out / WIDE_FOLDER
    wide.mkdir()
    for volume in intact[0].volumes:
        shutil.copyfile(volume, wide / volume.name)
    copies = [wide / volume.name for volume in intact[0].volumes]
    return intact + [Set(intact[0].kind, "intact", wide, copies, copies)] + broken


def agreement(verdicts):
    readers = {verdicts[t][0] for t in TESTERS if verdicts[t][0] != "-"}
    return "-" if not readers else readers.pop() if len(readers) == 1 else "disagree"


def main():
    out = pathlib.Path(sys.argv[1]).resolve()
    tests = pathlib.Path(sys.argv[2]) / "libarchive" / "test"
    if not sys.argv[2] or not tests.is_dir():
        sys.exit("make_volume_sets: libarchive's source folder is missing")
    for tool in ("7z", "lsar", "zip", "zpaq", "split", "tar", "gzip", "bsdtar"):
        if shutil.which(tool) is None:
            sys.exit(f"make_volume_sets: {tool} is missing (scripts/setup installs it)")
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir(parents=True)
    work = pathlib.Path(tempfile.mkdtemp(prefix="volume-sets-"))
    try:
        content = work / "content"
        content.mkdir()
        names = make_content(content, 1)
        sets = make_sets(out, content, names, tests)
        listings = {s.kind.name: s.kind.lister[1](s.opening, s.volumes)
                    for s in sets if s.case == "intact"}
        with concurrent.futures.ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 2)) as pool:
            victims = {"flipped": lambda count: middle(count), "flipped-last": lambda count: count}
            flips = {s.folder.name: pool.submit(flip_entry_byte, s.kind, s.volumes, s.opening,
                                                victims[s.case](len(s.volumes)))
                     for s in sets if s.case in victims}
            flips = {name: future.result() for name, future in flips.items()}
            tested = {s.folder.name: pool.submit(test_set, s.kind, s.opening, s.volumes)
                      for s in sets}
            verdicts = {name: future.result() for name, future in tested.items()}
        rows = []
        for s in sets:
            listing = listings[s.kind.name]
            said = verdicts[s.folder.name]
            told = [flips[s.folder.name]] if s.folder.name in flips else []
            # Why a tester passes a broken copy or fails an intact set.
            told += [f"note {t}: {TESTER_NOTES[(s.kind.name, t)]}" for t in TESTERS
                     if (s.kind.name, t) in TESTER_NOTES and said[t][0] != "-" and
                     (said[t][0] == "fail") == (s.case == "intact")]
            told += [f"{t}: {said[t][1]}" for t in TESTERS if said[t][0] == "fail" and said[t][1]]
            told = "; ".join(told).replace(str(out) + os.sep, "")
            places = {volume.name: number for number, volume in enumerate(s.whole, 1)}
            count = max(places[volume.name] for volume in s.volumes)
            missing = s.whole[s.missing - 1].name if s.missing else "-"
            packed = sum(volume.stat().st_size for volume in s.volumes)
            for volume in s.volumes:
                rows.append([s.folder.name, volume.name, s.case, s.opening.name,
                             places[volume.name], count, missing, s.missing or 0, *listing,
                             s.kind.lister[0], packed, *(said[t][0] for t in TESTERS),
                             agreement(said), told])
        rows += lookalikes(out / "lookalikes", work)
        header = ["folder", "file", "case", "opening", "k", "n", "missing", "missing_k",
                  "entries", "files", "dirs", "total_size", "versions", "listed_by",
                  "packed_size", *TESTERS, "verdict", "said"]
        with open(out / "volumes.tsv", "w", encoding="utf-8") as table:
            for row in [header] + rows:
                table.write("\t".join(clean(str(field)) for field in row) + "\n")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def lookalikes(folder, work):
    """Lone files with names of volumes: a numbered text, an .r00 without its
    .rar, an ordinary zip without .z01 beside it."""
    folder.mkdir()
    (folder / "report.001").write_bytes(b"Quarterly report\nnothing archived here\n" * 20)
    (folder / "notes.r00").write_bytes(b"notes, not a volume\n" * 20)
    photos = work / "photos"
    photos.mkdir()
    (photos / "a.jpg").write_bytes(random.Random(7).randbytes(3000))
    (photos / "b.jpg").write_bytes(random.Random(8).randbytes(2000))
    fix_times(photos)
    run(["zip", "-q", "-X", str(folder / "photos.zip"), "a.jpg", "b.jpg"], cwd=photos)
    rows = []
    for item in sorted(folder.iterdir()):
        listing = ("-",) * 4
        said = {name: ("-", "") for name in TESTERS}
        if item.suffix == ".zip":
            listing = list_7z(item)[:4]
            said["sevenzip"] = sevenzip_verdict(item)
            said["lsar"] = lsar_verdict(item)
        rows.append([folder.name, item.name, "lookalike", "-", 0, 0, "-", 0, *listing, "-",
                     "7z-l-slt" if item.suffix == ".zip" else "-", item.stat().st_size,
                     *(said[t][0] for t in TESTERS), agreement(said), ""])
    return rows


def clean(text):
    return text.replace("\t", " ").replace("\n", " ")


if __name__ == "__main__":
    main()
