#!/usr/bin/python3
"""Writes the heavy metafiles the playback benchmark runs, by hand:

    bench/metafile_bench_inputs.py DIR
    bench/metafile_bench.sh DIR/*

Each file is at most 1 MiB and draws onto a picture of 2000 x 2000 pixels
(4 megapixels): deep saves, repeated full-picture blits and gradients, huge
text runs, polygons and polylines, dashes and a clip of many rectangles.
"""
import os
import struct
import sys

MIB = 1 << 20
SIDE = 2000  # pixels, one logical unit each


class Emf:
    def __init__(self, side=SIDE):
        self.body = bytearray()
        self.count = 0
        self.side = side

    def record(self, kind, params=b""):
        params = bytes(params) + b"\0" * (-len(params) % 4)
        self.body += struct.pack("<II", kind, 8 + len(params)) + params
        self.count += 1
        return self

    def room(self, reserve=64):
        return MIB - 108 - 20 - len(self.body) - reserve

    def bytes(self):
        self.record(14, struct.pack("<III", 0, 0, 20))
        frame = self.side * 100  # 0.01 mm at one pixel per millimetre
        head = struct.pack("<II4i4iIIIIHH", 1, 108, 0, 0, self.side, self.side, 0, 0, frame, frame,
                           0x464D4520, 0x10000, 108 + len(self.body), self.count + 1, 16, 0)
        head += struct.pack("<III4i", 0, 0, 0, 1000, 1000, 1000, 1000)
        head += struct.pack("<III2i", 0, 0, 0, 1000000, 1000000)
        assert len(head) == 108
        return head + self.body


class Wmf:
    def __init__(self, objects=16):
        self.body = bytearray()
        self.objects = objects

    def record(self, function, params=b""):
        params = bytes(params) + b"\0" * (len(params) % 2)
        self.body += struct.pack("<IH", 3 + len(params) // 2, function) + params
        return self

    def room(self, reserve=64):
        return MIB - 40 - len(self.body) - reserve

    def bytes(self):
        self.record(0)
        head = struct.pack("<IHhhhhHI", 0x9AC6CDD7, 0, 0, 0, SIDE, SIDE, 96, 0)
        checksum = 0
        for i in range(0, 20, 2):
            checksum ^= struct.unpack_from("<H", head, i)[0]
        head += struct.pack("<H", checksum)
        head += struct.pack("<HHHIHIH", 1, 9, 0x300, 9 + len(self.body) // 2, self.objects, 64, 0)
        return head + self.body


def solid_brush(emf, slot, colour):
    emf.record(39, struct.pack("<IIII", slot, 0, colour, 0)).record(37, struct.pack("<I", slot))


def pen(emf, slot, style, width, colour):
    emf.record(38, struct.pack("<IIiiI", slot, style, width, 0, colour)).record(37, struct.pack("<I", slot))


def stretch_dibits(w, h, pixels):
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, 0, 0, 0, 0, 0)
    stride = (w * 3 + 3) // 4 * 4
    bits = bytes(pixels) * (stride * h // len(pixels) + 1)
    bits = bits[:stride * h]
    params = struct.pack("<4i", 0, 0, 0, 0) + struct.pack("<6i", 0, 0, 0, 0, w, h)
    params += struct.pack("<IIII", 80, len(info), 80 + len(info), len(bits))
    params += struct.pack("<IIii", 0, 0xCC0020, SIDE, SIDE)
    return params + info + bits


def inputs():
    files = {}

    emf = Emf()
    while emf.room() > 8:
        emf.record(33)  # SAVEDC
    files["emf_saves.emf"] = emf.bytes()

    wmf = Wmf()
    while wmf.room() > 6:
        wmf.record(0x001E)  # SAVEDC
    files["wmf_saves.wmf"] = wmf.bytes()

    emf = Emf()
    record = stretch_dibits(4, 4, [0, 0, 255, 0, 255, 0])
    while emf.room() > len(record) + 8:
        emf.record(81, record)
    files["emf_full_blits.emf"] = emf.bytes()

    emf = Emf()
    record = stretch_dibits(500, 500, [10, 200, 30, 90])
    while emf.room() > len(record) + 8:
        emf.record(81, record)
    files["emf_large_bitmap.emf"] = emf.bytes()

    emf = Emf()
    vertices = [(0, 0, 0xFF00, 0, 0), (SIDE, 0, 0, 0xFF00, 0), (0, SIDE, 0, 0, 0xFF00)]
    triangles = (emf.room() - 36) // 12
    params = struct.pack("<4iIII", 0, 0, 0, 0, len(vertices), triangles, 2)
    for x, y, r, g, b in vertices:
        params += struct.pack("<iiHHHH", x, y, r, g, b, 0)
    params += struct.pack("<III", 0, 1, 2) * triangles
    emf.record(118, params)
    files["emf_gradient_triangles.emf"] = emf.bytes()

    def font(emf, height):
        face = "Arial".encode("utf-16-le").ljust(64, b"\0")
        emf.record(82, struct.pack("<Iiiiii4BI", 1, height, 0, 0, 0, 400, 0, 0, 0, 0, 0) + face)
        emf.record(37, struct.pack("<I", 1))

    def text(emf, chars, with_dx, reference=(10, 100)):
        string = ("The quick brown fox jumps over the lazy dog. " * (chars // 45 + 1))[:chars]
        data = string.encode("utf-16-le") + b"\0" * (chars % 2 * 2)
        off_dx = 76 + len(data) if with_dx else 0
        params = struct.pack("<4iIff", 0, 0, 0, 0, 1, 0, 0)
        params += struct.pack("<iiIII4iI", reference[0], reference[1], chars, 76, 0, 0, 0, 0, 0, off_dx)
        params += data
        if with_dx:
            params += struct.pack("<i", 12) * chars
        emf.record(84, params)

    emf = Emf()
    font(emf, -40)
    text(emf, (emf.room() - 100) // 2, False)
    files["emf_text_run.emf"] = emf.bytes()

    emf = Emf()
    font(emf, -40)
    text(emf, (emf.room() - 100) // 6, True)
    files["emf_text_run_spaced.emf"] = emf.bytes()

    emf = Emf()
    font(emf, -300)
    n = 0
    while emf.room() > 400:
        text(emf, 40, True, (n * 37 % SIDE, n * 53 % SIDE))
        n += 1
    files["emf_big_text_records.emf"] = emf.bytes()

    def zigzag(n):
        points = []
        for i in range(n):
            points.append(((i * 7919) % SIDE, 0 if i % 2 == 0 else SIDE - 1))
        return points

    emf = Emf()
    solid_brush(emf, 2, 0x00FF00)
    n = (emf.room() - 40) // 4
    params = struct.pack("<4iI", 0, 0, 0, 0, n) + b"".join(struct.pack("<hh", x, y) for x, y in zigzag(n))
    emf.record(19, struct.pack("<I", 2))  # winding
    emf.record(86, params)  # POLYGON16
    files["emf_polygon.emf"] = emf.bytes()

    emf = Emf()
    pen(emf, 3, 0x10000 | 0x2000, 5, 0xFF0000)  # geometric, mitred
    n = (emf.room() - 40) // 4
    params = struct.pack("<4iI", 0, 0, 0, 0, n) + b"".join(struct.pack("<hh", x, y) for x, y in zigzag(n))
    emf.record(87, params)  # POLYLINE16
    files["emf_wide_polyline.emf"] = emf.bytes()

    emf = Emf()
    pen(emf, 3, 2, 0, 0xFF0000)  # dotted hairline
    n = (emf.room() - 40) // 4
    params = struct.pack("<4iI", 0, 0, 0, 0, n) + b"".join(struct.pack("<hh", x, y) for x, y in zigzag(n))
    emf.record(87, params)
    files["emf_dotted_polyline.emf"] = emf.bytes()

    emf = Emf()
    i = 0
    while emf.room() > 24:
        emf.record(27, struct.pack("<ii", 0, i % SIDE)).record(54, struct.pack("<ii", SIDE - 1, SIDE - 1 - i % SIDE))
        i += 1
    files["emf_lines.emf"] = emf.bytes()

    wmf = Wmf()
    wmf.record(0x02FC, struct.pack("<HIH", 0, 0x0000FF, 0)).record(0x012D, struct.pack("<H", 0))
    while wmf.room() > 64:
        n = min(30000, (wmf.room() - 16) // 4)
        wmf.record(0x0324, struct.pack("<H", n) + b"".join(struct.pack("<hh", x, y) for x, y in zigzag(n)))
    files["wmf_polygons.wmf"] = wmf.bytes()

    emf = Emf()
    rects = 30000
    region = struct.pack("<IIII4i", 32, 1, rects, rects * 16, 0, 0, SIDE, SIDE)
    for k in range(rects):
        x, y = (k * 13) % SIDE, (k * 7) % SIDE
        region += struct.pack("<4i", x, y, x + 5, y + 5)
    emf.record(75, struct.pack("<II", len(region), 5) + region)  # EXTSELECTCLIPRGN, copy
    solid_brush(emf, 2, 0x00FF00)
    while emf.room() > 24:
        emf.record(43, struct.pack("<4i", 0, 0, SIDE, SIDE))
    files["emf_clipped_fills.emf"] = emf.bytes()
    return files


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    os.makedirs(sys.argv[1], exist_ok=True)
    for name, data in inputs().items():
        assert len(data) <= MIB, name
        with open(os.path.join(sys.argv[1], name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
