#!/usr/bin/python3
"""Writes text-heavy metafiles for bench/metafile_threads.sh, by hand:

    bench/metafile_text_inputs.py DIR [RUNS]

Each file draws RUNS text records (default 400) on a 600 x 600 picture, with
fonts of many faces, weights, slants, escapements and charsets, and strings
that need fallback faces (Greek, Cyrillic, CJK, symbols), so that a play
makes many font engines and fallback look-ups.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from metafile_bench_inputs import Emf  # noqa: E402

SIDE = 600

FACES = ["Arial", "Times New Roman", "Courier New", "Tahoma", "Calibri", "Cambria", "DejaVu Sans",
         "Noto Sans", "No Such Face", "Symbol", "Wingdings", "Verdana"]
STRINGS = ["The quick brown fox jumps", "\u0391\u03b2\u03b3\u03b4 \u03c0\u03c1\u03c3", "\u041f\u0440\u0438\u0432\u0435\u0442",
           "\u4e2d\u6587\u5b57\u4f53 \u65e5\u672c", "\u2190\u2192\u2605\u263a", "ffi fl \u00e9\u00e8\u00e7", "0123456789"]


def font(emf, slot, height, width, escapement, weight, italic, charset, quality, face):
    name = face.encode("utf-16-le")[:62].ljust(64, b"\0")
    emf.record(82, struct.pack("<Iiiiii8B", slot, height, width, escapement, escapement, weight,
                               italic, 0, 0, charset, 0, 0, quality, 0) + name)
    emf.record(37, struct.pack("<I", slot))


def text(emf, x, y, string, with_dx):
    data = string.encode("utf-16-le")
    chars = len(data) // 2
    data += b"\0" * (len(data) % 4)
    off_dx = 76 + len(data) if with_dx else 0
    params = struct.pack("<4iIff", 0, 0, 0, 0, 1, 0, 0)
    params += struct.pack("<iiIII4iI", x, y, chars, 76, 0, 0, 0, 0, 0, off_dx)
    params += data
    if with_dx:
        params += struct.pack("<i", 11) * chars
    emf.record(84, params)


def main():
    out = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 400
    os.makedirs(out, exist_ok=True)
    for variant in range(4):
        emf = Emf(SIDE)
        emf.record(18, struct.pack("<I", 1))  # SETBKMODE transparent
        for n in range(runs):
            k = n * 7 + variant * 3
            face = FACES[k % len(FACES)]
            charset = 2 if face in ("Symbol", "Wingdings") else (0 if k % 5 else 1)
            font(emf, 1 + n % 8, -(9 + k % 40), (k % 3) * 6, (k % 8) * 450, 100 * (1 + k % 9), k % 2,
                 charset, 3 if k % 4 == 0 else 4, face)
            emf.record(24, struct.pack("<I", (k * 2654435761) & 0xFFFFFF))  # SETTEXTCOLOR
            text(emf, (k * 37) % SIDE, (k * 53) % SIDE, STRINGS[(n + variant) % len(STRINGS)], k % 3 == 0)
        with open(os.path.join(out, "text_%d.emf" % variant), "wb") as f:
            f.write(emf.bytes())


if __name__ == "__main__":
    main()
