#!/usr/bin/env python3
"""Hostile WIDENPATH files for timing by hand:
    python3 bench/metafile_widen_inputs.py DIR
then for each: /usr/bin/time -f '%e s %M KiB' zanquil-compose FILE out.jpg
Pictures of 1000 x 1000 pixels."""
import os
import struct
import sys


def record(kind, data=b''):
    data += b'\0' * (-len(data) % 4)
    return struct.pack('<II', kind, 8 + len(data)) + data


def emf(records):
    body = b''.join(records) + record(14, struct.pack('<III', 0, 0, 20))
    header = struct.pack('<II4i4iII', 1, 108, 0, 0, 0, 0, 0, 0, 100000, 100000, 0x464D4520, 0x10000)
    header += struct.pack('<IIHHIII', 108 + len(body), len(records) + 2, 16, 0, 0, 0, 0)
    header += struct.pack('<4iIII2i', 1000, 1000, 1000, 1000, 0, 0, 0, 1000000, 1000000)
    return header + body


def zigzag(points):
    """POLYLINE16 across the picture, up and down."""
    pts = b''.join(struct.pack('<hh', (i * 7) % 1000, 100 + (i % 2) * 800) for i in range(points))
    return record(87, struct.pack('<4iI', 0, 0, 0, 0, points) + pts)


def beziers(curves):
    """POLYBEZIER16 of `curves` loops up and down the picture."""
    pts = [(0, 500)]
    for i in range(curves):
        x = (i * 3) % 990
        pts += [(x + 1, 100), (x + 2, 900), (x + 3, 500)]
    data = b''.join(struct.pack('<hh', x, y) for x, y in pts)
    return record(85, struct.pack('<4iI', 0, 0, 0, 0, len(pts)) + data)


def path(points):
    return [record(59), zigzag(points), record(60)]


PEN = [record(38, struct.pack('<IIiiI', 1, 0, 9, 0, 0x0000FF)), record(37, struct.pack('<I', 1)),
       record(39, struct.pack('<IIII', 2, 0, 0x00FF00, 0)), record(37, struct.pack('<I', 2))]
WIDEN, FILL = record(66), record(62, struct.pack('<4i', 0, 0, 0, 0))

FILES = {
    # thousands of WIDENPATHs on one big path, then a fill
    'widen_5000x_path_30000_points.emf': PEN + path(30000) + [WIDEN] * 5000 + [FILL],
    # a smaller path widened again and again: its outline grows each time
    'widen_5000x_path_3000_points.emf': PEN + path(3000) + [WIDEN] * 5000 + [FILL],
    # a path whose outline stays just small enough to widen once more
    'widen_5000x_path_2000_points.emf': PEN + path(2000) + [WIDEN] * 5000 + [FILL],
    # curves, which the outline follows with many more segments
    'widen_5000x_10000_beziers.emf': PEN + [record(59), beziers(10000), record(60)] + [WIDEN] * 5000 + [FILL],
    # a path as large as is widened, made again before each of 100 widenings
    'widen_100x_new_path_30000_points.emf': PEN + (path(30000) + [WIDEN]) * 100 + [FILL],
    # the same with curves
    'widen_100x_new_path_10000_beziers.emf': PEN + ([record(59), beziers(10000), record(60), WIDEN]) * 100 + [FILL],
    # the path made again before each of 2000 widenings and fills
    'widen_2000x_new_path_1000_points.emf': PEN + (path(1000) + [WIDEN, FILL]) * 2000,
}

if __name__ == '__main__':
    if len(sys.argv) != 2:
        sys.exit('usage: metafile_widen_inputs.py DIR')
    os.makedirs(sys.argv[1], exist_ok=True)
    for name, records in FILES.items():
        with open(os.path.join(sys.argv[1], name), 'wb') as f:
            f.write(emf(records))
        print(name)
