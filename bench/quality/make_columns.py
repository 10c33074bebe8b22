#!/usr/bin/python3
"""Makes the reading-order documents: pages of running text in 1, 2 and 3 columns with headings,
each written twice, once with its lines painted in reading order and once with the same lines
painted in a shuffled content-stream order (the pages look identical; only the order of the
drawing operators differs). Beside each NAME.pdf goes NAME.txt, the text in reading order.

    make_columns.py OUTDIR

Deterministic: the words come from a fixed seed, so the files are the same on every run.
"""

import os
import random
import sys

from reportlab.lib.pagesizes import A4
from reportlab.pdfbase.pdfmetrics import stringWidth
from reportlab.pdfgen import canvas

VOCAB = (
    "river stone market lantern winter harbour signal copper meadow ladder orchard engine "
    "garden window basket candle thunder pocket silver bridge forest ribbon valley anchor "
    "feather marble canvas saddle tunnel meadowlark beacon compass granite willow parcel "
    "quarry timber velvet blossom circuit harvest mirror pebble shelter whistle cobalt "
    "harness lattice juniper kettle lumber mosaic nectar oyster pillar quiver rafter "
    "sparrow thistle umber vessel walnut yonder zephyr amber bramble cinder dormer ember"
).split()

FONT = "Helvetica"
HEAD_FONT = "Helvetica-Bold"
SIZE = 10
HEAD_SIZE = 13
LEADING = 13
MARGIN = 56
GUTTER = 22


def paragraph(rng, n):
    ws = [rng.choice(VOCAB) for _ in range(n)]
    ws[0] = ws[0].capitalize()
    return " ".join(ws) + "."


def wrap(text, font, size, width):
    lines, line = [], []
    for w in text.split():
        trial = " ".join(line + [w])
        if line and stringWidth(trial, font, size) > width:
            lines.append(" ".join(line))
            line = [w]
        else:
            line.append(w)
    if line:
        lines.append(" ".join(line))
    return lines


def layout(rng, columns, pages):
    """Lines placed on pages: (page, x, y, font, size, text), in reading order, and the source
    text. Sections start with a heading; a column that is full continues in the next one."""
    width, height = A4
    col_w = (width - 2 * MARGIN - (columns - 1) * GUTTER) / columns
    placed, source = [], []
    page, col, y = 0, 0, height - MARGIN
    section = 0
    while page < pages:
        section += 1
        blocks = [(HEAD_FONT, HEAD_SIZE, f"Section {section} {rng.choice(VOCAB).capitalize()}")]
        for _ in range(rng.randint(2, 3)):
            blocks.append((FONT, SIZE, paragraph(rng, rng.randint(40, 90))))
        for font, size, text in blocks:
            source.append(text)
            lines = wrap(text, font, size, col_w)
            # Space before a heading and between paragraphs keeps blocks apart for everyone.
            y -= LEADING * (1.2 if font == HEAD_FONT else 0.6)
            for line in lines:
                if y < MARGIN:
                    col += 1
                    y = height - MARGIN
                    if col == columns:
                        col, page = 0, page + 1
                        if page == pages:
                            return placed, source
                x = MARGIN + col * (col_w + GUTTER)
                placed.append((page, x, y, font, size, line))
                y -= LEADING
    return placed, source


def write(path, placed, pages, shuffle_seed=None):
    c = canvas.Canvas(path, pagesize=A4, invariant=1)
    for p in range(pages):
        lines = [l for l in placed if l[0] == p]
        if shuffle_seed is not None:
            random.Random(shuffle_seed + p).shuffle(lines)
        for _, x, y, font, size, text in lines:
            c.setFont(font, size)
            c.drawString(x, y, text)
        c.showPage()
    c.save()


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    os.makedirs(out, exist_ok=True)
    for columns in (1, 2, 3):
        rng = random.Random(1000 + columns)
        pages = 2
        placed, source = layout(rng, columns, pages)
        # The source text is what was placed: a paragraph cut off at the end of the last page
        # keeps only its placed lines.
        text = "\n".join(l[5] for l in placed)
        del source
        for variant, seed in (("ordered", None), ("shuffled", 7 * columns)):
            name = os.path.join(out, f"columns{columns}-{variant}")
            write(name + ".pdf", placed, pages, seed)
            with open(name + ".txt", "w", encoding="utf-8") as f:
                f.write(text + "\n")


if __name__ == "__main__":
    main()
