"""uudecode: the .uu files of libarchive's test suite, as the sample fixtures
of the tests read them."""


def uudecode(text_path):
    """Decodes a uuencoded file; tolerates stripped trailing blanks and lines
    that carry more padding bits than their length byte says."""
    out = bytearray()
    started = False
    with open(text_path, "rb") as f:
        for line in f:
            line = line.rstrip(b"\r\n")
            if not started:
                started = line.startswith(b"begin ")
                continue
            if line == b"end":
                break
            if not line:
                continue
            count = (line[0] - 32) & 0x3F
            body = line[1:]
            data = bytearray()
            for i in range(0, len(body), 4):
                v = [(c - 32) & 0x3F for c in body[i:i + 4].ljust(4, b" ")]
                data += bytes([(v[0] << 2 | v[1] >> 4) & 0xFF, (v[1] << 4 | v[2] >> 2) & 0xFF,
                               (v[2] << 6 | v[3]) & 0xFF])
            out += data[:count]
    return bytes(out)
