#!/usr/bin/python3
"""Our metafile renders beside the GDI reference's and LibreOffice's, by hand (not in CTest).

usage: metafile_references.py OUTDIR FILE...

Each file is drawn at our pixel size (scaled down to FIT pixels, default
1200, on its longer side when larger) three ways: by us (bench/metafile_bench.sh
--dump from the build in BUILD, default build-mf; the band cut off and the
untouched magenta turned white), by the GDI reference program
(tests/corpus/gdiref.c built as GDIREF, default /work/gdiref/gdiref.exe, run
under Wine onto white) and by LibreOffice without anti-aliasing (through
metafile_compare.py, then put on white). Printed per file: the mean absolute
difference (0-255, largest channel) and the share of pixels off by more than
32 in a channel, for us against the reference, us against LibreOffice and the
reference against LibreOffice. OUTDIR keeps NAME.ours.png, NAME.gdi.png,
NAME.lo.png and NAME.side.png (the three side by side, in that order) to look
at. Needs Wine, LibreOffice Draw, python3-uno, python3-pil and python3-numpy.
"""
import os
import subprocess
import sys

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import metafile_compare as mc  # noqa: E402

GDIREF = os.environ.get("GDIREF", "/work/gdiref/gdiref.exe")
FIT = int(os.environ.get("FIT", "1200"))
WHITE = np.array([255, 255, 255], dtype=np.float64)


def our_renders(outdir, files):
    ours = os.path.join(outdir, "ours")
    os.makedirs(ours, exist_ok=True)
    text = subprocess.run(["nice", "-n", "19", os.path.join(mc.ROOT, "bench", "metafile_bench.sh"), "--runs", "1",
                           "--fit", str(FIT), "--dump", ours] + files, check=True, capture_output=True, text=True,
                          env=dict(os.environ, BUILD=mc.BUILD)).stdout
    sizes = {}
    for line in text.splitlines()[1:]:
        parts = line.split()
        if len(parts) >= 5 and parts[1].isdigit():
            sizes[parts[0]] = (int(parts[1]), int(parts[2]))
    return ours, sizes


def gdi_render(path, width, height, out):
    if os.path.exists(out):
        os.remove(out)
    result = subprocess.run(["nice", "-n", "19", "wine", GDIREF, path, str(width), str(height), out],
                            env=dict(os.environ, WINEDEBUG="-all"), capture_output=True, timeout=300)
    if not os.path.exists(out):
        return None, result.returncode
    return np.asarray(Image.open(out).convert("RGB"), dtype=np.float64), result.returncode


def on_white(picture):
    """Untouched magenta (nothing drawn) as white."""
    picture = picture.copy()
    picture[np.all(picture == mc.MAGENTA, axis=2)] = WHITE
    return picture


def compare(a, b):
    if a is None or b is None or a.shape != b.shape:
        return f"{'-':>6} {'-':>6}"
    return f"{mc.mae(a, b):6.2f} {(np.abs(a - b).max(axis=2) > 32).mean() * 100:5.1f}%"


def save(picture, path):
    Image.fromarray(picture.round().astype(np.uint8)).save(path)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    outdir, files = os.path.abspath(sys.argv[1]), [os.path.abspath(f) for f in sys.argv[2:]]
    ours_dir, sizes = our_renders(outdir, files)
    work = os.path.join(outdir, "lo")
    os.makedirs(work, exist_ok=True)
    office = mc.LibreOffice(work)
    print(f"{'file':32} {'size':>11} {'ours-gdi':>13} {'ours-lo':>13} {'gdi-lo':>13}  notes")
    for path in files:
        name = os.path.basename(path)
        if name not in sizes or 0 in sizes[name]:
            print(f"{name:32} not drawn by us")
            continue
        w, h = sizes[name]
        if w * h > mc.MAX_PIXELS:
            print(f"{name:32} {w:>5}x{h:<5} too large to compare here")
            continue
        ours = on_white(np.asarray(Image.open(os.path.join(ours_dir, name + ".ppm")).convert("RGB"),
                                   dtype=np.float64)[mc.BAND:])
        gdi, status = gdi_render(path, w, h, os.path.join(outdir, name + ".gdi.ppm"))
        lo, _ = mc.libreoffice_render(office, path, w, h, work)
        lo = on_white(lo) if lo is not None else None
        notes = []
        if status:
            notes.append(f"reference exit {status}")
        for who, picture in (("ours", ours), ("reference", gdi), ("LibreOffice", lo)):
            if picture is None:
                notes.append(f"no {who} render")
            elif np.all(picture == WHITE):
                notes.append(f"{who} blank")
        side = [p if p is not None else np.full((h, w, 3), 128.0) for p in (ours, gdi, lo)]
        gap = np.full((h, 4, 3), 128.0)
        save(np.concatenate([side[0], gap, side[1], gap, side[2]], axis=1), os.path.join(outdir, name + ".side.png"))
        for suffix, picture in (("ours", ours), ("gdi", gdi), ("lo", lo)):
            if picture is not None:
                save(picture, os.path.join(outdir, f"{name}.{suffix}.png"))
        print(f"{name:32} {w:>5}x{h:<5} {compare(ours, gdi)} {compare(ours, lo)} {compare(gdi, lo)}  {', '.join(notes)}",
              flush=True)
    office.close()


if __name__ == "__main__":
    main()
