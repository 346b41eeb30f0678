#!/usr/bin/env python3
"""The verdicts of two independent testers, The Unarchiver's `lsar -t` and
`7z t`, over every sample archive the tests have: libarchive's own samples,
copies of those in a checksumming format with one byte flipped, and the
archives the other sample fixtures made. The end-to-end tests compare the
plug-in's verdict of each file with them.

Usage: make_tester_verdicts.py OUTDIR LIBARCHIVE_SOURCE [--subset] [FOLDER...]

Writes OUTDIR/libarchive/<sample>, OUTDIR/flipped/<sample>, and
OUTDIR/verdicts.tsv with one line per file: its path below OUTDIR's parent
folder (where the other fixtures' folders lie too, so FOLDERs must be beside
OUTDIR), lsar's verdict, 7z's verdict, and what each said. A verdict is "pass", "fail", or "-" where the
tester does not read the file (an unknown format, a method or an encryption
it cannot read, or nothing it checks). Each tester reads a volume of a set
where it lies, with the other volumes beside it, as the plug-in does, and
any other file alone in a folder.
--subset keeps libarchive's samples and their flipped copies only in part
(every fourth), for the slower Windows runs.
"""
import concurrent.futures
import hashlib
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "test_support"))
from uudecode import uudecode  # noqa: E402

# Extensions of formats that store checksums of their data, whose samples
# get a flipped copy.
CHECKSUMMING = re.compile(r"\.(zip|zipx|jar|7z|rar|cab|lzh|lha|xar|gz|tgz|bz2|tbz|xz|txz|"
                          r"lz|tlz|lz4|zst|lzo)$")
TIMEOUT = 60


def lsar_verdict(path):
    try:
        run = subprocess.run(["lsar", "-t", str(path)], capture_output=True, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return "-", "time-out"
    text = (run.stdout + run.stderr).decode("utf-8", "replace")
    lines = text.strip().splitlines()
    said = "; ".join(line.strip() for line in lines[1:] if not line.endswith("... OK.") and
                     not line.endswith("... "))[:300]
    if "Couldn't recognize" in text or "Couldn't open" in text or "password" in text.lower():
        return "-", said
    counts = re.search(r"(\d+) passed, (\d+) failed", text)
    if run.returncode == 0:
        # Nothing checked: every entry's test "unknown".
        if counts and counts.group(1) == "0" and counts.group(2) == "0" and \
                "checksum is correct" not in text:
            return "-", said
        return "pass", said
    # Entries it has no decoder for fail the parse without a failed test.
    if "Unsupported!" in text and (counts is None or counts.group(2) == "0" or
                                   text.count("Unsupported!") >= int(counts.group(2))):
        return "-", said
    return "fail", said


# 7z's words for a file it reads and finds wrong, and for one it cannot read.
SEVENZIP_DAMAGE = ("CRC Failed", "Data Error", "Headers Error", "Unexpected end",
                   "Missing volume", "Is not archive", "Unconfirmed start")
SEVENZIP_BLIND = ("Cannot open the file as archive", "Can not open the file as archive",
                  "Can't open as archive", "Unsupported Method", "Wrong password",
                  "Can not open encrypted archive", "Unsupported feature")


def sevenzip_verdict(path):
    try:
        run = subprocess.run(["7z", "t", "-pcrateview", "-bd", str(path)], capture_output=True,
                             timeout=TIMEOUT, stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        return "-", "time-out"
    text = (run.stdout + run.stderr).decode("utf-8", "replace")
    said = "; ".join(line.strip() for line in text.splitlines()
                     if any(w in line for w in SEVENZIP_DAMAGE + SEVENZIP_BLIND) or
                     line.startswith("ERROR"))[:300]
    if run.returncode in (0, 1):
        return "pass", said  # 1: warnings only
    if any(w in text for w in SEVENZIP_DAMAGE):
        return "fail", said
    if any(w in text for w in SEVENZIP_BLIND):
        return "-", said
    # Only "There are some data after the end of the payload data", which
    # 7z counts as an error of the file and gzip -t as none.
    return "fail", said


# Names of the volumes of a set, and the name of another volume of the same
# set: NAME.partN.rar, NAME.rar with NAME.r00, NAME.EXT.NNN, NAME.zNN with
# NAME.zip, NAMENNN.zpaq.
VOLUME_NAMES = [
    (re.compile(r"^(.*\.part)(\d+)(\.rar)$", re.I), lambda m, k: f"{m[1]}{k:0{len(m[2])}}{m[3]}"),
    (re.compile(r"^(.*\.)(\d{3,})$"), lambda m, k: f"{m[1]}{k:0{len(m[2])}}"),
    (re.compile(r"^(.*)(\d+)(\.zpaq)$", re.I), lambda m, k: f"{m[1]}{k:0{len(m[2])}}{m[3]}"),
]


def in_a_set(path):
    """Whether another volume of the set `path` would be a volume of lies
    beside it (the plug-in reads such a file with its set)."""
    name = path.name
    for pattern, volume in VOLUME_NAMES:
        m = pattern.match(name)
        if m:
            return any((path.parent / volume(m, k)).exists() and volume(m, k) != name
                       for k in (1, 2, 3))
    stem, ext = os.path.splitext(name)
    if ext.lower() == ".rar":
        return (path.parent / (stem + ".r00")).exists()
    if ext.lower() == ".zip":
        return (path.parent / (stem + ".z01")).exists()
    if re.match(r"^\.[rz]\d\d$", ext, re.I):
        return True
    return False


def verdicts(path):
    # A file of no set is tested alone in a folder: the testers guess sets
    # from names more freely than the plug-in (lsar takes "rar5.rar" beside
    # "rar4.rar" for a volume).
    with tempfile.TemporaryDirectory() as alone:
        if not in_a_set(path):
            copy = pathlib.Path(alone) / path.name
            shutil.copyfile(path, copy)
            path = copy
        lsar, lsar_said = lsar_verdict(path)
        sevenzip, sevenzip_said = sevenzip_verdict(path)
    return lsar, sevenzip, lsar_said, sevenzip_said


def clean(text):
    return text.replace("\t", " ").replace("\n", " ")


def main():
    out = pathlib.Path(sys.argv[1]).resolve()
    tests = pathlib.Path(sys.argv[2]) / "libarchive" / "test"
    args = sys.argv[3:]
    subset = "--subset" in args
    folders = [pathlib.Path(a).resolve() for a in args if a != "--subset"]
    for folder in folders:
        if folder.parent != out.parent:
            sys.exit(f"make_tester_verdicts: {folder} is not beside {out}")
    for tool in ("lsar", "7z"):
        if shutil.which(tool) is None:
            sys.exit(f"make_tester_verdicts: {tool} is missing (scripts/setup installs it)")
    shutil.rmtree(out, ignore_errors=True)
    (out / "libarchive").mkdir(parents=True)
    (out / "flipped").mkdir()
    files = []
    # The subset keeps a set's volumes together.
    groups = sorted({re.sub(r"\.part\d+\.rar\.uu$", "", uu.name) for uu in tests.glob("*.uu")})
    kept = {g for number, g in enumerate(groups) if number % 4 == 0}
    for uu in sorted(tests.glob("*.uu")):
        if subset and re.sub(r"\.part\d+\.rar\.uu$", "", uu.name) not in kept:
            continue
        name = uu.name[: -len(".uu")]
        data = uudecode(uu)
        (out / "libarchive" / name).write_bytes(data)
        files.append((f"{out.name}/libarchive/{name}", out / "libarchive" / name))
        if CHECKSUMMING.search(name) and len(data) > 64:
            # One byte past the middle: in most samples inside an entry's data.
            flipped = bytearray(data)
            flipped[len(data) // 2] ^= 0x20
            (out / "flipped" / name).write_bytes(bytes(flipped))
            files.append((f"{out.name}/flipped/{name}", out / "flipped" / name))
    for folder in folders:
        for item in sorted(folder.iterdir()):
            if item.is_file() and not item.name.startswith(".") and \
                    item.suffix not in (".tsv", ".txt"):
                files.append((f"{folder.name}/{item.name}", item))
    # Files with the same bytes are tested once.
    by_hash = {}
    for _, path in files:
        by_hash.setdefault(hashlib.sha256(path.read_bytes()).hexdigest(), path)
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 2)) as pool:
        results = dict(zip(by_hash, pool.map(verdicts, by_hash.values())))
    with open(out / "verdicts.tsv", "w", encoding="utf-8") as table:
        for shown, path in files:
            lsar, sevenzip, lsar_said, sevenzip_said = \
                results[hashlib.sha256(path.read_bytes()).hexdigest()]
            table.write(f"{shown}\t{lsar}\t{sevenzip}\t{clean(lsar_said)}\t"
                        f"{clean(sevenzip_said)}\n")


if __name__ == "__main__":
    main()
