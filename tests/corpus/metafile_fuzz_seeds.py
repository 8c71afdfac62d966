#!/usr/bin/python3
"""Writes small record-built metafiles as fuzz seeds for paths that the
general corpus (metafile_corpus.py) leaves out:

    tests/corpus/metafile_fuzz_seeds.py DIR

blits under a turning world transform (MASKBLT, BITBLT, STRETCHBLT),
pattern blits under right-to-left layouts, wide pens under raster
operations, opaque hatches, STROKEANDFILLPATH of open figures and symbol
fonts, as EMF, and the same ideas that WMF can say.
"""
import os
import struct
import sys
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import metafile_corpus as mc
mc.W, mc.H = 64, 48
Emf, Wmf = mc.Emf, mc.Wmf
out = sys.argv[1]
os.makedirs(out, exist_ok=True)

def xf(m11, m12, m21, m22, dx, dy):
    return struct.pack("<6f", m11, m12, m21, m22, dx, dy)

def dib24(w, h, f):
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, 0, 0, 0, 0, 0)
    stride = (w * 3 + 3) // 4 * 4
    bits = bytearray()
    for y in range(h - 1, -1, -1):
        line = bytearray()
        for x in range(w):
            c = f(x, y)
            line += bytes((c >> 16 & 255, c >> 8 & 255, c & 255))
        bits += line.ljust(stride, b"\0")
    return info, bytes(bits)

def dib1(w, h, f):
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 1, 0, 0, 0, 0, 2, 0) + bytes((0, 0, 0, 0, 255, 255, 255, 0))
    stride = (w + 31) // 32 * 4
    bits = bytearray()
    for y in range(h - 1, -1, -1):
        row = bytearray(stride)
        for x in range(w):
            if f(x, y):
                row[x // 8] |= 0x80 >> (x % 8)
        bits += row
    return info, bytes(bits)

SRC = dib24(8, 8, lambda x, y: 0x0000FF if (x // 2 + y // 2) % 2 else 0xFF0000)
MASK = dib1(8, 8, lambda x, y: (2 * x - 7) ** 2 + (2 * y - 7) ** 2 < 40)
IDENT = xf(1, 0, 0, 1, 0, 0)

def bitblt(e, x, y, w, h, rop, src=SRC):
    info, bits = src if src else (b"", b"")
    p = struct.pack("<4i4iIii", 0, 0, 0, 0, x, y, w, h, rop, 0, 0) + IDENT + struct.pack("<II", 0xFFFFFF, 0)
    off = 100 if src else 0
    p += struct.pack("<IIII", off, len(info), off + len(info) if src else 0, len(bits))
    return e.record(76, p + info + bits)

def stretchblt(e, x, y, w, h, rop, sw, sh):
    info, bits = SRC
    p = struct.pack("<4i4iIii", 0, 0, 0, 0, x, y, w, h, rop, 0, 0) + IDENT + struct.pack("<II", 0xFFFFFF, 0)
    p += struct.pack("<IIII", 108, len(info), 108 + len(info), len(bits)) + struct.pack("<ii", sw, sh)
    return e.record(77, p + info + bits)

def maskblt(e, x, y, rop4):
    info, bits = SRC
    minfo, mbits = MASK
    o1 = 128
    o2 = o1 + len(info)
    o3 = o2 + len(bits)
    o4 = o3 + len(minfo)
    p = struct.pack("<4i4iIii", 0, 0, 0, 0, x, y, 8, 8, rop4, 0, 0) + IDENT + struct.pack("<II", 0xFFFFFF, 0)
    p += struct.pack("<IIII", o1, len(info), o2, len(bits)) + struct.pack("<iiI", 0, 0, 0)
    p += struct.pack("<IIII", o3, len(minfo), o4, len(mbits))
    return e.record(78, p + info + bits + minfo + mbits)

def hatch_brush(e, slot, colour, hatch):
    return e.record(39, struct.pack("<IIII", slot, 2, colour, hatch)).select(slot)

def save(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)

# Turned blits.
for i, (c, s) in enumerate(((0.866, 0.5), (0, 1), (-1, 0), (0.6, -0.8))):
    e = Emf().background()
    e.brush(2, 0x00FFFF)
    e.record(35, xf(c, s, -s, c, 30, 10))
    maskblt(e, 2, 2, [0xAACC0020, 0xCCAA0000, 0xF0660000, 0x55CC0000][i])
    bitblt(e, 12, 2, 8, 8, [0x660046, 0xCC0020, 0x8800C6, 0xEE0086][i])
    stretchblt(e, 24, 2, 16, 12, 0xCC0020, 8, 8)
    bitblt(e, 2, 20, 10, 6, 0xF00021, None)  # PATCOPY
    e.record(36, xf(0.9, 0.3, -0.3, 0.9, 1, 1) + struct.pack("<I", 2))
    maskblt(e, 30, 20, 0xCCAA0000)
    save(f"turned_blit_{i}.emf", e.bytes())

# Pattern blits under right-to-left layouts.
for i in range(2):
    e = Emf().background()
    e.record(115, struct.pack("<I", 1 if i == 0 else 9))
    hatch_brush(e, 2, 0x0000FF, 3)
    bitblt(e, 3, 3, 20, 10, 0xF00021, None)
    bitblt(e, 10, 20, 30, 10, 0x5A0049, None)  # PATINVERT
    e.brush(3, 0x00FF00)
    bitblt(e, 40, 5, 12, 30, 0xF00021, None)
    bitblt(e, 40, 30, 12, 8, 0xCC0020)
    save(f"rtl_patblt_{i}.emf", e.bytes())

# Wide pens under ROP2 modes.
for i, rop2 in enumerate((7, 5, 6, 10, 14)):
    e = Emf().background()
    e.record(20, struct.pack("<I", rop2))
    e.pen(2, 0, 5, 0x00FF00)
    e.brush(3, 0x808080)
    e.box(42, 4, 4, 30, 24)
    e.box(43, 34, 4, 60, 24)
    e.record(44, struct.pack("<6i", 4, 26, 30, 44, 6, 6))
    e.poly16(87, [(2, 2), (60, 40), (10, 40), (50, 2)])
    e.ext_pen(4, 0x10000 | 0x200 | 0x2000, 7, 0xFF0000)
    e.poly16(87, [(5, 30), (58, 30), (58, 45), (5, 46)])
    e.arc_like(47, 30, 26, 60, 46, 60, 36, 30, 36)
    e.record(59).poly16(87, [(3, 3), (40, 20), (3, 40)]).record(60).record(64, struct.pack("<4i", 0, 0, 0, 0))
    save(f"rop2_wide_pen_{i}.emf", e.bytes())

# Opaque hatches.
for i in range(6):
    e = Emf().background()
    e.record(18, struct.pack("<I", 2))
    e.record(25, struct.pack("<I", 0x00FFFF))
    e.record(20, struct.pack("<I", (13, 7, 9, 4, 15, 11)[i]))
    hatch_brush(e, 2, 0xFF0000, i)
    e.select(mc.NULL_PEN)
    e.box(43, 2, 2, 40, 30)
    e.box(42, 20, 10, 62, 46)
    e.record(13, struct.pack("<ii", 3, 5))  # brush origin
    e.poly16(86, [(0, 47), (32, 0), (63, 47)])
    save(f"opaque_hatch_{i}.emf", e.bytes())

# STROKEANDFILLPATH of open figures.
for i in range(3):
    e = Emf().background()
    e.pen(2, 0, 3 + 2 * i, 0x000000)
    e.brush(3, 0x00FF00)
    e.record(19, struct.pack("<I", 1 + i % 2))
    e.record(59)
    e.poly16(87, [(4, 4), (30, 40), (50, 4)])
    e.record(27, struct.pack("<ii", 10, 10)).record(54, struct.pack("<ii", 60, 20)).record(54, struct.pack("<ii", 40, 45))
    if i == 1:
        e.record(61)
    e.poly16(88, [(20, 30), (30, 30), (40, 10)])
    e.record(27, struct.pack("<ii", 5, 45)).record(54, struct.pack("<ii", 6, 46))
    e.record(60)
    if i == 2:
        e.record(66)  # widen
    e.record(63, struct.pack("<4i", 0, 0, 0, 0))
    save(f"stroke_fill_open_{i}.emf", e.bytes())

# Symbol faces.
for i, face in enumerate(("Wingdings", "Symbol", "Webdings", "Wingdings 2", "Wingdings 3", "Marlett")):
    e = Emf().background()
    name = face.encode("utf-16-le").ljust(64, b"\0")
    lf = struct.pack("<iiiiiBBBBBBBB", -14, 0, 0, 0, 400, 0, 0, 0, 2, 0, 0, 3, 0) + name
    e.record(82, struct.pack("<I", 2) + lf).select(2)
    e.text(2, 2, "Jlmn\u00e0\u00f0")
    chars = "\uf04a\uf06c\u2022\u03b1ab".encode("utf-16-le")
    emr = struct.pack("<iiIII", 2, 20, 6, 76, 1 | 4) + struct.pack("<4i", 0, 18, 60, 40) + struct.pack("<I", 76 + len(chars))
    head = struct.pack("<4iIff", 0, 0, 0, 0, 1, 1.0, 1.0)
    e.record(84, head + emr + chars + struct.pack("<6i", 9, 9, 9, 9, 9, 9))
    save(f"symbol_font_{i}.emf", e.bytes())

# WMF: wide pens under raster operations, opaque hatches, pattern blits.
for i in range(3):
    w = Wmf()
    w.brush(0xFFFFFF)
    w.select(0)
    w.box(0x041B, 0, 0, 64, 48)
    w.record(0x0104, struct.pack("<H", (7, 6, 10)[i]))  # SETROP2
    w.pen(0, 6, 0x00FF00)
    w.select(1)
    w.record(0x0102, struct.pack("<H", 2))  # SETBKMODE opaque
    w.record(0x0201, struct.pack("<I", 0x00FFFF))  # SETBKCOLOR
    w.record(0x02FC, struct.pack("<HIH", 2, 0xFF0000, i))
    w.select(2)
    w.box(0x0418, 4, 4, 40, 30)
    w.poly(0x0325, [(2, 2), (60, 40), (10, 40)])
    w.record(0x061D, struct.pack("<Ihhhh", 0xF00021, 10, 20, 20, 30))  # PATBLT rop, h, w, y, x
    save(f"wmf_rop2_hatch_{i}.wmf", w.bytes())

for i, face in enumerate(("Wingdings", "Symbol")):
    w = Wmf()
    w.brush(0xFFFFFF)
    w.select(0)
    w.box(0x041B, 0, 0, 64, 48)
    w.record(0x02FB, struct.pack("<hhhhhBBBBBBBB", -14, 0, 0, 0, 400, 0, 0, 0, 2, 0, 0, 3, 0) + face.encode("latin-1").ljust(32, b"\0"))
    w.select(1)
    w.text(2, 2, "Jlmn\xe0\xf0ab")
    raw = b"\x4a\x6c\xb7\xe1"
    w.record(0x0A32, struct.pack("<hhhH", 20, 2, len(raw), 0) + raw + struct.pack("<4h", 7, 7, 7, 7))  # EXTTEXTOUT y, x, n, opts
    save(f"wmf_symbol_{i}.wmf", w.bytes())

# WMF: right-to-left layout, pattern and DIB blits, wide pens under ROP2.
info, bits = SRC
for i in range(4):
    w = Wmf()
    w.brush(0xFFFFFF)
    w.select(0)
    w.box(0x041B, 0, 0, 64, 48)
    w.record(0x0149, struct.pack("<I", (1, 9, 1, 0)[i]))  # SETLAYOUT
    w.record(0x0104, struct.pack("<H", (13, 7, 10, 6)[i]))
    w.record(0x02FC, struct.pack("<HIH", 2 if i % 2 else 0, 0x0000FF, 4))
    w.select(1)
    w.record(0x061D, struct.pack("<Ihhhh", 0xF00021, 10, 20, 2, 3))
    w.record(0x061D, struct.pack("<Ihhhh", 0x5A0049, 12, 30, 30, 10))
    # DIBBITBLT: rop, ySrc, xSrc, height, width, yDest, xDest, DIB
    w.record(0x0940, struct.pack("<Ihhhhhh", 0xCC0020, 0, 0, 8, 8, 5, 40) + info + bits)
    # DIBSTRETCHBLT: rop, srcH, srcW, ySrc, xSrc, destH, destW, yDest, xDest, DIB
    w.record(0x0B41, struct.pack("<Ihhhhhhhh", 0x660046, 8, 8, 0, 0, 14, 18, 25, 40) + info + bits)
    w.pen(0, 5 + i, 0xFF00FF)
    w.select(2)
    w.poly(0x0325, [(2, 40), (30, 5), (60, 44), (20, 44)])
    w.box(0x0418, 30, 20, 62, 46)
    w.record(0x061C, struct.pack("<hh4h", 5, 5, 44, 28, 24, 4))  # ROUNDRECT h, w, b, r, t, l
    save(f"wmf_rtl_blits_{i}.wmf", w.bytes())
