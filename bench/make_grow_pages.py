#!/usr/bin/python3
"""Writes one-page stress documents whose cost must grow as n log n in their spans.

  make_grow_pages.py KIND COUNT OUT.pdf

KIND:
- ruled-cells: COUNT small cells in 20 columns, each cell ruled on all four sides and holding
  one short word: the ruled-table model places every cell's text.
- irregular-grid: COUNT words of 1 to 12 letters in 40 short columns, each column with its own
  row step and offset, so no two columns share baselines: the reading-order cut's channels.
- side-notes: COUNT paragraphs of four lines, each with a one-word note beside its first line in
  the left margin: the reading-order cut's search for a band under which a region reads as two
  columns.

Every page uses the standard Helvetica without embedding. The layouts are fixed by COUNT alone.
"""
import random
import sys

import make_stress

FONT = make_stress.FONT
LETTERS = b"abcdefghijklmnopqrstuvwxyz"


def write_pdf(path, content, width, height):
    make_stress.write_pdf(path, [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Count 1 /Kids [4 0 R] >>",
        FONT,
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] /Resources << /Font << /F1 3 0 R >> >>"
        b" /Contents 5 0 R >>" % (width, height),
        make_stress.stream(content, compress=True),
    ])


def word(rng, low, high):
    return bytes(rng.choice(LETTERS) for _ in range(rng.randint(low, high)))


def ruled_cells(count):
    rng = random.Random(1)
    columns, cell_w, cell_h = 20, 30, 10
    rows = (count + columns - 1) // columns
    width = columns * cell_w + 40
    height = rows * cell_h + 40
    top = height - 20
    out = [b"0.5 w\n"]
    for r in range(rows + 1):
        out.append(b"20 %d m %d %d l S\n" % (top - r * cell_h, 20 + columns * cell_w, top - r * cell_h))
    for c in range(columns + 1):
        out.append(b"%d %d m %d %d l S\n" % (20 + c * cell_w, top, 20 + c * cell_w, top - rows * cell_h))
    out.append(b"BT /F1 6 Tf\n")
    for i in range(count):
        r, c = divmod(i, columns)
        out.append(b"1 0 0 1 %d %d Tm (%s) Tj\n" % (22 + c * cell_w, top - r * cell_h - 8, word(rng, 1, 4)))
    out.append(b"ET\n")
    return b"".join(out), width, height


def irregular_grid(count):
    rng = random.Random(2)
    columns = 40
    per_column = (count + columns - 1) // columns
    col_w = 70
    steps = [9.0 + 0.37 * c for c in range(columns)]
    offsets = [0.61 * c for c in range(columns)]
    height = int(max(steps) * per_column) + 80
    width = columns * col_w + 40
    out = [b"BT /F1 5 Tf\n"]
    for i in range(count):
        c, k = divmod(i, per_column)
        y = height - 30 - offsets[c] - k * steps[c]
        out.append(b"1 0 0 1 %d %.2f Tm (%s) Tj\n" % (20 + c * col_w, y, word(rng, 1, 12)))
    out.append(b"ET\n")
    return b"".join(out), width, height


def side_notes(count):
    rng = random.Random(3)
    lead, size = 12, 10
    lines_per_paragraph = 4
    height = count * (lines_per_paragraph * lead + 6) + 80
    width = 612
    out = [b"BT /F1 %d Tf\n" % size]
    y = height - 40
    for p in range(count):
        out.append(b"1 0 0 1 30 %d Tm (%s) Tj\n" % (y, word(rng, 4, 9)))
        for line in range(lines_per_paragraph):
            words = b" ".join(word(rng, 2, 8) for _ in range(9 if line < 3 else 4))
            out.append(b"1 0 0 1 120 %d Tm (%s) Tj\n" % (y, words))
            y -= lead
        y -= 6
    out.append(b"ET\n")
    return b"".join(out), width, height


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    kind, count, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    makers = {"ruled-cells": ruled_cells, "irregular-grid": irregular_grid, "side-notes": side_notes}
    if kind not in makers:
        sys.exit(__doc__)
    write_pdf(path, *makers[kind](count))


if __name__ == "__main__":
    main()
