#!/usr/bin/python3
"""Writes the files the memory benchmark runs, by hand (no imaging library):

    bench/memory_inputs.py DIR

TIFFs whose strips or tiles claim far more memory than their data or their
picture needs, metafiles that save their clip region many times, and a
metafile whose frame is 4000 x 3000 in a few bytes. bench/memory.sh adds
the ordinary pictures of a mixed batch with ImageMagick.
"""
import os
import random
import struct
import sys

# TIFF: little-endian, one page.
SHORT, LONG = 3, 4


def tiff(width, height, samples, bits, planar, units, tile=None, rows_per_strip=None, extra=False):
    """units: the compressed bytes of each strip or tile, plane after plane (LZW)."""
    tags = {
        256: (LONG, [width]),
        257: (LONG, [height]),
        258: (SHORT, [bits] * samples),
        259: (SHORT, [5]),  # LZW
        262: (SHORT, [1 if samples == 1 else 2]),
        277: (SHORT, [samples]),
        284: (SHORT, [planar]),
    }
    if extra:
        tags[338] = (SHORT, [2])  # unassociated alpha
    body = bytearray()
    offsets = []
    for unit in units:
        offsets.append(8 + len(body))
        body += unit
        body += b"\0" * (len(body) % 2)
    counts = [len(u) for u in units]
    if tile:
        tags[322] = (LONG, [tile[0]])
        tags[323] = (LONG, [tile[1]])
        tags[324] = (LONG, offsets)
        tags[325] = (LONG, counts)
    else:
        tags[278] = (LONG, [rows_per_strip or height])
        tags[273] = (LONG, offsets)
        tags[279] = (LONG, counts)
    ifd_at = 8 + len(body)
    entries = sorted(tags.items())
    extra_at = ifd_at + 2 + 12 * len(entries) + 4
    ifd = struct.pack("<H", len(entries))
    spill = bytearray()
    for tag, (kind, values) in entries:
        fmt = "<" + ("H" if kind == SHORT else "I") * len(values)
        data = struct.pack(fmt, *values)
        if len(data) <= 4:
            ifd += struct.pack("<HHI", tag, kind, len(values)) + data.ljust(4, b"\0")
        else:
            ifd += struct.pack("<HHII", tag, kind, len(values), extra_at + len(spill))
            spill += data
    ifd += struct.pack("<I", 0)
    return b"II*\0" + struct.pack("<I", ifd_at) + bytes(body) + ifd + bytes(spill)


class LzwCodes:
    """TIFF's LZW bit packing: MSB first, codes widen one code early."""

    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.nbits = 0
        self.next = 258
        self.width = 9

    def put(self, code):
        self.acc = (self.acc << self.width) | code
        self.nbits += self.width
        while self.nbits >= 8:
            self.nbits -= 8
            self.out.append((self.acc >> self.nbits) & 0xFF)
        self.acc &= (1 << self.nbits) - 1

    def code(self, code, adds=True):
        self.put(code)
        if adds:
            self.next += 1
            if self.next + 1 >= (1 << self.width) and self.width < 12:
                self.width += 1

    def clear(self):
        self.put(256)
        self.next = 258
        self.width = 9

    def end(self):
        self.put(257)
        if self.nbits:
            self.out.append((self.acc << (8 - self.nbits)) & 0xFF)
        return bytes(self.out)


def lzw_zeros(count):
    """`count` zero bytes at LZW's best ratio: codes of 1, 2, 3... zeros."""
    w = LzwCodes()
    w.clear()
    length = 0
    while count > 0:
        if length == 0:  # the first code after a clear makes no entry
            w.code(0, adds=False)
            count -= 1
            length = 1
            continue
        if w.next >= 4093:
            w.clear()
            length = 0
            continue
        length += 1
        take = min(length, count)  # the entry being made is `length` zeros; shorter ones exist
        w.code(0 if take == 1 else 256 + take)
        count -= take
    return w.end()


def noise(size, seed):
    return random.Random(seed).randbytes(size)


def tiffs():
    files = {}
    # A 16 x 16 grey picture in one 16384 x 16384 tile (256 MiB) of noise.
    files["tiff_tile_256mib_16x16_noise.tif"] = tiff(16, 16, 1, 8, 1, [noise(65600, 1)], tile=(16384, 16384))
    # The same in a 32768 x 32768 tile (1 GiB) of zeros: a valid picture.
    files["tiff_tile_1gib_16x16_zeros.tif"] = tiff(16, 16, 1, 8, 1, [lzw_zeros(1 << 30)], tile=(32768, 32768))
    # Separate planes in one strip each, their data as much as LZW's ratio lets claim.
    files["tiff_planar_8000x8000_rgb.tif"] = tiff(8000, 8000, 3, 8, 2, [noise(15700, s) for s in range(3)])
    files["tiff_planar_16000x16000_rgba.tif"] = tiff(16000, 16000, 4, 8, 2, [noise(65600, s) for s in range(4)],
                                                     extra=True)
    files["tiff_planar_16000x16000_rgb.tif"] = tiff(16000, 16000, 3, 8, 2, [noise(62600, s) for s in range(3)])
    return files


# Metafiles.
def emf(records, side=(4000, 3000)):
    body = b"".join(struct.pack("<II", kind, 8 + len(p)) + p for kind, p in records)
    body += struct.pack("<IIIII", 14, 20, 0, 0, 20)
    w, h = side
    head = struct.pack("<II4i4iIIIIHH", 1, 108, 0, 0, w - 1, h - 1, 0, 0, w * 100 - 1, h * 100 - 1,
                       0x464D4520, 0x10000, 108 + len(body), len(records) + 2, 4, 0)
    head += struct.pack("<III4i", 0, 0, 0, 1000, 1000, 1000, 1000)
    head += struct.pack("<III2i", 0, 0, 0, 1000000, 1000000)
    return head + body


def wmf(records, side=(4000, 3000)):
    body = b"".join(struct.pack("<IH", 3 + len(p) // 2, f) + p for f, p in records) + struct.pack("<IH", 3, 0)
    head = struct.pack("<IHhhhhHI", 0x9AC6CDD7, 0, 0, 0, side[0], side[1], 96, 0)
    checksum = 0
    for i in range(0, 20, 2):
        checksum ^= struct.unpack_from("<H", head, i)[0]
    head += struct.pack("<H", checksum)
    head += struct.pack("<HHHIHIH", 1, 9, 0x300, 9 + len(body) // 2, 4, 64, 0)
    return head + body


def metafiles():
    files = {}
    # A rectangle over the whole 4000 x 3000 frame: 168 bytes.
    rect = (43, struct.pack("<4i", 0, 0, 4000, 3000))
    files["emf_frame_4000x3000.emf"] = emf([rect, (18, struct.pack("<I", 1)), (19, struct.pack("<I", 1))])
    files["emf_frame_4000x3000_b.emf"] = emf([rect, (18, struct.pack("<I", 2)), (19, struct.pack("<I", 2))])
    # EXCLUDECLIPRECT then SAVEDC, again and again: the clip gains a rectangle a
    # save. A frame of 2000 x 1500, then a rectangle over it.
    for pairs in (2000, 4000, 8000):
        recs = []
        for i in range(pairs):
            x, y = (i * 37) % 1900, (i * 53) % 1400
            recs.append((29, struct.pack("<4i", x, y, x + 7, y + 5)))
            recs.append((33, b""))
        files[f"emf_exclude_savedc_{pairs}.emf"] = emf(recs + [rect], side=(2000, 1500))
        recs = []
        for i in range(pairs):
            x, y = (i * 37) % 1900, (i * 53) % 1400
            recs.append((0x0415, struct.pack("<4h", y + 5, x + 7, y, x)))  # EXCLUDECLIPRECT: bottom, right, top, left
            recs.append((0x001E, b""))
        files[f"wmf_exclude_savedc_{pairs}.wmf"] = wmf(recs + [(0x041B, struct.pack("<4h", 1500, 2000, 0, 0))],
                                                      side=(2000, 1500))
    return files


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, data in {**tiffs(), **metafiles()}.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
