#!/usr/bin/env python3
"""Draws Kestrova's icon and writes the Windows icon file and the Linux hicolor PNGs.

The picture: an amber folder whose contents fan out, through a grey connector, into three small
blue batch folders below it (data1, data2, data3). Everything is drawn from rounded rectangles
and circles, so any size can be rendered; at small sizes the edges are snapped to whole pixels so
that the 16 and 24 px images stay crisp.

Usage: scripts/make-icons.py   (writes into the source tree next to this script; prints nothing)

Standard library only. The output is deterministic: the same bytes on every run.
"""

import math
import os
import struct
import sys
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ICO_PATH = os.path.join(ROOT, "app", "res", "kestrova.ico")
HICOLOR_DIR = os.path.join(ROOT, "app", "linux", "icons", "hicolor")
HICOLOR_SIZES = (16, 24, 32, 48, 64, 128, 256)

# (size, bits per pixel) of every icon image, in directory order: the 16-colour images, then the
# 256-colour ones, then 32-bit colour, each group from large to small.
ICO_IMAGES = (
    [(n, 4) for n in (48, 32, 24, 16)]
    + [(n, 8) for n in (48, 32, 24, 16)]
    + [(n, 32) for n in (256, 48, 32, 24, 16)]
)

# Colours (r, g, b). They are chosen so that nearest-colour reduction to the 16-colour palette
# keeps them apart: folder outline -> olive, folder back and front -> yellow, batch folders ->
# navy and blue, connector -> grey.
FOLDER_EDGE = (138, 90, 0)
FOLDER_BACK = (236, 168, 30)
FOLDER_FRONT = (255, 201, 64)
LINK = (95, 107, 122)
BOX_EDGE = (20, 40, 130)
BOX_FILL = (37, 84, 240)
BOX_TAB = (28, 62, 190)
PIP = (255, 255, 255)


# ---------------------------------------------------------------------------------------------
# Drawing


class Canvas:
    """A square RGBA canvas of premultiplied floats, painted shape over shape."""

    def __init__(self, size):
        self.size = size
        self.px = [[0.0, 0.0, 0.0, 0.0] for _ in range(size * size)]

    def _paint(self, x0, y0, x1, y1, colour, coverage):
        """Paints `colour` over the pixels of the box, each with coverage(cx, cy) in 0..1."""
        n = self.size
        r, g, b = (c / 255.0 for c in colour)
        for y in range(max(0, int(math.floor(y0)) - 1), min(n, int(math.ceil(y1)) + 1)):
            cy = y + 0.5
            row = y * n
            for x in range(max(0, int(math.floor(x0)) - 1), min(n, int(math.ceil(x1)) + 1)):
                a = coverage(x + 0.5, cy)
                if a <= 0.0:
                    continue
                if a > 1.0:
                    a = 1.0
                p = self.px[row + x]
                k = 1.0 - a
                p[0] = r * a + p[0] * k
                p[1] = g * a + p[1] * k
                p[2] = b * a + p[2] * k
                p[3] = a + p[3] * k

    def rect(self, x0, y0, x1, y1, colour, radius=0.0):
        """A rectangle with rounded corners, anti-aliased by its signed distance."""
        if x1 <= x0 or y1 <= y0:
            return
        radius = max(0.0, min(radius, (x1 - x0) / 2, (y1 - y0) / 2))
        hx, hy = (x1 - x0) / 2, (y1 - y0) / 2
        mx, my = (x0 + x1) / 2, (y0 + y1) / 2

        def coverage(cx, cy):
            qx = abs(cx - mx) - hx + radius
            qy = abs(cy - my) - hy + radius
            outside = math.sqrt(max(qx, 0.0) ** 2 + max(qy, 0.0) ** 2)
            d = outside + min(max(qx, qy), 0.0) - radius
            return 0.5 - d

        self._paint(x0, y0, x1, y1, colour, coverage)

    def circle(self, cx0, cy0, radius, colour):
        def coverage(cx, cy):
            return 0.5 - (math.sqrt((cx - cx0) ** 2 + (cy - cy0) ** 2) - radius)

        self._paint(cx0 - radius, cy0 - radius, cx0 + radius, cy0 + radius, colour, coverage)

    def rgba(self):
        """Rows of (r, g, b, a) byte tuples, straight (not premultiplied) alpha."""
        out = []
        n = self.size
        for y in range(n):
            row = []
            for x in range(n):
                r, g, b, a = self.px[y * n + x]
                ab = int(a * 255.0 + 0.5)
                if ab == 0:
                    row.append((0, 0, 0, 0))
                    continue
                row.append(
                    tuple(min(255, int(c / a * 255.0 + 0.5)) for c in (r, g, b)) + (ab,)
                )
            out.append(row)
        return out


def draw(size):
    """The picture at `size` pixels square, as rows of RGBA tuples.

    Geometry is laid out on a 16-unit grid; below 64 px every edge is snapped to a whole pixel.
    """
    s = size / 16.0
    snap = size < 64

    def u(v):
        p = v * s
        return math.floor(p + 0.5) if snap else p

    # Line widths in pixels, at least one pixel.
    edge = max(1, int(size / 28.0 + 0.5))
    link = 2 * max(1, int(size / 32.0 + 0.5))
    c = Canvas(size)

    def framed(x0, y0, x1, y1, fill, line, radius):
        c.rect(x0, y0, x1, y1, line, radius)
        c.rect(x0 + edge, y0 + edge, x1 - edge, y1 - edge, fill, max(0.0, radius - edge))

    # The connector: a stem under the folder, a bar, and a drop to each batch folder.
    box_x = [(1.0, 5.0), (6.0, 10.0), (11.0, 15.0)]
    centres = [u((a + b) / 2) for a, b in box_x]
    stem_top, bar_top, drop_bottom = u(8.5), u(10.0), u(12.0)
    bar_bottom = bar_top + link // 2 if size < 32 else bar_top + link
    for cx in centres:
        c.rect(cx - link / 2, bar_top, cx + link / 2, drop_bottom, LINK)
    c.rect(centres[0] - link / 2, bar_top, centres[-1] + link / 2, bar_bottom, LINK)
    c.rect(centres[1] - link / 2, stem_top, centres[1] + link / 2, bar_top, LINK)

    # The source folder: a tab at the top left, the back, and a lighter front panel.
    radius = 0.0 if size <= 16 else 0.6 * s
    fx0, fx1 = u(1.0), u(15.0)
    framed(fx0, u(1.0), u(7.0), u(4.0), FOLDER_BACK, FOLDER_EDGE, radius)
    framed(fx0, u(2.0), fx1, u(9.0), FOLDER_BACK, FOLDER_EDGE, radius)
    framed(fx0, u(4.0), fx1, u(9.0), FOLDER_FRONT, FOLDER_EDGE, radius)

    # The batch folders; from 32 px on they get a tab, from 64 px on they carry one, two and
    # three dots for their numbers.
    box_top, box_bottom = u(12.0), u(15.5)
    small_radius = 0.0 if size <= 16 else 0.4 * s
    for i, (a, b) in enumerate(box_x):
        x0, x1 = u(a), u(b)
        if size >= 32:
            tab_top = box_top - max(edge + 1, int(0.75 * s + 0.5))
            framed(x0, tab_top, u(a + 2.0), box_top + edge + 1, BOX_TAB, BOX_EDGE, small_radius)
        framed(x0, box_top, x1, box_bottom, BOX_FILL, BOX_EDGE, small_radius)
        if size >= 64:
            r = 0.28 * s
            cy = (box_top + box_bottom) / 2
            cx = (x0 + x1) / 2
            step = 0.85 * s
            for k in range(i + 1):
                c.circle(cx + (k - i / 2.0) * step, cy, r, PIP)
    return c.rgba()


# ---------------------------------------------------------------------------------------------
# Palettes


def windows_16():
    return [
        (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
        (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
        (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
        (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
    ]


def cube_256():
    """A 6x6x6 colour cube followed by the 40 greys that lie between its own greys."""
    levels = [0, 51, 102, 153, 204, 255]
    pal = [(r, g, b) for r in levels for g in levels for b in levels]
    greys = [v for v in range(1, 255) if v not in levels]
    step = len(greys) / 40.0
    pal += [(greys[int(i * step + step / 2)],) * 3 for i in range(40)]
    return pal


def nearest(palette, colour, cache):
    """The palette index closest to colour by a red-mean weighted distance (integers only)."""
    hit = cache.get(colour)
    if hit is not None:
        return hit
    r, g, b = colour
    best, best_d = 0, None
    for i, (pr, pg, pb) in enumerate(palette):
        rmean = (r + pr) // 2
        dr, dg, db = r - pr, g - pg, b - pb
        d = (((512 + rmean) * dr * dr) >> 8) + 4 * dg * dg + (((767 - rmean) * db * db) >> 8)
        if best_d is None or d < best_d:
            best, best_d = i, d
    cache[colour] = best
    return best


# ---------------------------------------------------------------------------------------------
# File formats


def png_bytes(rows):
    size = len(rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + bytes(v for px in row for v in px) for row in rows)
    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", ihdr)
        + chunk(b"IDAT", zlib.compress(raw, 9))
        + chunk(b"IEND", b"")
    )


def and_mask(rows):
    """The 1-bit transparency mask, bottom-up, rows padded to 4 bytes: 1 = transparent."""
    size = len(rows)
    stride = ((size + 31) // 32) * 4
    out = bytearray()
    for row in reversed(rows):
        line = bytearray(stride)
        for x, px in enumerate(row):
            if px[3] < 128:
                line[x >> 3] |= 0x80 >> (x & 7)
        out += line
    return bytes(out)


def dib_bytes(rows, bpp):
    """A bitmap as an icon image: header, palette, colour rows bottom-up, then the AND mask."""
    size = len(rows)
    palette = {4: windows_16, 8: cube_256}.get(bpp, lambda: [])()
    stride = ((size * bpp + 31) // 32) * 4
    pixels = bytearray()
    cache = {}
    for row in reversed(rows):
        line = bytearray()
        if bpp == 32:
            for r, g, b, a in row:
                line += bytes((b, g, r, a))
        else:
            idx = [nearest(palette, px[:3], cache) if px[3] >= 128 else 0 for px in row]
            if bpp == 8:
                line += bytes(idx)
            else:
                for x in range(0, size, 2):
                    hi = idx[x]
                    lo = idx[x + 1] if x + 1 < size else 0
                    line.append((hi << 4) | lo)
        line += bytes(stride - len(line))
        pixels += line
    mask = and_mask(rows)
    header = struct.pack(
        "<IiiHHIIiiII",
        40, size, size * 2, 1, bpp, 0, len(pixels) + len(mask), 0, 0, len(palette), 0,
    )
    pal = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    return header + pal + bytes(pixels) + mask


def ico_bytes(images):
    """images: [(size, bpp, data)] in directory order."""
    offset = 6 + 16 * len(images)
    head = struct.pack("<HHH", 0, 1, len(images))
    entries = b""
    for size, bpp, data in images:
        dim = 0 if size >= 256 else size
        colours = 16 if bpp == 4 else 0
        entries += struct.pack("<BBBBHHII", dim, dim, colours, 0, 1, bpp, len(data), offset)
        offset += len(data)
    return head + entries + b"".join(data for _, _, data in images)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main():
    pictures = {}

    def picture(size):
        if size not in pictures:
            pictures[size] = draw(size)
        return pictures[size]

    images = []
    for size, bpp in ICO_IMAGES:
        rows = picture(size)
        data = png_bytes(rows) if size >= 256 else dib_bytes(rows, bpp)
        images.append((size, bpp, data))
    write(ICO_PATH, ico_bytes(images))

    for size in HICOLOR_SIZES:
        write(
            os.path.join(HICOLOR_DIR, "%dx%d" % (size, size), "apps", "kestrova.png"),
            png_bytes(picture(size)),
        )
    return 0


if __name__ == "__main__":
    sys.exit(main())
