#!/usr/bin/env python3
"""Writes long-entry.tar.bz2 into the folder given: a tar holding one entry of
1 GiB of zeros, compressed by the bzip2 library as concatenated streams (one
32 MiB stream compressed once and repeated), so it is made in a moment while
reading it through means decompressing the whole gigabyte."""
import bz2
import io
import os
import sys
import tarfile

out_dir = sys.argv[1]
os.makedirs(out_dir, exist_ok=True)
chunk = 32 << 20
count = 32  # 1 GiB of entry data
info = tarfile.TarInfo("zeros.bin")
info.size = chunk * count
info.mtime = 1600000000
header = info.tobuf(format=tarfile.USTAR_FORMAT)
zeros = bytes(chunk)
repeated = bz2.compress(zeros, 1)
path = os.path.join(out_dir, "long-entry.tar.bz2")
with open(path + ".tmp", "wb") as f:
    f.write(bz2.compress(header, 1))
    for _ in range(count):
        f.write(repeated)
    f.write(bz2.compress(bytes(10240), 1))  # end-of-archive blocks and padding
os.replace(path + ".tmp", path)
