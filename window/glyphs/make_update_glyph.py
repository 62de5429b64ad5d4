#!/usr/bin/env python3
"""Draws the picture of the Update button: one 32 x 16 bitmap of 16 colours
holding two 16 x 16 images side by side, a red check mark (normal) and the
same mark grey and embossed (disabled). The background is olive; the window
draws the colour of the bottom-left pixel transparent.

Run it from anywhere; it rewrites UpdateBtn.bmp next to window/Zivive.ui:
    python3 window/glyphs/make_update_glyph.py
"""

import pathlib
import struct

# The standard 16-colour palette, as (red, green, blue).
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
MAROON, OLIVE, GREY, RED, WHITE = 1, 3, 8, 9, 15

# The check mark, top row first: '#' body, '+' its darker lower edge.
MARK = [
    "................",
    "................",
    "................",
    "............#...",
    "...........##...",
    "..........###...",
    "..#......###+...",
    "..##....###+....",
    "..###..###+.....",
    "...######+......",
    "....####+.......",
    ".....##+........",
    "......+.........",
    "................",
    "................",
    "................",
]


def images():
    normal = [[OLIVE] * 16 for _ in range(16)]
    disabled = [[OLIVE] * 16 for _ in range(16)]
    for y, row in enumerate(MARK):
        for x, c in enumerate(row):
            if c == "#":
                normal[y][x] = RED
            elif c == "+":
                normal[y][x] = MAROON
    # Embossed: a white copy one pixel down and right, the grey mark on top.
    for y, row in enumerate(MARK):
        for x, c in enumerate(row):
            if c != "." and y + 1 < 16 and x + 1 < 16:
                disabled[y + 1][x + 1] = WHITE
    for y, row in enumerate(MARK):
        for x, c in enumerate(row):
            if c != ".":
                disabled[y][x] = GREY
    return [n + d for n, d in zip(normal, disabled)]


def bmp(rows):
    width, height = len(rows[0]), len(rows)
    stride = (width * 4 + 31) // 32 * 4
    pixels = bytearray()
    for row in reversed(rows):  # bottom row first
        line = bytearray()
        for x in range(0, width, 2):
            line.append(row[x] << 4 | row[x + 1])
        pixels += line + bytes(stride - len(line))
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    offset = 14 + 40 + len(palette)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 4, 0, len(pixels), 3780, 3780, 16, 0)
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    return header + info + palette + bytes(pixels)


if __name__ == "__main__":
    out = pathlib.Path(__file__).resolve().parent.parent / "UpdateBtn.bmp"
    out.write_bytes(bmp(images()))
    print(out)
