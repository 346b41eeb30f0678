#!/usr/bin/env python3
"""Makes the archives of the archive test's end-to-end cases, and the table
of cases with the verdict each must get.

Usage: make_test_samples.py OUTDIR LIBARCHIVE_SOURCE

Every format is made by its real tool from one small tree (a text, a file of
poorly compressible bytes, a short text), or decoded from libarchive's own
test suite (RAR 4). Of each: the intact archive, one with a byte flipped in
the compressed data of an entry (the middle one where the format keeps
entries apart), one with a byte flipped in a header, and one cut short; also
encrypted zip and 7z archives. Where the data lies is found in the archive
itself: deflate, LZMA2 and zstd keep the poorly compressible bytes as they are
(stored blocks), 7z -slt lists the packed size of each entry, and the
headers of zip, cab, RAR 4 and ZPAQ are parsed. A missing tool fails the
fixture.

cases.txt holds one case a line, tab-separated: file name, "1" when "Test
passed" must be Yes, the start of the "Test result" text, a text the result
must contain (the damaged entry's name) and a piece of the library's message
it must contain; "-" for none.
"""
import hashlib
import os
import pathlib
import shutil
import struct
import subprocess
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "test_support"))
from uudecode import uudecode  # noqa: E402

STAMP = "2021-03-04 05:06:07"
TEXT = "tree/a.txt"
DATA = "tree/b.bin"
LAST = "tree/c.txt"
FILES = [TEXT, DATA, LAST]

PASSED = "OK: all data read, every stored checksum matched"
NO_SUMS = "OK: all data read; the format stores no"
DAMAGED = "Damaged: "
ENCRYPTED = "Encrypted: "
NOT_CHECKED = "Not checked: "


def need(tool):
    if shutil.which(tool) is None:
        sys.exit(f"make_test_samples: {tool} is missing (scripts/setup installs it)")


def run(work, *command, stdout=subprocess.DEVNULL, stdin=None):
    need(command[0])
    subprocess.run(command, cwd=work, check=True, stdout=stdout, stderr=subprocess.DEVNULL,
                   stdin=stdin)


def data_bytes():
    # A fixed linear congruential sequence: no compressor shrinks it, so each
    # stores it unchanged and its bytes can be found in the archive.
    state, data = 4321, bytearray()
    for _ in range(200000):
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        data.append(state >> 16 & 0xFF)
    return bytes(data)


def make_tree(work):
    (work / "tree").mkdir(parents=True)
    (work / TEXT).write_text("".join(f"line {i}: text that compresses well\n" for i in range(2000)))
    (work / DATA).write_bytes(data_bytes())
    (work / LAST).write_text("the last entry\n")
    subprocess.run(["find", "tree", "-exec", "touch", "-d", STAMP, "{}", "+"], cwd=work,
                   check=True)


def flipped(data, offset):
    damaged = bytearray(data)
    damaged[offset] ^= 0x55
    return bytes(damaged)


def data_offset(archive):
    """Offset of the middle of the data entry's bytes inside `archive`."""
    probe = data_bytes()[100000:100064]
    at = archive.find(probe)
    if at < 0 or archive.find(probe, at + 1) >= 0:
        sys.exit("make_test_samples: the data entry's bytes are not stored once as they are")
    return at + 32


def zip_local_header(archive, name):
    at = archive.find(b"PK\x03\x04")
    while at >= 0:
        length = struct.unpack_from("<H", archive, at + 26)[0]
        if archive[at + 30:at + 30 + length] == name.encode():
            return at
        at = archive.find(b"PK\x03\x04", at + 4)
    sys.exit(f"make_test_samples: no local header of {name}")


def zip_central_header(archive, name):
    at = archive.find(b"PK\x01\x02")
    while at >= 0:
        length = struct.unpack_from("<H", archive, at + 28)[0]
        if archive[at + 46:at + 46 + length] == name.encode():
            return at
        at = archive.find(b"PK\x01\x02", at + 4)
    sys.exit(f"make_test_samples: no central directory header of {name}")


def rar4_headers(archive):
    """(offset, size, name, data size) of each RAR 4 file header."""
    headers, at = [], 7
    while at + 7 <= len(archive):
        kind, flags, size = archive[at + 2], *struct.unpack_from("<HH", archive, at + 3)
        data = 0
        if kind == 0x74:
            data = struct.unpack_from("<I", archive, at + 7)[0]
            name_size = struct.unpack_from("<H", archive, at + 26)[0]
            name = archive[at + 32:at + 32 + name_size].split(b"\0")[0].decode("latin-1")
            headers.append((at, size, name, data))
        elif flags & 0x8000:
            data = struct.unpack_from("<I", archive, at + 7)[0]
        at += size + data
    return headers


def rar5_number(data, at):
    """A RAR 5 variable-length number at `at`: (value, offset after it)."""
    value, shift = 0, 0
    while True:
        byte = data[at]
        at += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            return value, at


def rar5_vint(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        out.append(byte | (0x80 if value else 0))
        if not value:
            return bytes(out)


def blake2sp(data):
    """BLAKE2sp: eight BLAKE2s leaves take the 64-byte blocks in turn, a root
    hashes their digests (hashlib's tree parameters)."""
    leaves = [hashlib.blake2s(fanout=8, depth=2, node_offset=i, node_depth=0, inner_size=32,
                              last_node=i == 7) for i in range(8)]
    for at in range(0, len(data), 64):
        leaves[(at // 64) % 8].update(data[at:at + 64])
    root = hashlib.blake2s(fanout=8, depth=2, node_offset=0, node_depth=1, inner_size=32,
                           last_node=True)
    for leaf in leaves:
        root.update(leaf.digest())
    return root.digest()


def rar5_blake2_only(archive):
    """`archive` (RAR 5, entries stored, not split) with each file header's
    CRC-32 replaced by a BLAKE2sp hash record, as WinRAR's -htb writes it."""
    out, at = bytearray(archive[:8]), 8
    while at < len(archive):
        size, fields = rar5_number(archive, at + 4)
        end = fields + size
        kind, p = rar5_number(archive, fields)
        flags, p = rar5_number(archive, p)
        extra_size = data_size = 0
        if flags & 1:
            extra_size, p = rar5_number(archive, p)
        if flags & 2:
            data_size, p = rar5_number(archive, p)
        if kind != 2:
            out += archive[at:end + data_size]
            at = end + data_size
            continue
        data = archive[end:end + data_size]
        file_flags, q = rar5_number(archive, p)
        unpacked, q = rar5_number(archive, q)
        attributes, q = rar5_number(archive, q)
        rest = b""
        if file_flags & 2:
            rest += archive[q:q + 4]
            q += 4
        if file_flags & 4:
            q += 4
        rest += archive[q:end - extra_size]
        record = rar5_vint(2) + rar5_vint(0) + blake2sp(data)
        extra = archive[end - extra_size:end] + rar5_vint(len(record)) + record
        body = (rar5_vint(kind) + rar5_vint(flags | 1) + rar5_vint(len(extra)) +
                rar5_vint(data_size) + rar5_vint(file_flags & ~4) + rar5_vint(unpacked) +
                rar5_vint(attributes) + rest + extra)
        head = rar5_vint(len(body)) + body
        out += struct.pack("<I", zlib.crc32(head)) + head + data
        at = end + data_size
    return bytes(out)


def main():
    out = pathlib.Path(sys.argv[1]).resolve()
    tests = pathlib.Path(sys.argv[2]) / "libarchive" / "test"
    shutil.rmtree(out, ignore_errors=True)
    work = out / "work"
    work.mkdir(parents=True)
    os.environ["TZ"] = "UTC"
    make_tree(work)
    cases = []

    def add(name, data, passed, verdict, names="-", says="-"):
        (out / name).write_bytes(data)
        cases.append(f"{name}\t{1 if passed else 0}\t{verdict}\t{names}\t{says}")

    def made(name, *command):
        run(work, *command)
        return (out / name).read_bytes()

    # zip: deflate; the data entry is stored as deflate's stored blocks.
    z = made("zip.zip", "zip", "-q", "-X", str(out / "zip.zip"), *FILES)
    add("zip.zip", z, True, PASSED)
    add("zip-data.zip", flipped(z, data_offset(z)), False, DAMAGED, DATA, "ZIP bad CRC")
    # The CRC-32 of the data entry in its local header.
    add("zip-header.zip", flipped(z, zip_local_header(z, DATA) + 14), False, DAMAGED, DATA,
        "ZIP bad CRC")
    add("zip-cut.zip", z[:data_offset(z)], False, DAMAGED, DATA)
    # libarchive reads the local headers' checksums: one flipped in the
    # central directory only shows when the two are compared.
    add("zip-central.zip", flipped(z, zip_central_header(z, DATA) + 16), False, DAMAGED, DATA,
        "central directory")
    # Written as a stream: data descriptors and a ZIP64 end record.
    streamed = subprocess.run(["zip", "-q", "-", "-"], input=(work / LAST).read_bytes(),
                              check=True, stdout=subprocess.PIPE).stdout
    add("zip-streamed.zip", streamed, True, PASSED)
    add("zip-encrypted.zip",
        made("zip-encrypted.zip", "zip", "-q", "-X", "-P", "secret", str(out / "zip-encrypted.zip"),
             *FILES), False, ENCRYPTED)

    # ZIP64 local headers (sizes 0xFFFFFFFF, the real ones in the extra
    # field) whose central directory holds the sizes themselves.
    subprocess.run([sys.executable, "-c", "import sys, zipfile\n"
                    "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                    "    for name in sys.argv[2:]:\n"
                    "        with open(name, 'rb') as f, z.open(name, 'w', force_zip64=True) as o:\n"
                    "            o.write(f.read())\n",
                    str(out / "zip64-python.zip"), *FILES], cwd=work, check=True)
    add("zip64-python.zip", (out / "zip64-python.zip").read_bytes(), True, PASSED)
    add("zip64-info-zip.zip",
        made("zip64-info-zip.zip", "zip", "-q", "-X", "-fz", str(out / "zip64-info-zip.zip"),
             *FILES), True, PASSED)
    add("zip64-bsdtar.zip",
        made("zip64-bsdtar.zip", "bsdtar", "--format", "zip", "--options", "zip:zip64", "-cf",
             str(out / "zip64-bsdtar.zip"), *FILES), True, PASSED)
    # A cut that takes the end record: the entries still read through their
    # local headers.
    add("zip-end-cut.zip", z[:-1], False, DAMAGED, "-", "end of central directory")

    # Deflate64, which libarchive 3.6 cannot decode: the entries are counted
    # as not checked, and the test goes on to a damaged stored entry after
    # them.
    d64 = made("zip-deflate64.zip", "7z", "a", "-bd", "-tzip", "-mm=Deflate64",
               str(out / "zip-deflate64.zip"), TEXT, DATA)
    # 7-Zip stores the data entry, which Deflate64 cannot shrink: its own
    # listing tells how many entries use the method.
    listing = subprocess.run(["7z", "l", "-slt", str(out / "zip-deflate64.zip")], check=True,
                             stdout=subprocess.PIPE, text=True).stdout
    count = listing.count("Method = Deflate64")
    add("zip-deflate64.zip", d64, False, NOT_CHECKED,
        f"{count} {'entry' if count == 1 else 'entries'} compressed with Deflate64")
    run(work, "zip", "-q", "-0", str(out / "zip-deflate64.zip"), LAST)
    mixed = (out / "zip-deflate64.zip").read_bytes()
    local = zip_local_header(mixed, LAST)
    data = local + 30 + sum(struct.unpack_from("<HH", mixed, local + 26))
    add("zip-deflate64-damaged.zip", flipped(mixed, data + 3), False, DAMAGED, LAST, "ZIP bad CRC")
    add("7z-deflate64.7z",
        made("7z-deflate64.7z", "7z", "a", "-bd", "-t7z", "-ms=off", "-m0=Deflate64",
             str(out / "7z-deflate64.7z"), *FILES), False, NOT_CHECKED, "Deflate64")
    add("7z-deflate64-solid.7z",
        made("7z-deflate64-solid.7z", "7z", "a", "-bd", "-t7z", "-m0=Deflate64",
             str(out / "7z-deflate64-solid.7z"), *FILES), False, NOT_CHECKED,
        "3 entries compressed with Deflate64")
    # Deflate64 folders, then the last entry added stored: libarchive gives up
    # on the whole archive at a folder it cannot decode, and the test reads
    # on after it; a byte flipped in the stored entry is found.
    run(work, "7z", "a", "-bd", "-t7z", "-ms=off", "-m0=Deflate64",
        str(out / "7z-deflate64-mixed.7z"), TEXT, DATA)
    run(work, "7z", "a", "-bd", "-t7z", "-m0=Copy", str(out / "7z-deflate64-mixed.7z"), LAST)
    mixed7 = (out / "7z-deflate64-mixed.7z").read_bytes()
    add("7z-deflate64-mixed.7z", mixed7, False, NOT_CHECKED, "2 entries compressed with Deflate64")
    stored = mixed7.find(b"the last entry")
    add("7z-deflate64-mixed-damaged.7z", flipped(mixed7, stored + 4), False, DAMAGED, LAST,
        "7-Zip bad CRC")
    # The ARM64 branch filter, which libarchive decodes since 3.7 (3.6 could
    # not: "Not checked"); 7z t passes it.
    add("7z-arm64.7z",
        made("7z-arm64.7z", "7z", "a", "-bd", "-t7z", "-m0=ARM64", "-m1=LZMA2",
             str(out / "7z-arm64.7z"), *FILES), True, PASSED)

    # 7-Zip, LZMA, one folder per file: the folders' packed streams follow the
    # 32-byte start header in the order of the listing, with the sizes it shows.
    s = made("7z.7z", "7z", "a", "-bd", "-t7z", "-mx=5", "-ms=off", str(out / "7z.7z"), *FILES)
    add("7z.7z", s, True, PASSED)
    listing = subprocess.run(["7z", "l", "-slt", str(out / "7z.7z")], check=True,
                             stdout=subprocess.PIPE, text=True).stdout
    packed, offset, name = {}, 32, None
    for line in listing.splitlines():
        if line.startswith("Path = "):
            name = line[7:]
        elif line.startswith("Packed Size = ") and name in FILES:
            packed[name] = (offset, int(line[14:]))
            offset += int(line[14:])
    start, size = packed[DATA]
    add("7z-data.7z", flipped(s, start + size // 2), False, DAMAGED, DATA, "7-Zip bad CRC")
    # The encoded header at the end of the file, which describes every entry.
    add("7z-header.7z", flipped(s, len(s) - 8), False, DAMAGED + "first header", "-",
        "Malformed 7-Zip archive")
    add("7z-cut.7z", s[:start + size // 2], False, DAMAGED)
    add("7z-encrypted.7z",
        made("7z-encrypted.7z", "7z", "a", "-bd", "-t7z", "-psecret", str(out / "7z-encrypted.7z"),
             *FILES), False, ENCRYPTED)
    add("7z-headers-encrypted.7z",
        made("7z-headers-encrypted.7z", "7z", "a", "-bd", "-t7z", "-psecret", "-mhe=on",
             str(out / "7z-headers-encrypted.7z"), *FILES), False, ENCRYPTED, "-",
        "headers are encrypted")
    add("7z-solid.7z", made("7z-solid.7z", "7z", "a", "-bd", "-t7z", str(out / "7z-solid.7z"),
                            *FILES), True, PASSED)

    # tar: no checksums of the data, only of its headers.
    t = made("tar.tar", "tar", "--owner=0", "--group=0", "-cf", str(out / "tar.tar"), *FILES)
    add("tar.tar", t, True, NO_SUMS)
    # A flipped byte of the last entry's name: its header checksum fails.
    last = t.find(LAST.encode())
    add("tar-header.tar", flipped(t, last + 2), False, DAMAGED, DATA, "Damaged tar archive")
    add("tar-cut.tar", t[:data_offset(t)], False, DAMAGED, DATA, "Truncated tar archive")
    damaged_tar = flipped(t, last + 2)

    # Compressed tars: the stream's own checksum covers the data; the damaged
    # header is the tar header above, compressed anew.
    for tool, extension, args in [("gzip", "tar.gz", ["-n"]), ("xz", "tar.xz", []),
                                  ("zstd", "tar.zst", ["-q"])]:
        need(tool)

        def compress(data, tool=tool, args=args):
            return subprocess.run([tool, "-c", *args], input=data, check=True,
                                  stdout=subprocess.PIPE).stdout
        c = compress(t)
        stem = tool
        add(f"{stem}.{extension}", c, True, PASSED)
        # gzip's CRC-32 names no entry: it covers the whole stream.
        add(f"{stem}-data.{extension}", flipped(c, data_offset(c)), False, DAMAGED,
            "-" if tool == "gzip" else DATA, "gzip data CRC-32" if tool == "gzip" else "-")
        add(f"{stem}-header.{extension}", compress(damaged_tar), False, DAMAGED, DATA,
            "Damaged tar archive")
        add(f"{stem}-cut.{extension}", c[:data_offset(c)], False, DAMAGED, DATA)

    # A single gzip member whose length field (the trailer's last 4 bytes)
    # disagrees with its data; its CRC-32 still matches.
    g = (out / "gzip.tar.gz").read_bytes()
    add("gzip-length.tar.gz", flipped(g, len(g) - 2), False, DAMAGED, "-", "length")
    # Members one after the other, as pigz -i, bgzip or cat write them: every
    # member's CRC-32 and length are compared, whatever follows the last one.
    def gzip_bytes(data):
        return subprocess.run(["gzip", "-c", "-n"], input=data, check=True,
                              stdout=subprocess.PIPE).stdout
    first = gzip_bytes(t[:len(t) // 3])
    m = first + gzip_bytes(t[len(t) // 3:2 * len(t) // 3]) + gzip_bytes(t[2 * len(t) // 3:])
    add("gzip-members.tar.gz", m, True, PASSED)
    add("gzip-members-data.tar.gz", flipped(m, data_offset(m)), False, DAMAGED, "-",
        "gzip data CRC-32 of member")
    add("gzip-members-length.tar.gz", flipped(m, len(first) - 2), False, DAMAGED, "-",
        "gzip data length of member 1")
    add("gzip-trailing.tar.gz", g + b"bytes after the last member", True, PASSED)
    add("gzip-trailing-data.tar.gz", flipped(g, data_offset(g)) + b"bytes after it", False,
        DAMAGED, "-", "gzip data CRC-32 of member 1")

    def compressed(command, data):
        need(command[0])
        return subprocess.run(command, input=data, check=True, stdout=subprocess.PIPE).stdout

    # Streams that keep no checksum of their data: bsdtar's zstd frames (no
    # checksum flag), xz --check=none, lz4 without the frame's content
    # checksum. Their data passes unchecked, intact or not: the verdict must
    # say that no checksum was there to catch it.
    need("bsdtar")
    bsdtar_zstd = made("zstd-bsdtar.tar.zst", "bsdtar", "--zstd", "-cf",
                       str(out / "zstd-bsdtar.tar.zst"), *FILES)
    no_sums = [("zstd-bsdtar.tar.zst", bsdtar_zstd),
               ("xz-check-none.tar.xz", compressed(["xz", "-c", "--check=none"], t)),
               ("lz4-no-crc.tar.lz4", compressed(["lz4", "-q", "-c", "--no-frame-crc"], t))]
    for name, c in no_sums:
        add(name, c, True, NO_SUMS)
        stem, dot, extension = name.partition(".")
        add(f"{stem}-data.{extension}", flipped(c, data_offset(c)), True, NO_SUMS)
    # lz4 as its tool writes it: a checksum of the frame's content.
    l4 = compressed(["lz4", "-q", "-c"], t)
    add("lz4.tar.lz4", l4, True, PASSED)
    add("lz4-data.tar.lz4", flipped(l4, data_offset(l4)), False, DAMAGED, "-", "checksum")
    # Two zstd frames, the first with a checksum, the second without.
    half = len(t) // 2
    add("zstd-mixed.tar.zst",
        compressed(["zstd", "-q", "-c"], t[:half]) +
        compressed(["zstd", "-q", "-c", "--no-check"], t[half:]),
        True, PASSED, "-", "; 1 entry stored no checksum")
    # A frame whose window passes the memory the zstd library grants a
    # decoder by default (2 GiB declared, read from a pipe so the size is
    # unknown): no damage, the data could not be checked.
    add("zstd-long.tar.zst", compressed(["zstd", "-q", "-c", "--long=31"], t), False,
        NOT_CHECKED, "-", "not enough memory")

    # cab (gcab, MSZIP): every data block carries a checksum in its header.
    need("gcab")
    b = made("cab.cab", "gcab", "-c", "-z", str(out / "cab.cab"), *FILES)
    add("cab.cab", b, True, PASSED)
    add("cab-data.cab", flipped(b, data_offset(b)), False, DAMAGED, DATA, "Checksum error")
    # The checksum in the header of the data block that holds the data entry's
    # middle (one folder: its blocks follow its start offset, 8-byte headers).
    block = struct.unpack_from("<I", b, 36)[0]
    while block + 8 + struct.unpack_from("<H", b, block + 4)[0] <= data_offset(b):
        block += 8 + struct.unpack_from("<H", b, block + 4)[0]
    add("cab-header.cab", flipped(b, block), False, DAMAGED, DATA, "Checksum error")
    add("cab-cut.cab", b[:data_offset(b)], False, DAMAGED, DATA)

    # Data blocks whose checksum field is zero are not verified: all of them
    # (nothing checked), or the first one (which holds only the text entry).
    def zero_block_checksums(cab, first_only):
        cab = bytearray(cab)
        block = struct.unpack_from("<I", cab, 36)[0]
        for _ in range(struct.unpack_from("<H", cab, 40)[0]):
            cab[block:block + 4] = b"\0\0\0\0"
            if first_only:
                break
            block += 8 + struct.unpack_from("<H", cab, block + 4)[0]
        return bytes(cab)
    add("cab-no-checksums.cab", zero_block_checksums(b, False), True, NO_SUMS)
    add("cab-first-block-unchecked.cab", zero_block_checksums(b, True), True, PASSED, "-",
        "; 1 entry stored no checksum")

    # RAR 4 from libarchive's test suite, compressed entries (libarchive as
    # released compares no CRC of stored ones). The damage hits the fourth
    # entry.
    r = uudecode(tests / "test_read_format_rar_compress_normal.rar.uu")
    add("rar4.rar", r, True, PASSED)
    headers = rar4_headers(r)
    previous, (at, size, name, packed) = headers[2], headers[3]
    name = name.replace("\\", "/")
    add("rar4-data.rar", flipped(r, at + size + packed // 2), False, DAMAGED, name)
    add("rar4-header.rar", flipped(r, at + 32), False, DAMAGED,
        'header after "' + previous[2].replace("\\", "/"), "Header CRC error")
    add("rar4-cut.rar", r[:at + size + packed // 2], False, DAMAGED, name)

    # RAR 4 and RAR 5 of libarchive's suite whose entries are stored. The
    # libarchive built here compares the CRC-32 of stored RAR 4 data
    # (cmake/libarchive/01-rar-stored-crc.patch) and fails the read as for
    # compressed data; libarchive compares no checksum of stored RAR 5 data,
    # and the test compares each one's CRC-32 with its header's.
    s = uudecode(tests / "test_read_format_rar.rar.uu")
    add("rar4-stored.rar", s, True, PASSED)
    at, size, name, packed = [h for h in rar4_headers(s) if h[3] > 0][0]
    add("rar4-stored-data.rar", flipped(s, at + size + packed // 2), False, DAMAGED,
        name.replace("\\", "/"), "File CRC error")
    # A RAR 4 symbolic link's target is its data, with the header's CRC-32:
    # libarchive reads the target without comparing it.
    u = uudecode(tests / "test_read_format_rar_unicode.rar.uu")
    at, size, _, packed = [h for h in rar4_headers(u) if u[h[0] + 15] == 3 and
                           struct.unpack_from("<I", u, h[0] + 28)[0] & 0xF000 == 0xA000][0]
    add("rar4-link-target.rar", flipped(u, at + size + packed // 2), False, DAMAGED, "-",
        "CRC-32 of the link target")
    s = uudecode(tests / "test_read_format_rar5_stored_manyfiles.rar.uu")
    add("rar5-stored.rar", s, True, PASSED)
    add("rar5-stored-data.rar", flipped(s, len(s) // 2), False, DAMAGED, "-",
        "CRC-32 of the stored data")
    # RAR 5 made by WinRAR on Windows, with a folder: no data is read for it
    # (libarchive's RAR 5 reader refuses to read a directory).
    add("rar5-folder.rar", uudecode(tests / "test_read_format_rar5_win32.rar.uu"), True, PASSED)
    # A file compressed more times over than libarchive follows: its limit,
    # not damage.
    add("too-many-filters.gz", uudecode(tests / "test_read_too_many_filters.gz.uu"), False,
        "Not checked: ", "-", "too many filters")
    b = rar5_blake2_only(s)
    add("rar5-stored-blake2.rar", b, True, PASSED)
    add("rar5-stored-blake2-data.rar", flipped(b, len(b) // 2), False, DAMAGED, "-",
        "BLAKE2sp hash of the stored data")

    # ZPAQ journal: the first data block's segment is named "jDC<date>d0000000001"
    # in the clear; its compressed bytes follow.
    q = made("zpaq.zpaq", "zpaq", "add", str(out / "zpaq.zpaq"), *FILES)
    add("zpaq.zpaq", q, True, PASSED)
    name = q.find(b"d0000000001")
    inside = name + 2000
    # The checksum fails for the whole block; the fragment checksums of the
    # journal's index name the file.
    add("zpaq-data.zpaq", flipped(q, inside), False, DAMAGED, DATA, "SHA-1")
    # The data block's header (the update's first block is the c block, so
    # this is block 2): method 1 declares no model component, so the byte
    # after the component count ends the component list, and libzpaq refuses
    # any other value there.
    header = q.rfind(b"zPQ", 0, name)
    add("zpaq-header.zpaq", flipped(q, header + 12), False, DAMAGED, "block 2", "COMP END")
    # The size of its model's M array: the model would need more memory than
    # the reader gives one block, so the data is not checked.
    add("zpaq-model.zpaq", flipped(q, header + 8), False, "Not checked: not enough memory")
    # Cut inside the data: the index after it is gone, so the segment is named.
    add("zpaq-cut.zpaq", q[:inside], False, DAMAGED, "d0000000001")

    shutil.rmtree(work)
    (out / "cases.txt").write_text("\n".join(cases) + "\n")
    (out / ".complete").touch()


if __name__ == "__main__":
    main()
