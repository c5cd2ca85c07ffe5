#!/usr/bin/env python3
"""Writes the model files of the object layer scenes: boxes in the engine's
binary tile v2 format (one object, one encoded-image material, one vertex
buffer of texture coordinates and positions, one sub-mesh).

- tower.tv2: a 6 x 6 x 6 box standing on its base at the origin (z up), its
  faces in pale tones (white, cream, ice, mint quarters).
- signal.tv2: the same box with red, green, blue and yellow quarters on
  every face.

Both store their corners as +-1.5 around an offset of (0, 0, 3) with a scale
of 2, so that drawing and picking must apply the mesh's own transform.
Run from this folder: python3 make_models.py
"""
import struct
import zlib


def png(width, height, pixel):
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def quarters(colours):
    """An 8 x 8 image, its 4 x 4 quarters top-left, top-right, bottom-left, bottom-right."""
    return png(8, 8, lambda x, y: colours[(x >= 4) + 2 * (y >= 4)])


def quantise(v, lo, hi):
    return max(0, min(65535, round((v - lo) / (hi - lo) * 65535)))


def box_file(image):
    lo, hi = -1.5, 1.5
    corners = []
    faces = [  # four corners each, counter-clockwise seen from outside
        [(-1, -1, -1), (-1, 1, -1), (1, 1, -1), (1, -1, -1)],  # bottom
        [(-1, -1, -1), (1, -1, -1), (1, -1, 1), (-1, -1, 1)],  # -y
        [(1, 1, -1), (-1, 1, -1), (-1, 1, 1), (1, 1, 1)],      # +y
        [(1, -1, -1), (1, 1, -1), (1, 1, 1), (1, -1, 1)],      # +x
        [(-1, 1, -1), (-1, -1, -1), (-1, -1, 1), (-1, 1, 1)],  # -x
        [(-1, -1, 1), (1, -1, 1), (1, 1, 1), (-1, 1, 1)],      # top, last: picks near its
    ]                                                          # last corner need every id
    uvs = [(0, 0), (1, 0), (1, 1), (0, 1)]
    indices = []
    for face in faces:
        base = len(corners)
        for corner, uv in zip(face, uvs):
            corners.append(([c * 1.5 for c in corner], uv))
        indices += [base, base + 1, base + 2, base, base + 2, base + 3]

    body = struct.pack("<H", 1)
    body += struct.pack("<IHH", 0, 0, 0)
    for text in (b"box", b"test"):
        body += struct.pack("<B", len(text)) + text
    body += struct.pack("<B", 1) + struct.pack("<6f", 0, 0, 3, 2, 2, 2)
    body += struct.pack("<BI", 1, len(image)) + image + b"\0"
    body += struct.pack("<B6f4fH", 1, lo, hi, lo, hi, lo, hi, 0, 1, 0, 1, len(corners))
    for position, uv in corners:
        body += struct.pack("<5H", quantise(uv[0], 0, 1), quantise(uv[1], 0, 1),
                            *[quantise(p, lo, hi) for p in position])
    body += b"\0"
    body += struct.pack("<BBBH", 1, 0, 0, len(indices)) + struct.pack("<%dH" % len(indices), *indices) + b"\0"

    compressed = zlib.compress(body, 9)
    header = struct.pack("<HHHBBBBBII", 5893, 0x0100, 2026, 12, 16, 0, 0, 0, len(body), len(compressed))
    return header + compressed


PALE = [(255, 255, 255), (255, 240, 215), (225, 240, 255), (230, 255, 235)]
SIGNAL = [(230, 30, 30), (30, 200, 30), (30, 30, 230), (240, 220, 30)]

with open("tower.tv2", "wb") as f:
    f.write(box_file(quarters(PALE)))
with open("signal.tv2", "wb") as f:
    f.write(box_file(quarters(SIGNAL)))
