#!/usr/bin/env python3
"""Makes archives whose entry names are in Cyrillic, CJK and accented Latin
(and an emoji where the format holds one) with real archivers, decodes
libarchive's own name samples, and records what bsdtar lists of each in a
UTF-8 locale, for the end-to-end name tests to compare against.

Usage: make_name_samples.py OUTDIR LIBARCHIVE_SOURCE

Writes the archives into OUTDIR and OUTDIR/names.tsv, one line per archive:
  file <TAB> mode <TAB> count <TAB> names
where names is bsdtar's listing with U+001F between the names, mode is "exact" (every name must equal bsdtar's) or "named" (bsdtar cannot
show the names in UTF-8 because their character set is not declared: every
entry must still have a non-empty name) and count is bsdtar's entry count.
Also writes mtree-sizes.mtree, libarchive's mtree sample whose sizes add up
past 2^64.

And OUTDIR/systems.tsv, what a user of a Windows system sees of the same
archives and of archives whose names all lie in Latin-1 (latin-*), one line
per archive and system:
  file <TAB> system <TAB> count <TAB> wide names <TAB> ANSI names
system is "de", "ru" or "ja" (the wine locales de_DE.UTF-8, ru_RU.UTF-8,
ja_JP.UTF-8: ANSI and OEM code pages 1252/850, 1251/866, 932/932). A name
bsdtar lists in UTF-8 is the name the archive declares (or stored UTF-8
bytes) and stays as it is; a name bsdtar can only show as escaped bytes is
stored bytes of an undeclared character set, which a Windows user sees
decoded in the system's OEM code page. The ANSI names are the wide ones in
the system's ANSI code page, in hexadecimal, with "?" for each UTF-16 unit
the code page lacks. Both lists have U+001F between the names; a name that
the system's code page cannot decode at all is U+001E (any name will do).
"""
import os
import pathlib
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "test_support"))
from uudecode import uudecode  # noqa: E402

NAMES = ["Привет мир.txt", "漢字テスト.txt", "Crème brûlée.txt", "😀 smile.txt",
         "папка/日本語.txt"]
# Formats that cannot hold characters outside the Basic Multilingual Plane
# (Joliet stores UCS-2) get no emoji.
NO_EMOJI = {"iso"}
# libarchive's samples with names in a declared or undeclared character set.
SAMPLE = re.compile(r"^test_(read_format_(zip|lha|cab|cpio|gtar|ustar|tar)_filename_.*"
                    r"|read_format_zip_7075_utf8_paths\.zip|pax_filename_encoding\.tar)\.uu$")
# Names whose characters all lie in Latin-1, which the archives declare as
# Unicode or store as UTF-8 bytes; and a zip as Windows tools of Western
# systems write it, with the names in code page 850 and no declaration.
LATIN_NAMES = ["Größe.txt", "Übersicht/naïve café.txt"]
# Declared names whose characters all lie in a legacy code page: Russian
# words whose cp866 bytes happen to be valid UTF-8 ("тип"), symbols and Greek
# letters that cp737 holds, Latin-1 and CJK. Each archive format that declares
# names must give them exactly on every system.
LEGACY_NAMES = ["тип.txt", "сад.jpg", "Ёлка.png", "20°C.txt", "x².txt", "a÷b.txt", "αβγ.txt",
                "Größe.txt", "漢字テスト.txt"]
# Names Windows tools store in the OEM code page without declaring it: some
# of their cp866 bytes are valid UTF-8 ("тип") and stay UTF-8, the rest are
# read in the legacy code page.
UNDECLARED = {"CP866": ["Привет.txt", "тип.txt", "сад.jpg", "Ёлка.png"],
              "CP850": ["Größe.txt", "naïve café.txt", "Ærø.txt"]}
# The code pages the LegacyCodePage setting is tried with (legacy.tsv).
LEGACY_SETTINGS = [866, 850, 932]
ENV = dict(os.environ, LC_ALL="C.UTF-8", LANG="C.UTF-8")
SEPARATOR = "\x1f"
ANY_NAME = "\x1e"
# Windows systems under wine (ANSI and OEM code pages from the locale), and
# the native plug-in in Linux locales: the legacy code page of the locale's
# language, none in the C locale; its ANSI code page is always 1252.
SYSTEMS = [("de", "cp1252", "cp850"), ("ru", "cp1251", "cp866"), ("ja", "cp932", "cp932"),
           ("linux-de", "cp1252", "cp850"), ("linux-ru", "cp1252", "cp866"),
           ("linux-ja", "cp1252", "cp932"), ("linux-C", "cp1252", None)]


def run(args, cwd, stdout=None):
    subprocess.run(args, cwd=cwd, env=ENV, check=True, stdout=stdout or subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=300)


def make_tree(root, emoji, names=NAMES):
    shutil.rmtree(root, ignore_errors=True)
    for name in names:
        if "😀" in name and not emoji:
            continue
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(name + "\n", encoding="utf-8")


def files_of(root):
    return sorted(str(p.relative_to(root)) for p in root.rglob("*") if p.is_file())


def make_archives(out):
    tree = out / "tree"
    make_tree(tree, emoji=True)
    made = []

    def add(name, *command, cwd=tree):
        run(list(command), cwd)
        made.append(name)

    # Debian's Info-ZIP 3.0 stores the names' UTF-8 bytes without setting the
    # UTF-8 flag, even with -UN=UTF8 in a UTF-8 locale: the undeclared case.
    # 7-Zip's zip below sets the flag.
    add("info-zip.zip", "zip", "-q", "-r", "-UN=UTF8", str(out / "info-zip.zip"), ".")
    add("7-zip.zip", "7z", "a", "-bd", "-tzip", str(out / "7-zip.zip"), ".")
    add("7-zip.7z", "7z", "a", "-bd", str(out / "7-zip.7z"), ".")
    filters = ["none", "gzip", "bzip2", "xz", "zstd", "lz4", "lzip"]
    for f in filters:
        if f == "lzip" and shutil.which("lzip") is None:
            continue
        name = "pax.tar" if f == "none" else f"pax.tar.{f}"
        option = [] if f == "none" else [f"--{f}"]
        add(name, "bsdtar", "--format", "pax", *option, "-cf", str(out / name), ".")
    if shutil.which("gcab"):
        add("gcab.cab", "gcab", "-c", str(out / "gcab.cab"), *files_of(tree))
    add("bsdtar.xar", "bsdtar", "--format", "xar", "-cf", str(out / "bsdtar.xar"), ".")
    with open(out / "bsdcpio.cpio", "wb") as archive:
        listing = "\n".join(["."] + [str(p.relative_to(tree)) for p in sorted(tree.rglob("*"))])
        subprocess.run(["bsdcpio", "-o", "-H", "newc"], cwd=tree, env=ENV, check=True,
                       input=listing.encode(), stdout=archive, stderr=subprocess.DEVNULL)
    made.append("bsdcpio.cpio")
    iso_maker = shutil.which("genisoimage") or shutil.which("xorriso")
    if iso_maker:
        make_tree(tree, emoji=False)
        command = [iso_maker] if iso_maker.endswith("genisoimage") else [iso_maker, "-as",
                                                                         "mkisofs"]
        add("joliet.iso", *command, "-quiet", "-J", "-o", str(out / "joliet.iso"), ".")
    shutil.rmtree(tree)
    return made


def make_latin_archives(out):
    tree = out / "latin-tree"
    make_tree(tree, emoji=False, names=LATIN_NAMES)
    files = files_of(tree)
    made = []

    def add(name, *command):
        run(list(command), tree)
        made.append(name)

    add("latin-bsdtar.zip", "bsdtar", "--format", "zip", "-cf", str(out / "latin-bsdtar.zip"),
        *files)
    add("latin-windows-cp850.zip", "bsdtar", "--format", "zip", "--options",
        "zip:hdrcharset=CP850", "-cf", str(out / "latin-windows-cp850.zip"), *files)
    add("latin-info-zip.zip", "zip", "-q", "-r", str(out / "latin-info-zip.zip"), ".")
    add("latin-7-zip.zip", "7z", "a", "-bd", "-tzip", str(out / "latin-7-zip.zip"), ".")
    add("latin-7-zip.7z", "7z", "a", "-bd", str(out / "latin-7-zip.7z"), ".")
    add("latin-pax.tar", "bsdtar", "--format", "pax", "-cf", str(out / "latin-pax.tar"), *files)
    add("latin-ustar.tar", "bsdtar", "--format", "ustar", "-cf", str(out / "latin-ustar.tar"),
        *files)
    add("latin-bsdtar.xar", "bsdtar", "--format", "xar", "-cf", str(out / "latin-bsdtar.xar"),
        *files)
    if shutil.which("gcab"):
        add("latin-gcab.cab", "gcab", "-c", str(out / "latin-gcab.cab"), *files)
    if shutil.which("xorriso"):
        add("latin-joliet.iso", "xorriso", "-as", "mkisofs", "-quiet", "-J", "-o",
            str(out / "latin-joliet.iso"), ".")
    shutil.rmtree(tree)
    return made


def make_legacy_archives(out):
    """Archives that declare names whose characters lie in legacy code pages."""
    tree = out / "legacy-tree"
    make_tree(tree, emoji=False, names=LEGACY_NAMES)
    files = files_of(tree)
    made = []

    def add(name, *command):
        run(list(command), tree)
        made.append(name)

    add("legacy-pax.tar", "bsdtar", "--format", "pax", "-cf", str(out / "legacy-pax.tar"), *files)
    add("legacy-pax.tar.gz", "bsdtar", "--format", "pax", "-z", "-cf",
        str(out / "legacy-pax.tar.gz"), *files)
    add("legacy-bsdtar.zip", "bsdtar", "--format", "zip", "-cf", str(out / "legacy-bsdtar.zip"),
        *files)
    add("legacy-7-zip.zip", "7z", "a", "-bd", "-tzip", str(out / "legacy-7-zip.zip"), *files)
    add("legacy-7-zip.7z", "7z", "a", "-bd", str(out / "legacy-7-zip.7z"), *files)
    add("legacy-bsdtar.xar", "bsdtar", "--format", "xar", "-cf", str(out / "legacy-bsdtar.xar"),
        *files)
    if shutil.which("gcab"):
        add("legacy-gcab.cab", "gcab", "-c", str(out / "legacy-gcab.cab"), *files)
    if shutil.which("xorriso"):
        add("legacy-joliet.iso", "xorriso", "-as", "mkisofs", "-quiet", "-J", "-o",
            str(out / "legacy-joliet.iso"), ".")
    shutil.rmtree(tree)
    return made


def make_undeclared_zips(out):
    """Zips as Windows tools write them: names in an OEM code page, no
    declaration."""
    made = []
    for page, names in UNDECLARED.items():
        tree = out / f"undeclared-{page}"
        make_tree(tree, emoji=False, names=names)
        name = f"windows-{page.lower()}.zip"
        run(["bsdtar", "--format", "zip", "--options", f"zip:hdrcharset={page}", "-cf",
             str(out / name), *files_of(tree)], tree)
        shutil.rmtree(tree)
        made.append(name)
    return made


def legacy_rows(name, mode, names):
    """What the plug-in shows of `names` with LegacyCodePage set to each of
    LEGACY_SETTINGS, on any system."""
    rows = []
    for page in LEGACY_SETTINGS:
        seen = []
        for listed in names:
            shown = listed
            if mode == "named" and "\\" in listed:
                try:
                    shown = unescape(listed).decode(f"cp{page}")
                except UnicodeDecodeError:
                    shown = ANY_NAME
            seen.append(shown.replace("\\", "/"))
        rows.append("\t".join([name, str(page), str(len(names)), SEPARATOR.join(seen)]) + "\n")
    return rows


def decode_samples(out, source):
    tests = pathlib.Path(source) / "libarchive" / "test"
    made = []
    for uu in sorted(tests.iterdir()):
        if SAMPLE.match(uu.name):
            name = uu.name[:-len(".uu")]
            (out / name).write_bytes(uudecode(uu))
            made.append(name)
    (out / "mtree-sizes.mtree").write_bytes(uudecode(tests / "test_read_format_mtree.mtree.uu"))
    return made


def listing(out, name):
    run_ = subprocess.run(["bsdtar", "-tf", name], cwd=out, env=ENV, capture_output=True,
                          timeout=300)
    names = run_.stdout.decode("utf-8", "replace").splitlines()
    # bsdtar writes a name it cannot show in the locale's character set with
    # octal escapes and complains on stderr.
    exact = run_.returncode == 0 and not any("\\" in n for n in names)
    return ("exact" if exact else "named"), names


def unescape(name):
    """The bytes bsdtar escaped in `name` (backslash, then a letter, a
    backslash or three octal digits), with the rest as UTF-8."""
    letters = {"a": 7, "b": 8, "f": 12, "n": 10, "r": 13, "t": 9, "v": 11, "\\": 92}
    out = bytearray()
    i = 0
    while i < len(name):
        if name[i] == "\\" and name[i + 1] in letters:
            out.append(letters[name[i + 1]])
            i += 2
        elif name[i] == "\\":
            out.append(int(name[i + 1:i + 4], 8))
            i += 4
        else:
            out += name[i].encode("utf-8")
            i += 1
    return bytes(out)


def ansi_hex(name, ansi):
    """`name` in the ANSI code page as WideCharToMultiByte writes it: "?" for
    each UTF-16 unit of a character the code page lacks."""
    out = bytearray()
    for c in name:
        try:
            out += c.encode(ansi)
        except UnicodeEncodeError:
            out += b"??" if ord(c) > 0xFFFF else b"?"
    return out.hex()


def system_rows(name, mode, names):
    rows = []
    for system, ansi, oem in SYSTEMS:
        wide, narrow = [], []
        for listed in names:
            seen = listed
            if mode == "named" and "\\" in listed:
                try:
                    seen = None if oem is None else unescape(listed).decode(oem)
                except UnicodeDecodeError:
                    seen = None
            # The plug-in shows every "\\" as "/".
            seen = None if seen is None else seen.replace("\\", "/")
            wide.append(ANY_NAME if seen is None else seen)
            narrow.append(ANY_NAME if seen is None else ansi_hex(seen, ansi))
        rows.append("\t".join([name, system, str(len(names)), SEPARATOR.join(wide),
                               SEPARATOR.join(narrow)]) + "\n")
    return rows


def main():
    out = pathlib.Path(sys.argv[1])
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir(parents=True)
    rows, systems, legacy = [], [], []
    # The Latin-only archives and the undeclared zips are for the systems'
    # table alone.
    archives = make_archives(out) + make_legacy_archives(out) + decode_samples(out, sys.argv[2])
    undeclared = make_undeclared_zips(out)
    for name in archives + make_latin_archives(out) + undeclared:
        mode, names = listing(out, name)
        if not names:
            sys.exit(f"make_name_samples: bsdtar lists nothing in {name}")
        if name in archives:
            rows.append("\t".join([name, mode, str(len(names)), SEPARATOR.join(names)]) + "\n")
        systems += system_rows(name, mode, names)
        if name in undeclared:
            legacy += legacy_rows(name, mode, names)
    (out / "names.tsv").write_text("".join(rows), encoding="utf-8")
    (out / "systems.tsv").write_text("".join(systems), encoding="utf-8")
    (out / "legacy.tsv").write_text("".join(legacy), encoding="utf-8")


if __name__ == "__main__":
    main()
