#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_xycut (the byte forms are described in
tests/support/xycut_fuzz_input.h): page-like layouts in the compact form, and raw floats with
NaN, infinities and huge values. Run from this folder: python3 make_corpus.py"""
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")


def compact(x, y, w, size):
    """One compact box: x = 2.5 * b0, y = 3 * b1, width = 2 * b2, size = 6 + b3 % 16."""
    return bytes([round(x / 2.5), round(y / 3), round(w / 2), size - 6])


def write(name, data):
    with open(os.path.join(CORPUS, name), "wb") as f:
        f.write(data)


def two_columns_with_title():
    out = bytearray([0])
    out += compact(150, 750, 300, 18)
    for i in range(8):
        y = 690 - 12 * i
        out += compact(72, y, 216, 10)
        out += compact(320, y, 216, 10)
    return bytes(out)


def band_between_sections():
    out = bytearray([0])
    for i in range(4):
        out += compact(72, 690 - 12 * i, 216, 10)
        out += compact(320, 690 - 12 * i, 216, 10)
    out += compact(72, 642, 468, 10)
    for i in range(4):
        out += compact(72, 630 - 12 * i, 216, 10)
        out += compact(320, 630 - 12 * i, 216, 10)
    return bytes(out)


def grid():
    out = bytearray([0])
    for row in range(6):
        for col in range(4):
            out += compact(72 + 70 * col, 690 - 15 * row, 48, 10)
    return bytes(out)


def side_notes():
    out = bytearray([0])
    for i in range(10):
        out += compact(72, 690 - 12 * i, 378, 10)
    for y in (684, 648, 612):
        out += compact(480, y, 48, 8)
    return bytes(out)


def stacked():
    out = bytearray([0])
    for i in range(80):
        out += compact(100, 9 * i, 60, 6)
    return bytes(out)


def small_cells():
    """Narrow cells more than two gutters apart in four rows: many narrow gutters, no text."""
    out = bytearray([0])
    for row in range(4):
        for col in range(28):
            out += compact(22.5 * col, 690 - 12 * row, 8, 8)
    return bytes(out)


def axis_labels():
    """Labels less than two gutters apart on two baselines a little apart: one line."""
    out = bytearray([0])
    for i in range(31):
        out += compact(20 * i, 102 if i % 2 else 99, 10, 8)
    return bytes(out)


def raw(boxes, config=None):
    out = bytearray([1 if config is None else 3])
    if config is not None:
        out += struct.pack("<3f", *config)
    for box in boxes:
        out += struct.pack("<4f", *box)
    return bytes(out)


def main():
    os.makedirs(CORPUS, exist_ok=True)
    write("two_columns_with_title", two_columns_with_title())
    write("band_between_sections", band_between_sections())
    write("grid", grid())
    write("side_notes", side_notes())
    write("stacked", stacked())
    write("small_cells", small_cells())
    write("axis_labels", axis_labels())
    nan, inf = math.nan, math.inf
    write("raw_not_finite", raw([(0, 100, nan, 10), (200, 100, 10, 10), (nan, nan, nan, nan),
                                 (-inf, 50, 10, 10), (0, inf, 10, -inf), (5, 5, -10, -10)]))
    write("raw_huge", raw([(0, 0, 10, 10), (1e30, 0, 10, 10), (0, 1e30, 10, 10),
                           (-3e38, -3e38, 3e38, 3e38), (1e-30, 1e-30, 1e-30, 1e-30)]))
    write("raw_odd_thresholds", raw([(0, 100, 50, 10), (100, 100, 50, 10), (0, 50, 50, 10),
                                     (100, 50, 50, 10), (0, 0, 50, 10), (100, 0, 50, 10)],
                                    config=(-1, nan, 0)))


if __name__ == "__main__":
    main()
