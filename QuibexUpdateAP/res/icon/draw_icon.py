#!/usr/bin/env python3
"""Draws the application icon and writes every file made from it.

The picture: a blue rounded tile, a white hub with three ports, and a green arrow rising out of
it. Drawn from shapes in a unit square with supersampling, so every size is drawn afresh rather
than scaled. Needs only Python's standard library. Run from anywhere; it writes

  res/icon/icon-{16,32,48}.png         the window icon of the GTK build (embedded by CMake)
  res/icon/QuibexUpdateAP.ico          the Windows icon group IDR_MAINFRAME: 48, 32 and 16
                                       pixels, each in 16 colours, 256 colours and 24-bit colour
  packaging/icons/hicolor/NxN/apps/quibexupdateap.png   the desktop icon theme sizes

The outputs are committed; run this again only when the picture changes.
"""

import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", "..", ".."))


def inside_round_rect(x, y, x0, y0, x1, y1, r):
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def inside_triangle(x, y, a, b, c):
    def side(p, q):
        return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])

    d1, d2, d3 = side(a, b), side(b, c), side(c, a)
    has_neg = d1 < 0 or d2 < 0 or d3 < 0
    has_pos = d1 > 0 or d2 > 0 or d3 > 0
    return not (has_neg and has_pos)


def lerp(c0, c1, t):
    return tuple(round(a + (b - a) * t) for a, b in zip(c0, c1))


# The picture's colours; the 16-colour images get their own set from the classic palette, so
# that the arrow does not melt into the tile when every colour is rounded to the nearest one.
FULL_COLOURS = {
    "tile_top": (52, 132, 222),
    "tile_bottom": (24, 74, 150),
    "tile_edge": (16, 50, 104),
    "hub": (250, 250, 250),
    "port": (30, 62, 112),
    "arrow": (64, 210, 104),
    "arrow_edge": (20, 120, 52),
}
COLOURS_16 = {
    "tile_top": (0, 0, 255),
    "tile_bottom": (0, 0, 255),
    "tile_edge": (0, 0, 128),
    "hub": (255, 255, 255),
    "port": (0, 0, 128),
    "arrow": (0, 255, 0),
    "arrow_edge": (0, 128, 0),
}


def sample(x, y, c):
    """Colour of the picture at (x, y) in the unit square, or None where it is transparent."""
    if not inside_round_rect(x, y, 0.04, 0.04, 0.96, 0.96, 0.2):
        return None
    color = c["tile_edge"]
    if inside_round_rect(x, y, 0.085, 0.085, 0.915, 0.915, 0.16):
        color = lerp(c["tile_top"], c["tile_bottom"], (y - 0.085) / 0.83)
    if inside_round_rect(x, y, 0.18, 0.58, 0.82, 0.84, 0.06):
        color = c["hub"]
        for px in (0.34, 0.5, 0.66):
            if abs(x - px) <= 0.05 and 0.66 <= y <= 0.76:
                color = c["port"]
    head = ((0.5, 0.1), (0.78, 0.38), (0.22, 0.38))
    head_in = ((0.5, 0.16), (0.69, 0.35), (0.31, 0.35))
    if inside_triangle(x, y, *head) or (0.4 <= x <= 0.6 and 0.34 <= y <= 0.56):
        color = c["arrow_edge"]
        if inside_triangle(x, y, *head_in) or (0.44 <= x <= 0.56 and 0.33 <= y <= 0.53):
            color = c["arrow"]
    return color


def render(size, colours=FULL_COLOURS):
    """RGBA rows of the picture at size × size pixels."""
    ss = 8 if size <= 64 else 4
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = a = 0
            for sy in range(ss):
                for sx in range(ss):
                    c = sample((px + (sx + 0.5) / ss) / size, (py + (sy + 0.5) / ss) / size,
                               colours)
                    if c is not None:
                        r, g, b, a = r + c[0], g + c[1], b + c[2], a + 1
            n = ss * ss
            if a:
                row.append((round(r / a), round(g / a), round(b / a), round(255 * a / n)))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def png(rows):
    size = len(rows)
    raw = b"".join(b"\0" + bytes(v for p in row for v in p) for row in rows)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


# The sixteen colours of the classic 4-bit palette.
PALETTE16 = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
    (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
# 256 colours: a 6 × 6 × 6 cube and forty greys between its own.
PALETTE256 = ([(r * 51, g * 51, b * 51) for r in range(6) for g in range(6) for b in range(6)]
              + [(round(i * 255 / 41),) * 3 for i in range(1, 41)])


def nearest(palette, color):
    return min(range(len(palette)),
               key=lambda i: sum((a - b) ** 2 for a, b in zip(palette[i], color[:3])))


def ico_image(rows, bits):
    """One icon image: BITMAPINFOHEADER, palette, colour rows and the 1-bit transparency mask,
    both bottom-up and padded to four bytes."""
    size = len(rows)
    palette = {4: PALETTE16, 8: PALETTE256}.get(bits, [])
    xor_stride = (size * bits + 31) // 32 * 4
    and_stride = (size + 31) // 32 * 4
    xor = bytearray()
    mask = bytearray()
    for row in reversed(rows):
        line = bytearray()
        if bits == 24:
            for p in row:
                line += bytes((p[2], p[1], p[0])) if p[3] >= 128 else b"\0\0\0"
        else:
            idx = [nearest(palette, p) if p[3] >= 128 else 0 for p in row]
            if bits == 8:
                line += bytes(idx)
            else:
                for i in range(0, size, 2):
                    line.append((idx[i] << 4) | (idx[i + 1] if i + 1 < size else 0))
        xor += line + b"\0" * (xor_stride - len(line))
        m = bytearray(and_stride)
        for x, p in enumerate(row):
            if p[3] < 128:
                m[x // 8] |= 0x80 >> (x % 8)
        mask += m
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bits, 0, len(xor) + len(mask),
                         0, 0, 0, 0)
    pal = b"".join(bytes((c[2], c[1], c[0], 0)) for c in palette)
    return header + pal + bytes(xor) + bytes(mask)


def ico(images):
    """An icon group file from (size, bits, image bytes) entries."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    data = b""
    for size, bits, img in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 16 if bits == 4 else 0, 0, 1,
                           bits, len(img), offset + len(data))
        data += img
    return out + data


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    print(path)


def main():
    renders = {size: render(size) for size in (16, 24, 32, 48, 64, 128, 256)}
    for size in (16, 32, 48):
        write(os.path.join(HERE, "icon-%d.png" % size), png(renders[size]))
    renders16 = {size: render(size, COLOURS_16) for size in (16, 32, 48)}
    images = [(size, bits, ico_image(renders16[size] if bits == 4 else renders[size], bits))
              for size in (48, 32, 16) for bits in (4, 8, 24)]
    write(os.path.join(HERE, "QuibexUpdateAP.ico"), ico(images))
    for size, rows in renders.items():
        write(os.path.join(REPO, "packaging", "icons", "hicolor", "%dx%d" % (size, size), "apps",
                           "quibexupdateap.png"), png(rows))


if __name__ == "__main__":
    main()
