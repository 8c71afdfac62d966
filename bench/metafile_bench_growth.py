#!/usr/bin/python3
"""Writes series of metafiles whose record count doubles, by hand:

    bench/metafile_bench_growth.py DIR
    bench/metafile_bench.sh DIR/growth_*

Playback time should double with the count (linear growth): EXCLUDECLIPRECT
records that cut a clip of ever more bands, and Windows metafile objects
created without being deleted.
"""
import os
import struct
import sys

from metafile_bench_inputs import Emf, Wmf, SIDE


def exclusions(n):
    emf = Emf()
    for k in range(n):
        x, y = (k * 13) % SIDE, (k * 7) % SIDE
        emf.record(29, struct.pack("<4i", x, y, x + 3, y + 2))  # EXCLUDECLIPRECT
    emf.record(43, struct.pack("<4i", 0, 0, SIDE, SIDE))  # one fill through the clip
    return emf.bytes()


def pens(n):
    wmf = Wmf(objects=n)
    for k in range(n):
        wmf.record(0x02FA, struct.pack("<HhhI", 0, 1, 0, k & 0xFFFFFF))  # CREATEPENINDIRECT
    wmf.record(0x012D, struct.pack("<H", n - 1))  # SELECTOBJECT
    wmf.record(0x0214, struct.pack("<hh", 0, 0)).record(0x0213, struct.pack("<hh", SIDE - 1, SIDE - 1))
    return wmf.bytes()


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    os.makedirs(sys.argv[1], exist_ok=True)
    series = {}
    for n in (10000, 20000, 40000):
        series["growth_exclude_%05d.emf" % n] = exclusions(n)
    for n in (16384, 32768, 65535):
        series["growth_pens_%05d.wmf" % n] = pens(n)
    for name, data in series.items():
        with open(os.path.join(sys.argv[1], name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
