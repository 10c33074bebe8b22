#!/usr/bin/env python3
# Writes the seed inputs of the lattice fuzz target beside this script: 9-byte records of four
# little-endian 16-bit coordinates in 1/32 point (x1, y1, x2, y2) and a flag byte (bit 0 ruled,
# bit 6 horizontal, bit 7 vertical, bits 1-3 a special value put in the coordinate bits 4-5 name).
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
RULED, SHADED = 1, 0


def line(x1, y1, x2, y2, flags=RULED):
    return struct.pack("<HHHHB", *(round(v * 32) for v in (x1, y1, x2, y2)), flags)


def grid(rows, columns, flags=RULED):
    out = b"".join(line(columns[0], y, columns[-1], y, flags) for y in rows)
    return out + b"".join(line(x, rows[-1], x, rows[0], flags) for x in columns)


def rect(x, y, w, h, flags):
    return (line(x, y, x + w, y, flags) + line(x + w, y, x + w, y + h, flags)
            + line(x + w, y + h, x, y + h, flags) + line(x, y + h, x, y, flags))


def seed(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


# A 3 x 3 ruled table.
seed("grid", grid([700, 680, 660, 640], [100, 200, 300, 400]))
# Rules above and below rows only.
seed("rules", line(72, 700, 402, 700) + line(72, 680, 402, 680) + line(72, 600, 402, 600))
# A boxed table whose rows are marked by shading alone.
seed("shading", grid([480, 400], [72, 172, 322])
     + b"".join(rect(72, y, 250, 20, SHADED) for y in (460, 440, 420, 400)))
# Column rulings running on below the last row, and row rulings past both sides.
seed("open_sides", line(10, 100, 330, 100) + line(20, 80, 325, 80) + line(15, 60, 340, 60)
     + line(40, 40, 40, 100) + line(150, 38, 150, 100) + line(300, 35, 300, 100))
# Two tables side by side 3 apart (one component) and a one-column table.
seed("side_by_side", grid([700, 680, 660], [0, 150, 300]) + grid([700, 680, 660], [303, 450, 600])
     + grid([500, 480, 460, 440], [100, 220]))
# Special values: not a number, infinities and the largest floats in a grid's lines.
seed("specials", grid([700, 680, 660], [0, 150, 300])
     + line(0, 690, 300, 690, RULED | 0x40 | (1 << 1) | (0 << 4))
     + line(10, 670, 10, 500, RULED | 0x80 | (2 << 1) | (1 << 4))
     + line(20, 600, 200, 600, RULED | (3 << 1) | (2 << 4))
     + line(20, 600, 200, 600, RULED | (4 << 1) | (3 << 4))
     + line(20, 650, 200, 650, RULED | (5 << 1) | (1 << 4)))
