#!/usr/bin/env python3
"""Writes hostile inputs of every format into a folder: huge claims, deep
nesting, huge chunk counts, decompression bombs, truncated and mutated files.
Used by robustness.sh; each file is named for what it tries."""
import os
import random
import struct
import subprocess
import sys
import zlib

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
random.seed(8)


def write(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


# ---- PNG ----
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


SIG = b"\x89PNG\r\n\x1a\n"


def ihdr(w, h, depth=8, ctype=6, interlace=0):
    return chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, ctype, 0, 0, interlace))


def png(w, h, rows, ctype=6, extra_before=b"", extra_after=b"", interlace=0):
    return SIG + ihdr(w, h, 8, ctype, interlace) + extra_before + chunk(b"IDAT", zlib.compress(rows)) + extra_after + chunk(b"IEND", b"")


one = png(1, 1, b"\x00\x10\x20\x30\xff")
write("png_ok_1x1.png", one)
write("png_claim_2147483647x1.png", SIG + ihdr(2147483647, 1) + chunk(b"IDAT", zlib.compress(b"\x00" * 64)) + chunk(b"IEND", b""))
write("png_claim_1x2147483647.png", SIG + ihdr(1, 2147483647) + chunk(b"IDAT", zlib.compress(b"\x00" * 64)) + chunk(b"IEND", b""))
write("png_claim_100000x100000.png", SIG + ihdr(100000, 100000) + chunk(b"IDAT", zlib.compress(b"\x00" * 64)) + chunk(b"IEND", b""))
write("png_claim_30000x30000_rgba16.png", SIG + chunk(b"IHDR", struct.pack(">IIBBBBB", 30000, 30000, 16, 6, 0, 0, 0))
      + chunk(b"IDAT", zlib.compress(b"\x00" * 64)) + chunk(b"IEND", b""))
# 1x1 and then about 1 GB of further image data chunks (1 MiB each).
block = chunk(b"IDAT", os.urandom(1 << 20))
big = os.path.join(out, "png_1x1_then_1GB_idat.png")
with open(big if not os.path.exists(big) else os.devnull, "wb") as f:
    f.write(SIG + ihdr(1, 1) + chunk(b"IDAT", zlib.compress(b"\x00\x10\x20\x30\xff")))
    for _ in range(1024):
        f.write(block)
    f.write(chunk(b"IEND", b""))
# 1x1 whose one data stream inflates to 1 GB past the pixels.
write("png_1x1_zlib_bomb_1GB.png", png(1, 1, b"\x00\x10\x20\x30\xff" + b"\x00" * (1 << 30)))
empty = chunk(b"IDAT", b"")
data = zlib.compress(b"\x00\x10\x20\x30\xff")
write("png_million_empty_idat_before.png", SIG + ihdr(1, 1) + empty * 1000000 + chunk(b"IDAT", data) + chunk(b"IEND", b""))
write("png_million_empty_idat_after.png", SIG + ihdr(1, 1) + chunk(b"IDAT", data) + empty * 1000000 + chunk(b"IEND", b""))
# The data split one byte per chunk.
write("png_one_byte_per_idat.png", SIG + ihdr(1, 1) + b"".join(chunk(b"IDAT", data[i:i + 1]) for i in range(len(data))) + chunk(b"IEND", b""))
write("png_million_text_chunks.png", png(1, 1, b"\x00\x10\x20\x30\xff", extra_before=chunk(b"tEXt", b"k\x00v") * 1000000))
write("png_ztxt_bomb.png", png(1, 1, b"\x00\x10\x20\x30\xff", extra_before=chunk(b"zTXt", b"k\x00\x00" + zlib.compress(b"\x00" * (1 << 28)))))
write("png_iccp_bomb.png", png(1, 1, b"\x00\x10\x20\x30\xff", extra_before=chunk(b"iCCP", b"p\x00\x00" + zlib.compress(b"\x00" * (1 << 28)))))
write("png_8000x8000_flat.png", png(8000, 8000, (b"\x00" + b"\x00\x00\x00\xff" * 8000) * 8000))
write("png_adam7_4000x4000_cut.png", png(4000, 4000, b"\x00" * 100000, interlace=1)[:-20])
write("png_no_iend.png", one[:-12])
write("png_truncated_in_idat.png", one[:45])
# ---- JPEG ----
tmp = os.path.join(out, ".tmp.ppm")
with open(tmp, "wb") as f:
    f.write(b"P6 16 16 255\n" + bytes(random.randrange(256) for _ in range(16 * 16 * 3)))


def cjpeg(*args):
    return subprocess.run(["cjpeg", *args, tmp], check=True, stdout=subprocess.PIPE).stdout


def claim(jpeg, w, h):
    b = bytearray(jpeg)
    for i in range(2, len(b) - 8):
        if b[i] == 0xFF and b[i + 1] in (0xC0, 0xC1, 0xC2, 0xC9, 0xCA):
            b[i + 5:i + 9] = struct.pack(">HH", h, w)
            return bytes(b)
    raise SystemExit("no frame header")


arith = cjpeg("-arithmetic")
with open(tmp, "wb") as f:
    f.write(b"P6 16 16 255\n" + b"\x80" * (16 * 16 * 3))
flat_arith = cjpeg("-arithmetic")
write("jpeg_arith_flat_claim_20000x20000.jpg", claim(flat_arith, 20000, 20000))
write("jpeg_arith_claim_20000x20000.jpg", claim(arith, 20000, 20000))
write("jpeg_arith_prog_claim_20000x20000.jpg", claim(cjpeg("-arithmetic", "-progressive"), 20000, 20000))
write("jpeg_huffman_claim_60000x60000.jpg", claim(cjpeg(), 60000, 60000))
write("jpeg_progressive_claim_30000x30000.jpg", claim(cjpeg("-progressive"), 30000, 30000))
prog = cjpeg("-progressive")
small_jpeg = cjpeg()
# The last scan repeated thousands of times.
last_sos = prog.rfind(b"\xff\xda")
write("jpeg_progressive_5000_scans.jpg", prog[:-2] + prog[last_sos:-2] * 5000 + b"\xff\xd9")
write("jpeg_truncated.jpg", prog[: len(prog) // 2])
write("jpeg_restart_every_mcu_claim.jpg", claim(cjpeg("-restart", "1B"), 16000, 16000))
# A flat grey 4000x4000 with its last scan (empty runs over every block) 3000 more times.
with open(tmp, "wb") as f:
    f.write(b"P5 4000 4000 255\n" + b"\x80" * (4000 * 4000))
big_prog = cjpeg("-grayscale", "-progressive")
big_last = big_prog.rfind(b"\xff\xda")
write("jpeg_progressive_4000x4000_3000_scans.jpg", big_prog[:-2] + big_prog[big_last:-2] * 3000 + b"\xff\xd9")
os.unlink(tmp)
# ---- BMP ----
def bmp(w, h, bpp=24, comp=0, pixels=b"", palette=b""):
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, bpp, comp, len(pixels), 2835, 2835, 0, 0)
    off = 14 + len(info) + len(palette)
    return b"BM" + struct.pack("<IHHI", off + len(pixels), 0, 0, off) + info + palette + pixels


write("bmp_claim_2147483647x1.bmp", bmp(2147483647, 1, pixels=b"\x00" * 16))
write("bmp_claim_60000x60000.bmp", bmp(60000, 60000, pixels=b"\x00" * 16))
write("bmp_claim_negative_height.bmp", bmp(100, -2147483647, pixels=b"\x00" * 16))
pal = b"\x00\x00\xff\x00" * 256
write("bmp_rle8_claim_30000x30000.bmp", bmp(30000, 30000, 8, 1, b"\x00\x01", pal))
write("bmp_rle8_long_runs.bmp", bmp(20000, 20000, 8, 1, b"\xff\x01" * 100000 + b"\x00\x01", pal))
write("bmp_rle8_delta_storm.bmp", bmp(4000, 4000, 8, 1, b"\x00\x02\xff\x00" * 200000 + b"\x00\x01", pal))
write("bmp_truncated.bmp", bmp(100, 100, pixels=b"\x00" * 30000)[:5000])
# ---- ICO ----
def ico(entries):
    head = struct.pack("<HHH", 0, 1, len(entries))
    off = 6 + 16 * len(entries)
    dirs, blobs = b"", b""
    for w, h, blob in entries:
        dirs += struct.pack("<BBBBHHII", w, h, 0, 0, 1, 32, len(blob), off + len(blobs))
        blobs += blob
    return head + dirs + blobs


write("ico_png_claim_2147483647x1.ico", ico([(0, 0, SIG + ihdr(2147483647, 1) + chunk(b"IDAT", zlib.compress(b"\x00" * 64)) + chunk(b"IEND", b""))]))
write("ico_65535_entries.ico", struct.pack("<HHH", 0, 1, 65535) + struct.pack("<BBBBHHII", 16, 16, 0, 0, 1, 32, 40, 6 + 16 * 65535) * 65535)
write("ico_dib_claim_huge.ico", ico([(0, 0, struct.pack("<IiiHHIIiiII", 40, 2147483647, 2, 1, 32, 0, 0, 0, 0, 0, 0) + b"\x00" * 64)]))
write("ico_png_1x1_then_1GB.ico", ico([(1, 1, one)]))
# ---- TIFF ----
def tiff(entries, extra=b"", next_ifd=0):
    body = struct.pack("<H", len(entries))
    for tag, typ, count, value in sorted(entries):
        body += struct.pack("<HHII", tag, typ, count, value)
    body += struct.pack("<I", next_ifd)
    return b"II*\x00" + struct.pack("<I", 8) + body + extra


def strip_tiff(w, h, offs=8 + 2 + 12 * 8 + 4, count=64, spp=3, comp=1, rows=None, data=None):
    data = b"\x00" * count if data is None else data
    return tiff([(256, 4, 1, w), (257, 4, 1, h), (258, 3, 1, 8), (259, 3, 1, comp), (262, 3, 1, 2),
                 (273, 4, 1, offs), (277, 3, 1, spp), (279, 4, 1, len(data))], data)


write("tiff_claim_2147483647x1.tif", strip_tiff(2147483647, 1))
write("tiff_claim_60000x60000.tif", strip_tiff(60000, 60000))
write("tiff_claim_4000000x4000000_deflate.tif", strip_tiff(4000000, 4000000, comp=8))
# 200 bytes of CCITT G4 claiming 4 gigapixels of fax.
write("tiff_g4_claim_65535x65286.tif", tiff([(256, 4, 1, 65535), (257, 4, 1, 65286), (258, 3, 1, 1), (259, 3, 1, 4),
                                             (262, 3, 1, 0), (273, 4, 1, 8 + 2 + 12 * 7 + 4), (279, 4, 1, 200)],
                                            b"\x00" * 200))
# One strip holding a 16 x 16 JPEG, in a picture claiming 70 megapixels.
write("tiff_jpeg_strip_claim_4104x17158.tif", strip_tiff(4104, 17158, comp=7, data=small_jpeg))
# IFD chain that loops back on itself, and a long chain of small pages.
loop = tiff([(256, 4, 1, 1), (257, 4, 1, 1), (258, 3, 1, 8), (262, 3, 1, 1), (273, 4, 1, 8), (279, 4, 1, 1)], next_ifd=8)
write("tiff_ifd_loop.tif", loop)
pages = bytearray(b"II*\x00" + struct.pack("<I", 8))
n = 100000
for i in range(n):
    at = len(pages)
    nxt = at + 2 + 12 * 2 + 4 if i + 1 < n else 0
    pages += struct.pack("<H", 2) + struct.pack("<HHII", 256, 4, 1, 1) + struct.pack("<HHII", 257, 4, 1, 1) + struct.pack("<I", nxt)
write("tiff_100000_ifds.tif", bytes(pages))
many = 1000000
write("tiff_million_strips.tif", tiff([(256, 4, 1, 1), (257, 4, 1, many), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 1),
                                        (273, 4, many, 8 + 2 + 12 * 7 + 4), (278, 4, 1, 1), (279, 4, many, 8 + 2 + 12 * 7 + 4)],
                                       b"\x00" * (8 * many)))
write("tiff_tile_claim.tif", tiff([(256, 4, 1, 1 << 30), (257, 4, 1, 1 << 30), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 1),
                                   (322, 4, 1, 16), (323, 4, 1, 16), (324, 4, 1, 8), (325, 4, 1, 256)]))
# 64 KB and 225 KB of random LZW codes in one strip claiming a 16000 x 16000 grey picture.
noise_source = random.Random(21)  # its own, so that the files after these stay the same
for size, label in ((64000, "64k"), (225000, "225k")):
    noise = bytes(noise_source.getrandbits(8) for _ in range(size))
    write("tiff_lzw_random_%s_claim_16000x16000.tif" % label,
          tiff([(256, 4, 1, 16000), (257, 4, 1, 16000), (258, 3, 1, 8), (259, 3, 1, 5), (262, 3, 1, 1),
                (273, 4, 1, 8 + 2 + 12 * 8 + 4), (277, 3, 1, 1), (279, 4, 1, size)], noise))
# Uncompressed 64 x 64 RGB in 16 x 16 tiles (a valid picture).
tile_offs = 8 + 2 + 12 * 10 + 4
tile_data = bytes((x * 4) & 0xFF for x in range(16 * 16 * 3)) * 16
tile_table = b"".join(struct.pack("<I", tile_offs + 128 + i * 768) for i in range(16))
tile_counts = struct.pack("<I", 768) * 16
write("tiff_tiled_uncompressed_64x64.tif",
      tiff([(256, 4, 1, 64), (257, 4, 1, 64), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 2), (277, 3, 1, 3),
            (322, 4, 1, 16), (323, 4, 1, 16), (324, 4, 16, tile_offs), (325, 4, 16, tile_offs + 64)],
           tile_table + tile_counts + tile_data))
# A 1-bit page of 7795 x 3122 in one LZW strip, as libtiff's lzw-single-strip.tiff (needs
# ppm2tiff from libtiff-tools).
w, h = 7795, 3122
rows = bytearray()
for y in range(h):
    r = bytearray((w + 7) // 8)
    x = (y * 5) % w
    r[x // 8] |= 0x80 >> (x % 8)
    rows += r
pbm = os.path.join(out, "bilevel.pbm")
with open(pbm, "wb") as f:
    f.write(b"P4\n%d %d\n" % (w, h) + bytes(rows))
try:
    subprocess.run(["ppm2tiff", "-c", "lzw", "-r", str(h), pbm, os.path.join(out, "tiff_bilevel_lzw_one_strip_7795x3122.tif")],
                   check=True)
finally:
    os.remove(pbm)
# ---- EMF / WMF ----
def emf(frame_w, frame_h, records=b"", dev=(1920, 1080), mm=(508, 286)):
    header = struct.pack("<II4i4iIIIIHHIII2i2i", 1, 108, 0, 0, 1, 1, 0, 0, frame_w, frame_h, 0x464D4520, 0x10000,
                         108 + len(records) + 20, 3, 1, 0, 0, 0, 0, *dev, *mm) + b"\x00" * 20
    eof = struct.pack("<IIIII", 14, 20, 0, 0, 20)
    return header + records + eof


# frame in 0.01 mm: 5000000 px at 1920 px / 508 mm is about 132 m.
write("emf_claim_5000000x10.emf", emf(132291666, 2646))
write("emf_claim_20000x20000.emf", emf(529167, 529167 * 286 * 1920 // (508 * 1080)))
write("emf_claim_2000000000x1.emf", emf(2 ** 31 - 1, 27, dev=(2 ** 31 - 1, 1080), mm=(1, 286)))
rect = struct.pack("<II4i", 43, 24, 0, 0, 10000000, 10000000)
write("emf_million_rectangles.emf", emf(2646, 2646, rect * 200000))
save = struct.pack("<II", 33, 8)
write("emf_deep_savedc.emf", emf(2646, 2646, save * 500000))


def wmf(w, h, records=b""):
    placeable = struct.pack("<IHhhhhHI", 0x9AC6CDD7, 0, 0, 0, w, h, 96, 0)
    cs = 0
    for i in range(0, 20, 2):
        cs ^= struct.unpack("<H", placeable[i:i + 2])[0]
    placeable += struct.pack("<H", cs)
    words = 9 + len(records) // 2 + 3
    header = struct.pack("<HHHIHIH", 1, 9, 0x300, words, 0, 3, 0)
    return placeable + header + records + struct.pack("<IH", 3, 0)


write("wmf_claim_32767x32767.wmf", wmf(32767, 32767))
write("wmf_million_lineto.wmf", wmf(1000, 1000, struct.pack("<IHhh", 5, 0x0213, 500, 500) * 1000000))
# ---- mutated copies of the small valid files ----
for i in range(5):
    b = bytearray(one)
    for _ in range(3):
        b[random.randrange(8, len(b))] = random.randrange(256)
    write(f"png_mutated_{i}.png", bytes(b))
    b = bytearray(arith)
    for _ in range(3):
        b[random.randrange(2, len(b))] = random.randrange(256)
    write(f"jpeg_arith_mutated_{i}.jpg", bytes(b))
