#!/usr/bin/python3
"""Compares our metafile renders with LibreOffice's, by hand (not in CTest).

usage: metafile_compare.py OUTDIR FILE...

Each file is composed by bench/metafile_bench.sh on magenta. LibreOffice
(headless, through UNO) renders the same file as a graphic to a translucent
PNG at its own preferred size; that is resampled to our picture size and
composited on the same magenta. (Opening the file in Draw and exporting the
page does not work: Draw centres small pictures on a larger page.) Printed:
the mean absolute difference per channel (0-255) over the picture area, the
largest of the three, and LibreOffice's own size.
Needs LibreOffice, python3-uno, python3-pil and python3-numpy.
"""
import json
import os
import shutil
import subprocess
import sys
import time

import numpy as np
from PIL import Image

Image.MAX_IMAGE_PIXELS = None

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BAND = 65
MAX_PIXELS = 16 << 20  # the comparison holds a few float copies of each picture
MAGENTA = np.array([255, 0, 255], dtype=np.float64)


def our_renders(outdir, files):
    ours = os.path.join(outdir, "ours")
    os.makedirs(ours, exist_ok=True)
    text = subprocess.run([os.path.join(ROOT, "bench", "metafile_bench.sh"), "--dump", ours] + files,
                          check=True, capture_output=True, text=True).stdout
    sizes = {}
    for line in text.splitlines()[1:]:
        parts = line.split()
        if len(parts) >= 5 and parts[1].isdigit():
            sizes[parts[0]] = (int(parts[1]), int(parts[2]))
    return ours, sizes


class LibreOffice:
    """One headless LibreOffice for all files, reached through UNO."""

    def __init__(self, workdir):
        import uno
        self.uno = uno
        home = os.path.join(workdir, "home")
        self.proc = subprocess.Popen(["nice", "-n", "19", "soffice", "--headless", "--invisible", "--norestore",
                                      "--accept=socket,host=localhost,port=2083;urp;"],
                                     env=dict(os.environ, HOME=home), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        local = uno.getComponentContext()
        resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
        for _ in range(120):
            try:
                ctx = resolver.resolve("uno:socket,host=localhost,port=2083;urp;StarOffice.ComponentContext")
                break
            except Exception:
                time.sleep(1)
        else:
            raise RuntimeError("LibreOffice did not start")
        self.provider = ctx.ServiceManager.createInstanceWithContext("com.sun.star.graphic.GraphicProvider", ctx)

    def prop(self, name, value):
        from com.sun.star.beans import PropertyValue
        p = PropertyValue()
        p.Name, p.Value = name, value
        return p

    def render(self, path, out):
        url = self.uno.systemPathToFileUrl(os.path.abspath(path))
        graphic = self.provider.queryGraphic((self.prop("URL", url),))
        if graphic is None:
            return False
        self.provider.storeGraphic(graphic, (self.prop("URL", self.uno.systemPathToFileUrl(out)),
                                             self.prop("MimeType", "image/png")))
        return os.path.exists(out)

    def close(self):
        self.proc.terminate()


def libreoffice_render(office, path, width, height, workdir):
    out = os.path.join(workdir, os.path.basename(path) + ".png")
    if os.path.exists(out):
        os.remove(out)
    try:
        if not office.render(path, out):
            return None, None
    except Exception:
        return None, None
    img = Image.open(out).convert("RGBA")
    natural = img.size
    if img.size != (width, height):
        img = img.resize((width, height), Image.LANCZOS)
    rgba = np.asarray(img, dtype=np.float64)
    alpha = rgba[:, :, 3:4] / 255.0
    return rgba[:, :, :3] * alpha + MAGENTA * (1 - alpha), natural


def main():
    outdir, files = sys.argv[1], sys.argv[2:]
    ours, sizes = our_renders(outdir, files)
    work = os.path.join(outdir, "lo")
    os.makedirs(work, exist_ok=True)
    office = LibreOffice(work)
    print(f"{'file':60} {'size':>11} {'R':>6} {'G':>6} {'B':>6} {'max':>6}  LibreOffice's size")
    for path in files:
        name = os.path.basename(path)
        if name not in sizes or 0 in sizes[name]:
            print(f"{name:60} not drawn by us")
            continue
        w, h = sizes[name]
        if w * h > MAX_PIXELS:
            print(f"{name:60} {w:>5}x{h:<5} too large to compare here")
            continue
        theirs, natural = libreoffice_render(office, path, w, h, work)
        if theirs is None:
            print(f"{name:60} {w:>5}x{h:<5} LibreOffice exported nothing")
            continue
        mine = np.asarray(Image.open(os.path.join(ours, name + ".ppm")).convert("RGB"), dtype=np.float64)[BAND:]
        diff = np.abs(mine - theirs).reshape(-1, 3).mean(axis=0)
        Image.fromarray(theirs.astype(np.uint8)).save(os.path.join(outdir, name + ".lo.png"))
        print(f"{name:60} {w:>5}x{h:<5} {diff[0]:6.2f} {diff[1]:6.2f} {diff[2]:6.2f} {diff.max():6.2f}"
              f"  {natural[0]}x{natural[1]}", flush=True)
    office.close()


if __name__ == "__main__":
    main()
