#!/usr/bin/python3
"""Writes small record-built metafiles for metafile_compare.py, by hand:

    tests/corpus/metafile_corpus.py DIR

Shapes, lines, dashes, clipping, region fills, text and bitmaps, as EMF and
as placeable WMF. One logical unit is one pixel at 96 dpi, and every file
fills its whole box first (a 1-pixel pen on the box's edge pixels, the brush
inside), so that a renderer that maps the drawn bounds instead of the header
box still lands on the same pixels.
"""
import os
import struct
import sys

W, H = 384, 288  # pixels; multiples of 48 so the frame is whole 0.01 mm
BLACK, WHITE, RED, GREEN, BLUE, YELLOW = 0x000000, 0xFFFFFF, 0x0000FF, 0x008000, 0xFF0000, 0x00FFFF
NULL_PEN, NULL_BRUSH = 0x80000008, 0x80000005


class Emf:
    def __init__(self):
        self.body = bytearray()
        self.count = 0

    def record(self, kind, params=b""):
        params = bytes(params) + b"\0" * (-len(params) % 4)
        self.body += struct.pack("<II", kind, 8 + len(params)) + params
        self.count += 1
        return self

    def brush(self, slot, colour):
        return self.record(39, struct.pack("<IIII", slot, 0, colour, 0)).select(slot)

    def pen(self, slot, style, width, colour):
        return self.record(38, struct.pack("<IIiiI", slot, style, width, 0, colour)).select(slot)

    def ext_pen(self, slot, style, width, colour):
        # EXTCREATEPEN without a bitmap: offsets to an empty DIB, a solid brush, no style entries
        return self.record(95, struct.pack("<IIIIIIIIIII", slot, 52, 0, 52, 0, style, width, 0, colour, 0, 0)
                           ).select(slot)

    def select(self, slot):
        return self.record(37, struct.pack("<I", slot))

    def box(self, kind, l, t, r, b):
        return self.record(kind, struct.pack("<4i", l, t, r, b))

    def arc_like(self, kind, l, t, r, b, x1, y1, x2, y2):
        return self.record(kind, struct.pack("<8i", l, t, r, b, x1, y1, x2, y2))

    def poly16(self, kind, pts):
        return self.record(kind, struct.pack("<4iI", 0, 0, 0, 0, len(pts)) + b"".join(struct.pack("<hh", *p) for p in pts))

    def line(self, x1, y1, x2, y2):
        return self.record(27, struct.pack("<ii", x1, y1)).record(54, struct.pack("<ii", x2, y2))

    def background(self, colour=WHITE):
        return self.pen(15, 0, 1, colour).brush(1, colour).box(43, 0, 0, W, H)

    def font(self, slot, height, face="Arial", weight=400, italic=0):
        name = face.encode("utf-16-le").ljust(64, b"\0")
        lf = struct.pack("<iiiiiBBBBBBBB", height, 0, 0, 0, weight, italic, 0, 0, 0, 0, 0, 0, 0) + name
        return self.record(82, struct.pack("<I", slot) + lf).select(slot)

    def text(self, x, y, s):
        chars = s.encode("utf-16-le")
        emr = struct.pack("<iiIII", x, y, len(s), 76, 0) + struct.pack("<4i", 0, 0, -1, -1) + struct.pack("<I", 0)
        head = struct.pack("<4iIff", 0, 0, 0, 0, 1, 1.0, 1.0)
        return self.record(84, head + emr + chars)

    def stretch_dib(self, x, y, dw, dh, w, h, pixels):
        info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, 0, 0, 0, 0, 0)
        stride = (w * 3 + 3) // 4 * 4
        bits = bytearray()
        for row in range(h - 1, -1, -1):  # bottom-up
            line = bytearray()
            for col in range(w):
                line += bytes(pixels(col, row))
            bits += line.ljust(stride, b"\0")
        params = struct.pack("<4i", 0, 0, 0, 0) + struct.pack("<6i", x, y, 0, 0, w, h)
        params += struct.pack("<IIII", 80, len(info), 80 + len(info), len(bits))
        params += struct.pack("<IIii", 0, 0xCC0020, dw, dh)
        return self.record(81, params + info + bits)

    def bytes(self):
        self.record(14, struct.pack("<III", 0, 0, 20))
        frame_w, frame_h = W * 2540 // 96, H * 2540 // 96
        head = struct.pack("<II4i4iIIIIHH", 1, 108, 0, 0, W - 1, H - 1, 0, 0, frame_w, frame_h,
                           0x464D4520, 0x10000, 108 + len(self.body), self.count + 1, 16, 0)
        head += struct.pack("<III4i", 0, 0, 0, 960, 960, 254, 254)
        head += struct.pack("<III2i", 0, 0, 0, 254000, 254000)
        return head + self.body


class Wmf:
    def __init__(self):
        self.body = bytearray()

    def record(self, function, params=b""):
        params = bytes(params) + b"\0" * (len(params) % 2)
        self.body += struct.pack("<IH", 3 + len(params) // 2, function) + params
        return self

    def brush(self, colour):
        return self.record(0x02FC, struct.pack("<HIH", 0, colour, 0))

    def pen(self, style, width, colour):
        return self.record(0x02FA, struct.pack("<HhhI", style, width, 0, colour))

    def select(self, slot):
        return self.record(0x012D, struct.pack("<H", slot))

    def delete(self, slot):
        return self.record(0x01F0, struct.pack("<H", slot))

    def box(self, function, l, t, r, b):
        return self.record(function, struct.pack("<4h", b, r, t, l))

    def poly(self, function, pts):
        return self.record(function, struct.pack("<h", len(pts)) + b"".join(struct.pack("<hh", *p) for p in pts))

    def font(self, height, face="Arial"):
        return self.record(0x02FB, struct.pack("<hhhhhBBBBBBBB", height, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0)
                           + face.encode("latin-1").ljust(32, b"\0"))

    def text(self, x, y, s):
        raw = s.encode("latin-1")
        return self.record(0x0521, struct.pack("<h", len(raw)) + raw + b"\0" * (len(raw) % 2) + struct.pack("<hh", y, x))

    def bytes(self):
        self.record(0)
        head = struct.pack("<IHhhhhHI", 0x9AC6CDD7, 0, 0, 0, W, H, 96, 0)
        checksum = 0
        for i in range(0, 20, 2):
            checksum ^= struct.unpack_from("<H", head, i)[0]
        head += struct.pack("<H", checksum)
        head += struct.pack("<HHHIHIH", 1, 9, 0x300, 9 + len(self.body) // 2, 16, 64, 0)
        return head + self.body


def emf_shapes():
    e = Emf().background()
    e.pen(2, 0, 1, BLACK).brush(3, RED).box(43, 10, 10, 110, 80)
    e.select(NULL_PEN).brush(4, BLUE).box(42, 130, 12, 251, 93)
    e.pen(5, 0, 3, BLACK).brush(6, GREEN).record(44, struct.pack("<6i", 270, 10, 370, 90, 30, 20))
    e.pen(7, 0, 1, BLUE).brush(8, YELLOW).poly16(86, [(20, 270), (60, 120), (100, 270), (10, 170), (110, 170)])
    e.record(19, struct.pack("<I", 2))  # winding fill
    e.poly16(86, [(130, 270), (170, 120), (210, 270), (120, 170), (220, 170)])
    e.pen(9, 0, 2, RED).brush(10, BLUE).arc_like(47, 240, 120, 370, 270, 370, 150, 240, 150)  # pie
    e.pen(11, 0, 5, GREEN).select(NULL_BRUSH).arc_like(46, 250, 190, 360, 280, 360, 240, 250, 240)  # chord
    return e.bytes()


def emf_pen_widths():
    e = Emf().background()
    e.pen(2, 0, 0, BLACK)
    for i in range(12):
        e.line(10, 10 + i * 8, 180, 10 + i * 8 + i * 3)
    for i in range(12):
        e.line(200 + i * 14, 10, 200 + i * 9, 130)
    for n, width in enumerate((1, 2, 3, 4, 5, 7)):
        e.pen(3 + n, 0, width, [RED, GREEN, BLUE, BLACK, RED, BLUE][n])
        e.poly16(87, [(20 + n * 60, 150), (50 + n * 60, 270), (70 + n * 60, 160)])
    return e.bytes()


def emf_dashes():
    e = Emf().background()
    for n, style in enumerate((1, 2, 3, 4)):
        e.pen(2 + n, style, 1, BLACK).line(10, 20 + n * 20, 370, 20 + n * 20)
    for n, style in enumerate((1, 2, 3, 4)):  # geometric, flat ends
        e.ext_pen(6 + n, 0x00010000 | 0x200 | style, 5, BLUE).line(10, 120 + n * 40, 370, 120 + n * 40)
    return e.bytes()


def emf_clip():
    e = Emf().background()
    e.record(30, struct.pack("<4i", 40, 30, 340, 250))   # INTERSECTCLIPRECT
    e.record(29, struct.pack("<4i", 150, 100, 230, 180))  # EXCLUDECLIPRECT
    e.select(NULL_PEN).brush(2, BLUE).box(42, 0, 0, 384, 288)
    e.pen(3, 0, 1, RED)
    for i in range(0, 384, 16):
        e.line(i, 0, 384 - i, 288)
    return e.bytes()


def emf_fillrgn():
    e = Emf().background()
    e.record(39, struct.pack("<IIII", 2, 0, GREEN, 0))
    rects = [(20, 20, 200, 100), (60, 100, 300, 180), (100, 180, 360, 260)]
    data = struct.pack("<IIII4i", 32, 1, len(rects), 16 * len(rects), 20, 20, 360, 260)
    data += b"".join(struct.pack("<4i", *r) for r in rects)
    e.record(71, struct.pack("<4iII", 20, 20, 359, 259, len(data), 2) + data)
    return e.bytes()


LINES = ["The quick brown fox jumps over the lazy dog.",
         "Pack my box with five dozen liquor jugs 0123456789",
         "Sphinx of black quartz, judge my vow!",
         "How vexingly quick daft zebras jump."]


def emf_text():
    e = Emf().background()
    e.record(18, struct.pack("<I", 1))  # transparent background
    e.record(24, struct.pack("<I", BLACK))
    y = 8
    for n, height in enumerate((-12, -16, -20, -28)):
        e.font(2 + n, height, weight=700 if n == 2 else 400)
        for line in LINES[:2]:
            e.text(8, y, line)
            y += -height + 6
    return e.bytes()


def emf_bitmap():
    e = Emf().background()
    tile = lambda c, r: (c * 8 % 256, r * 8 % 256, 255 - c * 4) if (c // 4 + r // 4) % 2 else (255, 255, 255)
    e.stretch_dib(16, 16, 64, 48, 64, 48, tile)
    e.stretch_dib(200, 16, 160, 120, 160, 120, lambda c, r: (c, r * 2, 128))
    return e.bytes()


def emf_bitmap_enlarged():
    e = Emf().background()
    e.stretch_dib(16, 16, 256, 192, 16, 12, lambda c, r: (c * 16, r * 20, 255 * ((c + r) % 2)))
    return e.bytes()


def wmf_shapes():
    w = Wmf()
    w.pen(0, 1, WHITE).brush(WHITE).select(0).select(1).box(0x041B, 0, 0, W, H)
    w.delete(0).delete(1)
    w.pen(0, 1, BLACK).brush(RED).select(0).select(1).box(0x041B, 10, 10, 110, 80)
    w.delete(1).brush(BLUE).select(1).box(0x0418, 130, 12, 251, 93)
    w.delete(1).brush(YELLOW).select(1).poly(0x0324, [(20, 270), (60, 120), (100, 270), (10, 170), (110, 170)])
    w.delete(0).pen(0, 3, GREEN).select(0).poly(0x0325, [(150, 150), (250, 270), (300, 120), (370, 260)])
    return w.bytes()


def wmf_text():
    w = Wmf()
    w.pen(0, 1, WHITE).brush(WHITE).select(0).select(1).box(0x041B, 0, 0, W, H)
    w.record(0x0102, struct.pack("<H", 1))  # transparent background
    w.record(0x0209, struct.pack("<I", BLACK))
    y = 8
    for height in (-12, -16, -20, -28):
        w.font(height).select(2)
        for line in LINES[2:]:
            w.text(8, y, line)
            y += -height + 6
        w.delete(2)
    return w.bytes()


def main():
    os.makedirs(sys.argv[1], exist_ok=True)
    for make in (emf_shapes, emf_pen_widths, emf_dashes, emf_clip, emf_fillrgn, emf_text, emf_bitmap,
                 emf_bitmap_enlarged, wmf_shapes, wmf_text):
        name = make.__name__ + (".emf" if make.__name__.startswith("emf") else ".wmf")
        with open(os.path.join(sys.argv[1], name), "wb") as f:
            f.write(make())


if __name__ == "__main__":
    main()
