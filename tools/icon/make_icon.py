#!/usr/bin/env python3
"""Draws the application icon (a white K on a blue rounded square) at the
seven sizes Windows asks for and writes them as one .ico of PNG images."""
import math
import struct
import sys
import zlib

SIZES = [16, 24, 32, 48, 64, 128, 256]


def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def pixel(u, v):
    """RGBA at (u, v) in the unit square, with 4x4 supersampling done by the caller."""
    r = 0.18  # corner radius
    cx = min(max(u, r), 1 - r)
    cy = min(max(v, r), 1 - r)
    if math.hypot(u - cx, v - cy) > r:
        return (0, 0, 0, 0)
    # vertical gradient from deep to bright blue
    top, bottom = (0x1F, 0x4E, 0x79), (0x2E, 0x86, 0xC1)
    col = tuple(int(top[i] + (bottom[i] - top[i]) * v) for i in range(3))
    w = 0.075
    strokes = [(0.32, 0.22, 0.32, 0.78), (0.34, 0.52, 0.70, 0.22), (0.44, 0.44, 0.72, 0.78)]
    if any(seg_dist(u, v, *s) < w for s in strokes):
        col = (255, 255, 255)
    return col + (255,)


def render(size):
    rows = []
    n = 4
    for y in range(size):
        row = bytearray([0])
        for x in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(n):
                for sx in range(n):
                    p = pixel((x + (sx + 0.5) / n) / size, (y + (sy + 0.5) / n) / size)
                    for i in range(3):
                        acc[i] += p[i] * p[3]
                    acc[3] += p[3]
            a = acc[3] / (n * n)
            rgb = [int(acc[i] / acc[3]) if acc[3] else 0 for i in range(3)]
            row += bytes(rgb + [int(a)])
        rows.append(bytes(row))
    return b"".join(rows)


def png(size):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(render(size), 9)) + chunk(b"IEND", b"")


def main(out):
    images = [png(s) for s in SIZES]
    data = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for s, img in zip(SIZES, images):
        data += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(img), offset)
        offset += len(img)
    with open(out, "wb") as f:
        f.write(data + b"".join(images))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "korvelan.ico")
