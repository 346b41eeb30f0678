#!/usr/bin/env python3
"""Makes the ZPAQ journals of the archive test's verdict cases with Debian's
zpaq 7.15 tool, and the table of cases with the verdict each must get.

Usage: make_damaged_journals.py OUTDIR [ZPAQ]

Intact journals: one update per method 1 to 5, and a journal of two updates
("two"); "long.zpaq", a small update and one of 4 MiB, and a copy damaged in
its first data block ("long-damaged.zpaq"). Damaged copies of "two": one byte changed (XOR 0x55) at an exact
place found by parsing the journal (a locator tag, a block header, a segment
name or comment, the compressed data of each kind of block, a SHA-1 trailer),
bytes inserted between blocks or appended, the file cut inside a block or a
locator tag, a whole data block taken out. Each copy is also given to
`zpaq x`, whose exit code and summary line go into the table, so that the
test can show that no copy zpaq fails to extract passes.

cases.txt holds one case a line, tab-separated: file name, expected verdict
(passed, damaged, notchecked), the entry the verdict must name ("-": not
asserted, "" : none), a text the message must contain ("-": none), the exit
code of `zpaq x` (124: it ran past 60 seconds) and its summary line.
"""
import os
import pathlib
import shutil
import subprocess
import sys

TAG = bytes.fromhex("376B5374A03183D38CB228B0D3") + b"zPQ"
STAMP = "2021-03-04 05:06:07"


def data_bytes(seed, count):
    # A fixed linear congruential sequence: no method compresses it, so the
    # archiver stores it as it is and its bytes can be found in the journal.
    state, data = seed, bytearray()
    for _ in range(count):
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        data.append(state >> 16 & 0xFF)
    return bytes(data)


def run(zpaq, work, *args):
    subprocess.run([zpaq, *args], cwd=work, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def stamp(work):
    subprocess.run(["find", "two", "-exec", "touch", "-d", STAMP, "{}", "+"], cwd=work, check=True)


class Block:
    """A block of the journal: its offset, end, and its one segment's name,
    comment and the offsets of both."""

    def __init__(self, data, start, end):
        self.start, self.end = start, end
        self.name_at = data.index(b"jDC", start)
        name_end = data.index(b"\0", self.name_at)
        self.name = data[self.name_at:name_end].decode()
        self.comment_at = name_end + 1
        comment_end = data.index(b"\0", self.comment_at)
        self.comment = data[self.comment_at:comment_end]
        self.data_at = comment_end + 2  # the comment's end and the reserved byte
        self.kind = self.name[17]


def blocks_of(data):
    starts, at = [], data.find(TAG)
    while at >= 0:
        starts.append(at)
        at = data.find(TAG, at + 1)
    ends = starts[1:] + [len(data)]
    return [Block(data, s, e) for s, e in zip(starts, ends)]


def flipped(data, offset):
    damaged = bytearray(data)
    damaged[offset] ^= 0x55
    return bytes(damaged)


def zpaq_extract(zpaq, path, scratch):
    shutil.rmtree(scratch, ignore_errors=True)
    try:
        done = subprocess.run([zpaq, "x", str(path), "-to", str(scratch)], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=60)
    except subprocess.TimeoutExpired:
        return 124, "ran past 60 seconds"
    lines = done.stdout.decode(errors="replace").splitlines()
    summary = next((l for l in lines if l.startswith("Extracted ") or "error" in l), "")
    return done.returncode, summary.strip().replace("\t", " ")


def main():
    out = pathlib.Path(sys.argv[1])
    zpaq = sys.argv[2] if len(sys.argv) > 2 else "zpaq"
    if shutil.which(zpaq) is None:
        sys.exit("make_damaged_journals: no zpaq tool")
    shutil.rmtree(out, ignore_errors=True)
    work = out / "work"
    (work / "two").mkdir(parents=True)
    os.environ["TZ"] = "UTC"
    cases = []

    def add(name, data, verdict, entry="-", message="-"):
        (out / name).write_bytes(data)
        code, summary = zpaq_extract(zpaq, out / name, work / "x")
        cases.append("\t".join([name, verdict, entry, message, str(code), summary]))

    # The tree of the first update: a text, incompressible data, a short text.
    text = "".join(f"line {i}: text that compresses well\n" for i in range(300))
    (work / "two/a.txt").write_text(text)
    data1 = data_bytes(4321, 20000)
    (work / "two/b.bin").write_bytes(data1)
    (work / "two/c.txt").write_text("the last file\n")
    stamp(work)
    for method in range(1, 6):
        run(zpaq, work, "add", f"../m{method}.zpaq", "two", "-method", str(method),
            "-until", "2022-01-01 00:00:00")
        add(f"m{method}.zpaq", (out / f"m{method}.zpaq").read_bytes(), "passed")

    run(zpaq, work, "add", "../two-intact.zpaq", "two", "-until", "2022-01-01 00:00:00")
    # The second update changes a text and adds incompressible data and a text.
    (work / "two/a.txt").write_text(text + "changed\n")
    data2 = data_bytes(8765, 12000)
    (work / "two/d.bin").write_bytes(data2)
    (work / "two/e.txt").write_text("new\n")
    stamp(work)
    run(zpaq, work, "add", "../two-intact.zpaq", "two", "-until", "2022-01-02 00:00:00")
    two = (out / "two-intact.zpaq").read_bytes()
    add("two.zpaq", two, "passed")
    blocks = blocks_of(two)
    kinds = "".join(b.kind for b in blocks)
    if kinds != "cdhicdhi":
        sys.exit(f"make_damaged_journals: unexpected blocks {kinds}")
    c1, d1, h1, i1, c2, d2, h2, i2 = blocks

    # A locator tag: the block is passed over while the next one is sought;
    # the bytes passed over are named by the block after them. In the first
    # block (the file still starts with "7kSt"), in a data block (zpaq fails
    # files then) and in the last block (nothing follows it).
    add("tag-first.zpaq", flipped(two, c1.start + 6), "damaged", d1.name, "bytes before this block")
    add("tag-data.zpaq", flipped(two, d2.start + 6), "damaged", h2.name, "bytes before this block")
    add("tag-last.zpaq", flipped(two, i2.start + 6), "damaged", "", "after the last block")
    # Bytes between two blocks, and after the last one.
    add("inserted.zpaq", two[:c2.start] + b"garbage" + two[c2.start:], "damaged", c2.name,
        "7 bytes before this block")
    add("trailing.zpaq", two + b"garbage", "damaged", "", "7 bytes after the last block")
    # A block header: the ZPAQL size of the H array (hh, the header's third
    # byte after the level and type): the model then needs more memory than
    # the reader allows, which tells nothing of damage; and the first
    # component's type byte, which libzpaq refuses.
    header = len(TAG) + 2  # level and type
    add("header-model.zpaq", flipped(two, d1.start + header + 2), "notchecked")
    add("header-component.zpaq", flipped(two, d1.start + header + 7), "damaged", "block 2")
    # A segment header: the name (a date digit), the kind letter, the size
    # that starts the comment, the journal mark that ends it.
    name = flipped(two, d2.name_at + 5)
    add("name-data.zpaq", name, "damaged",
        name[d2.name_at:d2.name_at + 28].decode("latin-1"), "journal segment header")
    name = flipped(two, i2.name_at + 17)
    add("kind-index.zpaq", name, "damaged",
        name[i2.name_at:i2.name_at + 28].decode("latin-1"), "journal segment header")
    add("size-data.zpaq", flipped(two, d1.comment_at), "damaged", d1.name,
        "journal segment header")
    # A comment of the right form whose size is one more than the data's.
    size = str(int(d1.comment.split(b" ")[0]) + 1).encode()
    add("size-one-more.zpaq", two[:d1.comment_at] + size + two[d1.comment_at + len(size):],
        "damaged", d1.name, "size in the segment header differs")
    add("mark-index.zpaq", flipped(two, i1.comment_at + len(i1.comment) - 4), "damaged", i1.name,
        "journal segment header")
    add("mark-last.zpaq", flipped(two, i2.comment_at + len(i2.comment) - 4), "damaged", i2.name,
        "journal segment header")
    # Compressed data: the middle of each data block lies in the incompressible
    # file, which takes two thirds of its compressed bytes and more; the
    # fragment checksums of the index name the file.
    add("data-file.zpaq", flipped(two, (d1.data_at + d1.end) // 2), "damaged", "two/b.bin",
        "SHA-1")
    add("data-second.zpaq", flipped(two, (d2.data_at + d2.end) // 2), "damaged", "two/d.bin",
        "SHA-1")
    # The index blocks: the c, h and i segments' compressed data.
    for block, label in ((c2, "c"), (h1, "h"), (i1, "i"), (i2, "i-last")):
        middle = (block.data_at + block.end - 22) // 2
        add(f"data-{label}.zpaq", flipped(two, middle), "damaged", block.name)
    # SHA-1 trailers (before the end-of-block byte).
    add("sha-index.zpaq", flipped(two, i1.end - 5), "damaged", i1.name, "SHA-1")
    add("sha-data.zpaq", flipped(two, d2.end - 5), "damaged", "-", "SHA-1")
    # Cut inside the data of a block and inside a locator tag.
    add("cut-data.zpaq", two[:d2.data_at + 500], "damaged", d2.name)
    add("cut-tag.zpaq", two[:i2.start + 8], "damaged", "", "8 bytes after the last block")
    # A whole data block taken out: every block left is intact and follows
    # the one before, but the c block of the update gave the data's size (the
    # index of the update also lists fragments that no data block holds).
    add("block-removed.zpaq", two[:d2.start] + two[d2.end:], "damaged", c2.name,
        "data blocks end at byte")
    # The last update cut after its data, and after its h block: its index is
    # missing (zpaq lists and extracts the first update alone).
    add("cut-after-data.zpaq", two[:h2.start], "damaged", c2.name, "index (its i block) is missing")
    add("cut-after-table.zpaq", two[:i2.start], "damaged", c2.name,
        "index (its i block) is missing")

    # A long journal damaged early: its first data block, then 4 MiB of data
    # in a second update, for the limits that come after the damage.
    (work / "long").mkdir()
    (work / "long/a.bin").write_bytes(data_bytes(1111, 5000))
    run(zpaq, work, "add", "../long.zpaq", "long", "-until", "2022-01-01 00:00:00")
    (work / "long/b.bin").write_bytes(data_bytes(2222, 4 << 20))
    run(zpaq, work, "add", "../long.zpaq", "long", "-until", "2022-01-02 00:00:00")
    long = (out / "long.zpaq").read_bytes()
    first_data = blocks_of(long)[1]
    add("long-damaged.zpaq", flipped(long, (first_data.data_at + first_data.end) // 2), "damaged",
        "long/a.bin", "SHA-1")

    shutil.rmtree(work)
    (out / "cases.txt").write_text("\n".join(cases) + "\n")
    (out / ".complete").touch()


if __name__ == "__main__":
    main()
