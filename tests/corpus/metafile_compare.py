#!/usr/bin/python3
"""Compares our metafile renders with LibreOffice's, by hand (not in CTest).

usage: metafile_compare.py OUTDIR FILE...

Each file is composed on magenta twice: as a raster dump by
bench/metafile_bench.sh --dump and as the JPEG zanquil-compose saves (both from
the build in BUILD, default build-mf). LibreOffice (headless, through UNO)
draws the same file without anti-aliasing, so its edges are hard like GDI's:
the Drawinglayer AntiAliasing setting is turned off and committed before any
file is loaded. The file is put on a Draw page as a graphic shape of our
picture size and that shape is exported to a translucent PNG of exactly our
pixel size (the graphic export filter's PixelWidth/PixelHeight), so nothing is
resampled; the PNG is composited on the same magenta. (Exporting the graphic
by itself ignores the pixel size, and exporting the whole page centres small
pictures on a larger page.)

Printed per file: the mean absolute difference per channel (0-255) over the
picture area, the largest of the three, for the raster and for the JPEG, the
share of raster pixels off by more than 32 in a channel, LibreOffice's own
pixel size of the file (0x0: it found no picture in it) and which render is
blank (nothing drawn on the magenta). OUTDIR keeps both renders of every file
(NAME.lo.png, ours/NAME.ppm, jpeg/NAME.jpg) for a look at the differences.
Needs LibreOffice Draw, python3-uno, python3-pil and python3-numpy.
"""
import os
import subprocess
import sys
import time

import numpy as np
from PIL import Image

Image.MAX_IMAGE_PIXELS = None

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ.get("BUILD", os.path.join(ROOT, "build-mf"))
BAND = 65
MAX_PIXELS = 16 << 20  # the comparison holds a few float copies of each picture
MAGENTA = np.array([255, 0, 255], dtype=np.float64)
HUNDREDTH_MM_PER_PIXEL = 2540 / 96  # Draw's shape sizes are in 0.01 mm; 96 pixels an inch
PORT = int(os.environ.get("LO_PORT", "2083"))  # another port lets two comparisons run at once


def our_renders(outdir, files):
    ours = os.path.join(outdir, "ours")
    os.makedirs(ours, exist_ok=True)
    text = subprocess.run(["nice", "-n", "19", os.path.join(ROOT, "bench", "metafile_bench.sh"), "--runs", "1",
                           "--dump", ours] + files, check=True, capture_output=True, text=True,
                          env=dict(os.environ, BUILD=BUILD)).stdout
    sizes = {}
    for line in text.splitlines()[1:]:
        parts = line.split()
        if len(parts) >= 5 and parts[1].isdigit():
            sizes[parts[0]] = (int(parts[1]), int(parts[2]))
    return ours, sizes


def our_jpeg(path, outdir):
    """Our saved JPEG of `path` composed on magenta, or None without the tool."""
    tool = os.path.join(BUILD, "tools", "zanquil-compose")
    if not os.path.exists(tool):
        return None
    out = os.path.join(outdir, "jpeg", os.path.basename(path) + ".jpg")
    os.makedirs(os.path.dirname(out), exist_ok=True)
    if subprocess.run(["nice", "-n", "19", tool, "--color", "fuchsia", path, out],
                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
        return None
    return np.asarray(Image.open(out).convert("RGB"), dtype=np.float64)[BAND:]


class LibreOffice:
    """One headless LibreOffice for all files, reached through UNO."""

    def __init__(self, workdir):
        import uno
        self.uno = uno
        home = os.path.join(workdir, "home")
        self.proc = subprocess.Popen(["nice", "-n", "19", "soffice", "--headless", "--invisible", "--norestore",
                                      f"--accept=socket,host=localhost,port={PORT};urp;"],
                                     env=dict(os.environ, HOME=home), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        local = uno.getComponentContext()
        resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
        for _ in range(120):
            try:
                ctx = resolver.resolve(f"uno:socket,host=localhost,port={PORT};urp;StarOffice.ComponentContext")
                break
            except Exception:
                time.sleep(1)
        else:
            raise RuntimeError("LibreOffice did not start")
        self.ctx = ctx
        smgr = ctx.ServiceManager
        self.hard_edges(smgr)
        self.provider = smgr.createInstanceWithContext("com.sun.star.graphic.GraphicProvider", ctx)
        desktop = smgr.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
        self.doc = desktop.loadComponentFromURL("private:factory/sdraw", "_blank", 0, (self.prop("Hidden", True),))
        self.page = self.doc.DrawPages.getByIndex(0)

    def hard_edges(self, smgr):
        """Turns off anti-aliased drawing for everything loaded from now on."""
        config = smgr.createInstanceWithContext("com.sun.star.configuration.ConfigurationProvider", self.ctx)
        node = config.createInstanceWithArguments(
            "com.sun.star.configuration.ConfigurationUpdateAccess",
            (self.prop("nodepath", "/org.openoffice.Office.Common/Drawinglayer"),))
        node.replaceByName("AntiAliasing", False)
        node.commitChanges()
        if node.getByName("AntiAliasing"):
            raise RuntimeError("LibreOffice kept anti-aliasing on")

    def prop(self, name, value):
        from com.sun.star.beans import PropertyValue
        p = PropertyValue()
        p.Name, p.Value = name, value
        return p

    def render(self, path, out, width, height):
        """Draws `path` into `out` at width x height pixels; returns LibreOffice's own pixel size, or None."""
        from com.sun.star.awt import Point, Size
        uno = self.uno
        graphic = self.provider.queryGraphic((self.prop("URL", uno.systemPathToFileUrl(os.path.abspath(path))),))
        if graphic is None:
            return None
        shape = self.doc.createInstance("com.sun.star.drawing.GraphicObjectShape")
        self.page.add(shape)
        try:
            shape.Graphic = graphic
            shape.Position = Point(0, 0)
            shape.Size = Size(round(width * HUNDREDTH_MM_PER_PIXEL), round(height * HUNDREDTH_MM_PER_PIXEL))
            shape.LineStyle = uno.Enum("com.sun.star.drawing.LineStyle", "NONE")
            export = self.ctx.ServiceManager.createInstanceWithContext("com.sun.star.drawing.GraphicExportFilter",
                                                                        self.ctx)
            export.setSourceDocument(shape)
            size = uno.Any("[]com.sun.star.beans.PropertyValue",
                           (self.prop("PixelWidth", width), self.prop("PixelHeight", height)))
            uno.invoke(export, "filter", ((self.prop("URL", uno.systemPathToFileUrl(out)),
                                           self.prop("MediaType", "image/png"), self.prop("FilterData", size)),))
        finally:
            self.page.remove(shape)
        natural = graphic.SizePixel
        return natural.Width, natural.Height

    def close(self):
        self.doc.close(True)
        self.proc.terminate()
        self.proc.wait()


def libreoffice_render(office, path, width, height, workdir):
    out = os.path.join(workdir, os.path.basename(path) + ".png")
    if os.path.exists(out):
        os.remove(out)
    try:
        natural = office.render(path, out, width, height)
    except Exception:
        return None, None
    if natural is None or not os.path.exists(out):
        return None, None
    img = Image.open(out).convert("RGBA")
    if img.size != (width, height):
        return None, natural
    rgba = np.asarray(img, dtype=np.float64)
    alpha = rgba[:, :, 3:4] / 255.0
    return rgba[:, :, :3] * alpha + MAGENTA * (1 - alpha), natural


def blank(picture):
    return bool(np.all(picture == MAGENTA))


def mae(a, b):
    return np.abs(a - b).reshape(-1, 3).mean(axis=0).max()


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    outdir, files = sys.argv[1], sys.argv[2:]
    ours, sizes = our_renders(outdir, files)
    work = os.path.join(outdir, "lo")
    os.makedirs(work, exist_ok=True)
    office = LibreOffice(work)
    print(f"{'file':44} {'size':>11} {'raster':>7} {'jpeg':>7} {'>32':>7}  LibreOffice's size, blank renders")
    for path in files:
        name = os.path.basename(path)
        if name not in sizes or 0 in sizes[name]:
            print(f"{name:44} not drawn by us")
            continue
        w, h = sizes[name]
        if w * h > MAX_PIXELS:
            print(f"{name:44} {w:>5}x{h:<5} too large to compare here")
            continue
        theirs, natural = libreoffice_render(office, path, w, h, work)
        if theirs is None:
            print(f"{name:44} {w:>5}x{h:<5} LibreOffice drew nothing at this size ({natural})")
            continue
        mine = np.asarray(Image.open(os.path.join(ours, name + ".ppm")).convert("RGB"), dtype=np.float64)[BAND:]
        jpeg = our_jpeg(path, outdir)
        jpeg_mae = f"{mae(jpeg, theirs):7.2f}" if jpeg is not None and jpeg.shape == theirs.shape else f"{'-':>7}"
        off = (np.abs(mine - theirs).max(axis=2) > 32).mean() * 100
        Image.fromarray(theirs.round().astype(np.uint8)).save(os.path.join(outdir, name + ".lo.png"))
        empty = " ".join(who for who, picture in (("ours", mine), ("LibreOffice's", theirs)) if blank(picture))
        print(f"{name:44} {w:>5}x{h:<5} {mae(mine, theirs):7.2f} {jpeg_mae} {off:6.2f}%  {natural[0]}x{natural[1]}"
              f"{'  blank: ' + empty if empty else ''}", flush=True)
    office.close()


if __name__ == "__main__":
    main()
