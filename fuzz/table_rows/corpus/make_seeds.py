#!/usr/bin/env python3
"""Writes the seed inputs of fuzz_table_rows beside this script.

An input is a tolerance byte, then one record per span: a mode byte (bit 0 set: raw floats;
bits 1-7: index of the text in the target's list) and either five grid bytes (x / 4, rows of
3.5 points down from 700, width, (size - 4) * 16, x fraction in 64ths) or four little-endian
floats (x, y, width, size).
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

# Indices into the target's text list.
TOTAL, N12, ONE, STAR, PRICE, PLUS7, ROMAN, INTRO, SENTENCE, SEVEN, BULLET = range(11)
NAME = 23


def grid(text, x, row, width, size=10.0, frac=0):
    return bytes([text << 1, x, row, width, int((size - 4) * 16), frac])


def raw(text, x, y, width, size):
    return bytes([(text << 1) | 1]) + struct.pack("<ffff", x, y, width, size)


def write(name, tolerance, records):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(bytes([tolerance]) + b"".join(records))


# Labels and right-aligned numbers in five rows.
write("price_list", 0, [r for row in range(5) for r in (
    grid(TOTAL, 18, row * 4, 40), grid(PRICE, 60 + row % 3, row * 4, 30 - row % 3 * 4))])
# Footnote marks set above the right edge of a word.
write("script_marks", 0, [grid(TOTAL, 10, 4, 30), grid(ONE, 17, 3, 3, size=7, frac=32),
                          grid(N12, 40, 4, 10), grid(STAR, 42, 3, 2, size=7, frac=32)])
# A table of contents.
write("contents", 0, [r for row in range(4) for r in (
    grid(INTRO, 18, row * 4, 60), grid(row + 1, 120, row * 4, 10))])
# A worksheet: a header over short names on the left.
write("worksheet", 1, [grid(NAME, 18, 0, 30), grid(N12, 80, 0, 20)] +
      [grid(NAME, 18, 4 + row * 4, 30) for row in range(4)])
# Running text in two columns.
write("two_columns", 0, [r for row in range(9) for r in (
    grid(SENTENCE, 18, row * 4, 230), grid(SENTENCE, 80, row * 4, 240))])
# Huge, infinite and not-a-number coordinates, widths and sizes.
inf, nan = float("inf"), float("nan")
write("non_finite", 0, [raw(TOTAL, 1e30, 700, 10, 10), raw(N12, 72, 700, 1e30, 10),
                        raw(ONE, nan, 700, 10, 10), raw(STAR, 72, nan, 10, 10),
                        raw(PRICE, inf, 700, 10, 10), raw(PLUS7, -inf, 700, inf, 10),
                        raw(ROMAN, 72, 700, nan, nan), raw(BULLET, 72, 700, 10, inf),
                        raw(SEVEN, -1e30, -1e30, -10, -10), grid(TOTAL, 18, 0, 30)])
# A text wider than the coverage histogram may grow.
write("wide_extent", 1, [r for row in range(5) for r in (
    raw(TOTAL, 0, 700 - row * 14, 50, 10), raw(N12, 1e7, 700 - row * 14, 50, 10))])
# A table of three columns whose last two columns wrap their cells onto two lines, under a header.
write("wrapped_cells", 0, [grid(NAME, 18, 0, 20), grid(TOTAL, 60, 0, 20), grid(TOTAL, 100, 0, 20)] +
      [r for cell in range(4) for r in (
          grid(NAME, 18, 6 + cell * 9, 20), grid(INTRO, 60, 6 + cell * 9, 30),
          grid(INTRO, 100, 6 + cell * 9, 30),
          grid(SEVEN, 60, 10 + cell * 9, 30), grid(SEVEN, 100, 10 + cell * 9, 30))])
# Two text columns with a block of aligned figures reaching across both.
write("across_columns", 0, [r for row in range(8) for r in (
    grid(SENTENCE, 18, row * 4, 100), grid(SENTENCE, 80, row * 4, 100))] +
      [r for row in range(4) for r in (
          grid(N12, 18, 40 + row * 4, 10), grid(PRICE, 40, 40 + row * 4, 10),
          grid(N12, 80, 40 + row * 4, 10), grid(PRICE, 100, 40 + row * 4, 10))])
