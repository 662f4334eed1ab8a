#!/usr/bin/python3
"""Writes the icons of the templates beside this file. Run it after changing a drawing."""

import struct
from pathlib import Path

SIDE = 16

COLORS = {
    ".": (0, 0, 0),
    "#": (255, 255, 255),
    "r": (255, 69, 58),
    "t": (4, 174, 184),
    "o": (255, 150, 1),
    "y": (255, 255, 95),
    "d": (123, 140, 247),
    "Y": (255, 228, 0),
    "c": (133, 149, 255),
    "h": (248, 232, 106),
}

# Each drawing is the number of its first row, and its rows. The rest is black.
ICONS = {
    "celsius": (2, """
        .###......#..##.
        #rrr#####...#...
        #rrrrrrr#...#...
        #rrr#####...#...
        .###.........##."""),
    "fahrenheit": (2, """
        .###......#.###.
        #rrr#####...#...
        #rrrrrrr#...##..
        #rrr#####...#...
        .###........#..."""),
    "humidity": (1, """
        ....t...........
        ...t.t....#..#..
        ...t.t......#...
        ..t...t....##...
        ..t...t....#....
        ...ttt....#..#.."""),
    "pressure": (2, """
        ....o...oo......
        ....o...o.o.oo..
        ....ooo.oo...oo.
        ....o.o.o...o.o.
        ....o.o.o...ooo."""),
    "co2": (2, """
        ....yy..yy......
        ...y...y..y.yy..
        ...y...y..y...y.
        ...y...y..y..y..
        ....yy..yy..yyy."""),
    "door": (1, """
        .....dddddd.....
        .....d....d.....
        .....d....d.....
        .....d..#.d.....
        .....d....d.....
        .....d....d.....
        .dddddddddddddd."""),
    "date": (0, ("Y" * SIDE + "\n") * 7 + ("#" * SIDE + "\n") * 9),
    "time": (2, """
        ..ccc...........
        .c.h.c..........
        .c.hhc..........
        .c...c..........
        ..ccc..........."""),
}


def bitmap(first_row, drawing):
    """An uncompressed BMP file of 24 bits, which holds its rows bottom up and blue first."""
    rows = (["." * SIDE] * first_row + drawing.split() + ["." * SIDE] * SIDE)[:SIDE]
    pixels = b"".join(bytes(reversed(COLORS[mark])) for row in reversed(rows) for mark in row)
    info = struct.pack("<IiiHHII16x", 40, SIDE, SIDE, 1, 24, 0, len(pixels))
    offset = 14 + len(info)
    return struct.pack("<2sI4xI", b"BM", offset + len(pixels), offset) + info + pixels


if __name__ == "__main__":
    for name, icon in ICONS.items():
        Path(__file__).with_name(f"{name}.bmp").write_bytes(bitmap(*icon))
