#!/usr/bin/env python3
"""Draws the program's pictures (icon, pointing-hand cursor, index-list
images) as PNG files next to this script. Plain Python, no imaging library:
the pictures are small enough to be drawn pixel by pixel."""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


class Canvas:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = [[(0, 0, 0, 0)] * w for _ in range(h)]

    def set(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = c if len(c) == 4 else c + (255,)

    def rect(self, x0, y0, x1, y1, c):
        for y in range(y0, y1):
            for x in range(x0, x1):
                self.set(x, y, c)

    def ellipse(self, cx, cy, rx, ry, c):
        for y in range(int(cy - ry) - 1, int(cy + ry) + 2):
            for x in range(int(cx - rx) - 1, int(cx + rx) + 2):
                if ((x + 0.5 - cx) / rx) ** 2 + ((y + 0.5 - cy) / ry) ** 2 <= 1.0:
                    self.set(x, y, c)

    def art(self, rows, palette, ox=0, oy=0):
        for y, row in enumerate(rows):
            for x, ch in enumerate(row):
                if ch in palette:
                    self.set(ox + x, oy + y, palette[ch])

    def save(self, name):
        raw = b"".join(b"\0" + b"".join(bytes(p) for p in row) for row in self.px)

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        png = b"\x89PNG\r\n\x1a\n"
        png += chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0))
        png += chunk(b"IDAT", zlib.compress(raw, 9))
        png += chunk(b"IEND", b"")
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(png)


BLACK = (0, 0, 0)
GREY = (128, 128, 128)
WHITE = (255, 255, 255)
NAVY = (0, 0, 128)
BLUE = (0, 0, 255)
LIGHTBLUE = (96, 160, 255)
YELLOW = (255, 255, 155)
GOLD = (230, 180, 0)
DARKGOLD = (150, 100, 0)
RED = (200, 0, 0)


def icon(size):
    """Two database drums with an exchange sheet between them."""
    c = Canvas(size, size)
    s = size / 32.0

    def drum(x0, y0):
        w, h = 11 * s, 16 * s
        cx = x0 + w / 2
        c.ellipse(cx, y0 + h, w / 2, 3 * s, NAVY)
        c.rect(int(x0), int(y0), int(x0 + w), int(y0 + h), NAVY)
        c.rect(int(x0 + s), int(y0), int(x0 + w - s), int(y0 + h), LIGHTBLUE)
        c.ellipse(cx, y0 + h - s, w / 2 - s, 2 * s, LIGHTBLUE)
        c.ellipse(cx, y0, w / 2, 3 * s, NAVY)
        c.ellipse(cx, y0, w / 2 - s, 2 * s, WHITE)

    drum(1 * s, 4 * s)
    drum(20 * s, 9 * s)
    # The exchange sheet: pale yellow like the dialogs' edges, with lines.
    c.rect(int(10 * s), int(9 * s), int(22 * s), int(25 * s), BLACK)
    c.rect(int(11 * s), int(10 * s), int(21 * s), int(24 * s), YELLOW)
    for i in range(4):
        y = int((13 + 3 * i) * s)
        c.rect(int(12 * s), y, int(20 * s), y + max(1, int(s)), BLUE)
    # The arrow under it, left to right.
    y = int(28 * s)
    c.rect(int(4 * s), y, int(24 * s), y + max(2, int(2 * s)), RED)
    for i in range(int(4 * s)):
        c.rect(int(24 * s) + i, y - int(3 * s) + i, int(24 * s) + i + 1, y + max(2, int(2 * s)) + int(3 * s) - i, RED)
    return c


HAND = """
................................
............KK..................
...........KWWK.................
...........KWWK.................
...........KWWK.................
...........KWWK.................
...........KWWK.................
...........KWWK.................
...........KWWK.................
...........KWWKKK...............
...........KWWKWWKKK............
...........KWWKWWKWWKK..........
...........KWWKWWKWWKWWK........
...........KWWGWWGWWGWWK........
....KK.....KWWGWWGWWGWWK........
...KWWK....KWWWWWWWWWWWK........
...KWWWK...KWWWWWWWWWWWK........
....KWWWK..KWWWWWWWWWWWK........
.....KWWWK.KWWWWWWWWWWWK........
......KWWWKKWWWWWWWWWWWK........
.......KWWWWWWWWWWWWWWGK........
........KWWWWWWWWWWWWWGK........
.........KWWWWWWWWWWWGK.........
..........KWWWWWWWWWWGK.........
..........KGGGGGGGGGGGK.........
..........KNNNNNNNNNNNK.........
..........KNNNNNNNNNNNK.........
..........KNNNNNNNNNNNK.........
..........KKKKKKKKKKKKK.........
""".strip("\n").split("\n")


def hex_colour(c):
    return "#%02x%02x%02x" % c


def icon_svg():
    """The same picture as icon(), as vector shapes on the same 32-unit grid,
    for desktops that scale the program's icon to any size."""
    shapes = []

    def ellipse(cx, cy, rx, ry, c):
        shapes.append('<ellipse cx="%g" cy="%g" rx="%g" ry="%g" fill="%s"/>' % (cx, cy, rx, ry, hex_colour(c)))

    def rect(x0, y0, x1, y1, c):
        shapes.append('<rect x="%g" y="%g" width="%g" height="%g" fill="%s"/>' % (x0, y0, x1 - x0, y1 - y0, hex_colour(c)))

    def drum(x0, y0):
        w, h = 11, 16
        cx = x0 + w / 2
        ellipse(cx, y0 + h, w / 2, 3, NAVY)
        rect(x0, y0, x0 + w, y0 + h, NAVY)
        rect(x0 + 1, y0, x0 + w - 1, y0 + h, LIGHTBLUE)
        ellipse(cx, y0 + h - 1, w / 2 - 1, 2, LIGHTBLUE)
        ellipse(cx, y0, w / 2, 3, NAVY)
        ellipse(cx, y0, w / 2 - 1, 2, WHITE)

    drum(1, 4)
    drum(20, 9)
    rect(10, 9, 22, 25, BLACK)
    rect(11, 10, 21, 24, YELLOW)
    for i in range(4):
        rect(12, 13 + 3 * i, 20, 14 + 3 * i, BLUE)
    rect(4, 28, 24, 30, RED)
    shapes.append('<polygon points="24,25 28,29 24,33" fill="%s"/>' % hex_colour(RED))
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">\n  '
            + "\n  ".join(shapes) + "\n</svg>\n")


def hand():
    c = Canvas(32, 32)
    c.art(HAND, {"K": BLACK, "G": GREY, "W": WHITE, "N": NAVY})
    return c


# Index-list pictures, 16 x 16 each: an index that is not unique (sort lines),
# a unique one (a key), and the row without an order (a crossed circle).
SORT = """
................
................
..BBBBBBBBBB....
................
..BBBBBBBB......
................
..BBBBBBBB......
................
..BBBBBB.....N..
............NNN.
..BBBB.....NNNNN
.............N..
..BBBB.......N..
.............N..
................
................
"""
KEY = """
................
................
....DDDD........
...DGGGGD.......
..DGGDDGGD......
..DGD..DGD......
..DGGDDGGD......
...DGGGGGD......
....DDDGGD......
.......DGGD.....
........DGGD....
.........DGGDD..
.........DGGGGD.
..........DGDGD.
...........D.D..
................
"""
NONE = """
................
.....KKKKKK.....
...KK......KK...
..K.........RK..
..K........RRK..
.K........RRR.K.
.K.......RRR..K.
.K......RRR...K.
.K.....RRR....K.
.K....RRR.....K.
.K...RRR......K.
..KRRRR......K..
..KRR........K..
...KK......KK...
.....KKKKKK.....
................
"""


def index_images():
    c = Canvas(48, 16)
    pal = {"B": BLUE, "N": NAVY, "D": DARKGOLD, "G": GOLD, "K": GREY, "R": RED}
    for i, art in enumerate((SORT, KEY, NONE)):
        c.art(art.strip("\n").split("\n"), pal, ox=16 * i)
    return c


# The sizes a desktop's icon theme looks for; 32 and 64 are also the
# program's own window icon.
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)

if __name__ == "__main__":
    for size in ICON_SIZES:
        icon(size).save("velmarin-%d.png" % size)
    with open(os.path.join(HERE, "velmarin.svg"), "w") as f:
        f.write(icon_svg())
    hand().save("hand.png")
    index_images().save("index-images.png")
