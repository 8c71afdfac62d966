#!/usr/bin/python3
"""Small ELLIPSE boxes drawn by us and by the GDI reference, by hand (not in CTest):

    bench/ellipse_sweep.py OUTDIR [--large] [--wmf] [--roundrect | --arc | --chord | --pie]

Every box from 1x1 to 40x40 pixels (--large: a coarse set from 3 to 200,
thin boxes crossed with long ones) is drawn by an ELLIPSE record, once with
a 1-pixel black pen and a red brush and once with the null pen (red fill
only), each box alone in its own cell of one picture, clipped to the cell.
Both pictures are drawn by us (bench/metafile_bench.sh --dump from the build
in BUILD, default build-mf) and by the reference (tests/corpus/gdiref.c built
as GDIREF, default /work/gdiref/gdiref.exe, run under Wine). --wmf draws the
same boxes up to 20x20 from a placeable WMF. --roundrect draws ROUNDRECT
records instead, each box EXTRA pixels wider and higher than its corner
ellipse, which takes the sizes. --arc, --chord and --pie (EMF only) draw
the upper half of each box's ellipse by that record.

Each pixel is counted as white, pen (black), fill (red) or other; a box
agrees when its cell is the same pixel for pixel. Printed: one line for each
box that disagrees (which rows and columns hold the differing pixels, and
the painted extent on both sides, as x0..x1,y0..y1 from the box's corner,
and "stray reference fill" when the only difference is fill the reference
adds where we paint nothing), then for each kind the count of boxes that
agree. OUTDIR keeps the files and renders.
"""
import os
import struct
import subprocess
import sys

import numpy as np
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "corpus"))
import metafile_corpus as corpus  # noqa: E402

GDIREF = os.environ.get("GDIREF", "/work/gdiref/gdiref.exe")
BUILD = os.environ.get("BUILD", os.path.join(ROOT, "build-mf"))
BAND = 65  # our renders carry the picture below this band
BLACK, RED = corpus.BLACK, corpus.RED
SMALL = list(range(1, 41))
LARGE = [3, 4, 5, 6, 8, 12, 41, 50, 63, 64, 80, 99, 100, 128, 151, 200]
MARGIN = 4
EXTRA = 6  # a round rectangle's box beyond its corner's size
ARCS = {"--arc": 45, "--chord": 46, "--pie": 47}  # record kinds


def layout(sizes, extra=0):
    """Cell origins for each size and the picture's size (a multiple of 48)."""
    pitch = max(sizes) + extra + 2 * MARGIN
    origin = {s: i * pitch + MARGIN for i, s in enumerate(sizes)}
    side = -(-len(sizes) * pitch // 48) * 48
    return origin, pitch, side


def emf_file(sizes, pen, extra, arc=0):
    origin, _, side = layout(sizes, extra)
    corpus.W = corpus.H = side
    e = corpus.Emf().background()
    if pen:
        e.pen(2, 0, 1, BLACK)
    else:
        e.select(corpus.NULL_PEN)
    e.brush(3, RED)
    for w in sizes:
        for h in sizes:
            # Each box clipped to its cell, so a stray span stays with the box that drew it.
            r, b = origin[w] + w + extra, origin[h] + h + extra
            e.record(33).box(30, origin[w] - MARGIN, origin[h] - MARGIN, r + MARGIN, b + MARGIN)
            if arc:
                # The upper half, counter-clockwise from a ray to the right to one to the left.
                middle = origin[h] + h // 2
                e.arc_like(arc, origin[w], origin[h], r, b, r + 10, middle, origin[w] - 10, middle)
            elif extra:
                e.record(44, struct.pack("<6i", origin[w], origin[h], r, b, w, h))
            else:
                e.box(42, origin[w], origin[h], r, b)
            e.record(34, struct.pack("<i", -1))
    return e.bytes()


def wmf_file(sizes, pen, extra):
    origin, _, side = layout(sizes, extra)
    corpus.W = corpus.H = side
    m = corpus.Wmf()
    m.pen(0, 1, corpus.WHITE).brush(corpus.WHITE).select(0).select(1).box(0x041B, 0, 0, side, side)
    m.delete(0).delete(1)
    m.pen(5 if not pen else 0, 1, BLACK).brush(RED).select(0).select(1)
    for w in sizes:
        for h in sizes:
            r, b = origin[w] + w + extra, origin[h] + h + extra
            m.record(0x001E).box(0x0416, origin[w] - MARGIN, origin[h] - MARGIN, r + MARGIN, b + MARGIN)
            if extra:
                m.record(0x061C, struct.pack("<6h", h, w, b, r, origin[h], origin[w]))
            else:
                m.box(0x0418, origin[w], origin[h], r, b)
            m.record(0x0127, struct.pack("<h", -1))
    return m.bytes()


def labels(picture):
    """0 white (or untouched), 1 pen, 2 fill, 3 anything else."""
    out = np.full(picture.shape[:2], 3, dtype=np.uint8)
    white = np.all(picture == (255, 255, 255), axis=2) | np.all(picture == (255, 0, 255), axis=2)
    out[white] = 0
    out[np.all(picture == (0, 0, 0), axis=2)] = 1
    out[np.all(picture == (255, 0, 0), axis=2)] = 2
    return out


def extent(cell):
    ys, xs = np.nonzero(cell)
    if len(xs) == 0:
        return "empty"
    return f"{xs.min() - MARGIN}..{xs.max() - MARGIN},{ys.min() - MARGIN}..{ys.max() - MARGIN}"


def spans(values):
    values = sorted(set(int(v) for v in values))
    out, start = [], None
    for i, v in enumerate(values):
        if start is None:
            start = v
        if i + 1 == len(values) or values[i + 1] != v + 1:
            out.append(f"{start}" if start == v else f"{start}-{v}")
            start = None
    return ",".join(out)


def render(outdir, path, side):
    name = os.path.basename(path)
    subprocess.run(["nice", "-n", "19", os.path.join(HERE, "metafile_bench.sh"), "--runs", "1", "--dump", outdir,
                    path], check=True, capture_output=True, env=dict(os.environ, BUILD=BUILD))
    ours = np.asarray(Image.open(os.path.join(outdir, name + ".ppm")).convert("RGB"))[BAND:]
    ref_path = os.path.join(outdir, name + ".gdi.ppm")
    if not os.path.exists(ref_path) or os.path.getmtime(ref_path) < os.path.getmtime(path):
        subprocess.run(["nice", "-n", "19", "wine", GDIREF, path, str(side), str(side), ref_path],
                       env=dict(os.environ, WINEDEBUG="-all"), capture_output=True, timeout=600)
    gdi = np.asarray(Image.open(ref_path).convert("RGB"))
    return labels(ours), labels(gdi)


def same_file(path, data):
    """Writes data unless the file already holds it (so a kept reference render stays valid)."""
    if os.path.exists(path):
        with open(path, "rb") as f:
            if f.read() == data:
                return
    with open(path, "wb") as f:
        f.write(data)


def sweep(outdir, kind, sizes, data, ext, extra):
    origin, pitch, side = layout(sizes, extra)
    path = os.path.join(outdir, f"sweep_{kind}.{ext}")
    same_file(path, data)
    ours, gdi = render(outdir, path, side)
    agree = 0
    for w in sizes:
        for h in sizes:
            x0, y0 = origin[w] - MARGIN, origin[h] - MARGIN
            a = ours[y0:y0 + pitch, x0:x0 + pitch]
            b = gdi[y0:y0 + pitch, x0:x0 + pitch]
            if np.array_equal(a, b):
                agree += 1
                continue
            ys, xs = np.nonzero(a != b)
            # The reference's fill where we paint nothing (and nothing else) is its stray spans.
            stray = "  stray reference fill" if np.all((a[a != b] == 0) & (b[a != b] == 2)) else ""
            print(f"{kind:24} {w:3}x{h:<3} differ {len(xs):4} px  rows {spans(ys - MARGIN)}  cols {spans(xs - MARGIN)}"
                  f"  ours {extent(a)}  gdi {extent(b)}{stray}")
    total = len(sizes) ** 2
    return kind, agree, total


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    outdir = os.path.abspath(sys.argv[1])
    os.makedirs(outdir, exist_ok=True)
    sizes, tag = (LARGE, "large") if "--large" in sys.argv else (SMALL, "small")
    extra, shape = (EXTRA, "roundrect") if "--roundrect" in sys.argv else (0, "ellipse")
    arc = next((kind for flag, kind in ARCS.items() if flag in sys.argv), 0)
    if arc:
        extra, shape = 0, sys.argv[sys.argv.index(next(f for f in ARCS if f in sys.argv))][2:]
    results = []
    if "--wmf" in sys.argv:
        small = [s for s in sizes if s <= 20] or sizes
        for pen in (True, False):
            kind = f"wmf-{shape}-{tag}-{'pen' if pen else 'fill'}"
            results.append(sweep(outdir, kind, small, wmf_file(small, pen, extra), "wmf", extra))
    else:
        for pen in (True, False):
            kind = f"emf-{shape}-{tag}-{'pen' if pen else 'fill'}"
            results.append(sweep(outdir, kind, sizes, emf_file(sizes, pen, extra, arc), "emf", extra))
    for kind, agree, total in results:
        print(f"{kind:24} {agree:5} of {total:5} boxes agree")


if __name__ == "__main__":
    main()
